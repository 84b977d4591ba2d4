#pragma once
// Encodes captured frames and writes them into an AVI file on a worker
// thread of its own.
//
// Timestamps come from the capture clock: the first video frame has pts 0,
// a later one round(elapsed seconds x rate) in a 1/rate time base; a frame
// that would land on an already written pts is dropped, and a gap (frames the
// device or the queue dropped) stays a gap, so the file plays in real time.
// The file is flushed to the disk at least once a second; an AVI cut short
// there (no index) still plays up to that point.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "video/engine/capture/av_handles.h"
#include "video/engine/capture/capture_device.h"
#include "video/video_errors.h"

namespace video::engine::capture {

struct RecordingPlan {
  QString fileName;
  int width = 0;
  int height = 0;
  int framesPerSecond = 25;
  QString sourcePixelFormat;  // FFmpeg's name; lossless codecs keep it where they can
  Compression compression;
  bool withAudio = false;
  int sampleRate = 44100;
  int channels = 2;
};

// The codecs this machine's FFmpeg can encode, in the order offered.
std::vector<VideoCodec> AvailableCodecs();
// FFmpeg's short codec name ("mjpeg", "h264", ...).
const char* CodecName(VideoCodec codec);

class RecordingWriter {
 public:
  // Creates the file and writes its header. On failure returns null and sets
  // *error (CannotWrite, DiskFull, EncoderFailed) and *detail.
  static std::unique_ptr<RecordingWriter> Create(const RecordingPlan& plan, VideoError* error,
                                                 QString* detail);
  ~RecordingWriter();  // finishes the file if Finish was not called

  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // Any thread. Takes the frame; it is dropped when the queue is full or the
  // writer has failed or finished.
  void Push(FrameKind kind, FramePtr frame, std::int64_t captureUs);
  // Any thread, idempotent: writes what is queued, flushes the encoders,
  // writes the trailer and closes the file. Returns the first failure of the
  // whole recording (None when the file is complete).
  VideoError Finish();
  // The first failure so far; the writer stops writing at it.
  VideoError Error() const { return error_.load(); }
  std::int64_t VideoFramesWritten() const { return videoFramesWritten_.load(); }
  const QString& FileName() const { return plan_.fileName; }

 private:
  struct Item {
    FrameKind kind;
    FramePtr frame;
    std::int64_t captureUs;
    std::int64_t bytes;
  };
  struct OutputDeleter {
    void operator()(AVFormatContext* c) const;
  };

  explicit RecordingWriter(const RecordingPlan& plan);
  VideoError OpenFile(QString* detail);
  void Run();
  void WriteVideo(Item& item);
  void WriteAudio(Item& item);
  bool Drain(AVCodecContext* encoder, AVStream* stream);  // false on a write failure
  void FailWith(VideoError code, int averror);
  void FlushToDisk();
  void Close();

  RecordingPlan plan_;
  std::unique_ptr<AVFormatContext, OutputDeleter> output_;
  CodecContextPtr videoEncoder_;
  CodecContextPtr audioEncoder_;
  AVStream* videoStream_ = nullptr;  // owned by output_
  AVStream* audioStream_ = nullptr;
  SwsPtr scaler_;
  SwrPtr resampler_;
  FramePtr scaled_;
  PacketPtr packet_;
  std::int64_t firstVideoUs_ = -1;
  std::int64_t lastVideoPts_ = -1;
  std::int64_t audioSamples_ = 0;
  std::int64_t lastFlushUs_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::int64_t queuedBytes_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  std::atomic<VideoError> error_{VideoError::None};
  std::atomic<std::int64_t> videoFramesWritten_{0};
  std::mutex finishMutex_;
  std::thread thread_;
};

}  // namespace video::engine::capture
