#pragma once
// Plays a video file into a picture sink at the file's own rate, on the GUI
// thread, with a timer that asks for one frame per period. Any file FFmpeg
// reads plays, also an AVI left without its index by a crash.

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "media/av_owned.h"
#include "capture/scaler_cache.h"
#include "video/video_errors.h"

namespace video::media {
class DecodeLoop;
class MediaInput;
}  // namespace video::media

namespace video::engine::capture {

class PlaybackPlayer : public QObject {
  Q_OBJECT
 public:
  using PictureSink = std::function<void(const QImage&)>;

  // Null with *error = NotPlayable when the file is missing, not a video or
  // has no decoder.
  static std::unique_ptr<PlaybackPlayer> Open(const QString& fileName, PictureSink sink,
                                              VideoError* error);
  ~PlaybackPlayer() override;

  void Start();   // from the current position; nothing happens past the end
  void Stop();    // the position stays
  bool Rewind();  // back to the first frame; false if the file went away
  bool Playing() const { return timer_.isActive(); }
  double FramesPerSecond() const { return framesPerSecond_; }

 signals:
  // The last frame has been shown; once per end (Rewind arms it again).
  void Ended();

 private:
  PlaybackPlayer(const QString& fileName, PictureSink sink);
  bool OpenFile();
  void Tick();
  bool DecodeNext(AVFrame* frame);  // false at the end
  // Decodes the next frame into next_ with its time; false at the end.
  bool Advance();
  void Show(const AVFrame& frame);

  QString fileName_;
  PictureSink sink_;
  // The loop is declared after the input it reads from, so it goes first.
  std::unique_ptr<media::MediaInput> input_;
  std::unique_ptr<media::DecodeLoop> loop_;
  ScalerCache scaler_;
  double framesPerSecond_ = 25.0;
  bool atEnd_ = false;
  bool endReported_ = false;
  // The next frame to show and when, in seconds of the file. Frames are due
  // at their own timestamps, measured against the clock from Start: a gap in
  // the file (pictures the camera lost) is a pause, and decoding time does
  // not slow playback down.
  video::media::AvFramePtr next_;
  double nextSeconds_ = 0.0;
  double startSeconds_ = 0.0;
  QElapsedTimer clock_;
  QTimer timer_;
};

}  // namespace video::engine::capture
