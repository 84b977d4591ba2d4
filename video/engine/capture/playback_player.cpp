#include "video/engine/capture/playback_player.h"

#include "video/engine/capture/box_picture.h"
#include "media/decode_loop.h"
#include "media/media_input.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace video::engine::capture {

PlaybackPlayer::PlaybackPlayer(const QString& fileName, PictureSink sink)
    : fileName_(fileName), sink_(std::move(sink)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &PlaybackPlayer::Tick);
}

// Defined here because the header only forward-declares MediaInput and DecodeLoop, and unique_ptr
// needs the complete types to delete them.
PlaybackPlayer::~PlaybackPlayer() = default;

std::unique_ptr<PlaybackPlayer> PlaybackPlayer::Open(const QString& fileName, PictureSink sink,
                                                     VideoError* error) {
  std::unique_ptr<PlaybackPlayer> player(new PlaybackPlayer(fileName, std::move(sink)));
  if (!QFileInfo(fileName).isFile() || !player->OpenFile()) {
    qWarning().noquote() << "playback:" << fileName << "cannot be played";
    *error = VideoError::NotPlayable;
    return nullptr;
  }
  *error = VideoError::None;
  return player;
}

bool PlaybackPlayer::OpenFile() {
  // The loop's packet callback holds a raw pointer to the input, so the loop must go first.
  loop_.reset();
  input_.reset();
  media::MediaInput::OpenResult opened =
      media::MediaInput::Open(QFile::encodeName(fileName_).toStdString(), media::DecoderOptions{});
  if (!opened.input) {
    qWarning().noquote() << "playback:" << fileName_ << opened.detail.c_str();
    return false;
  }
  input_ = std::move(opened.input);
  media::MediaInput* input = input_.get();
  loop_ = std::make_unique<media::DecodeLoop>(input->Decoder(),
                                              [input](AVPacket* packet) { return input->ReadVideoPacket(packet); });
  framesPerSecond_ = input_->FramesPerSecond();
  atEnd_ = false;
  next_.reset();
  nextSeconds_ = 0.0;
  return true;
}

void PlaybackPlayer::Start() {
  if (timer_.isActive() || atEnd_) return;
  if (!next_ && !Advance()) {
    timer_.start(0);  // the end, reported from the loop like any other
    clock_.start();
    return;
  }
  // The waiting frame's time becomes zero on the clock, so a start in mid-file shows it at once.
  startSeconds_ = nextSeconds_;
  clock_.start();
  timer_.start(0);
}

void PlaybackPlayer::Stop() { timer_.stop(); }

bool PlaybackPlayer::Rewind() {
  timer_.stop();
  endReported_ = false;
  // Reopening is the one way back to the start that works for every file,
  // also one without an index.
  return OpenFile();
}

bool PlaybackPlayer::DecodeNext(AVFrame* frame) {
  const media::DecodeLoop::Status status = loop_->Next(frame);
  if (status == media::DecodeLoop::Status::Frame) return true;
  // A file that cannot be read on ends its playback where it breaks.
  if (status != media::DecodeLoop::Status::End)
    qWarning().noquote() << "playback:" << fileName_ << "stops early:" << video::media::AvErrorText(loop_->LastCode()).c_str();
  return false;
}

bool PlaybackPlayer::Advance() {
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  if (!loop_ || !DecodeNext(frame.get())) {
    next_.reset();
    return false;
  }
  const double previous = nextSeconds_;
  const std::int64_t ts = frame->best_effort_timestamp;
  nextSeconds_ = ts != AV_NOPTS_VALUE ? ts * av_q2d(input_->Stream()->time_base)
                                      : previous + 1.0 / framesPerSecond_;
  next_ = std::move(frame);
  return true;
}

void PlaybackPlayer::Tick() {
  if (!next_) {
    atEnd_ = true;
    if (!endReported_) {
      endReported_ = true;
      emit Ended();
    }
    return;
  }
  Show(*next_);
  const double shownSeconds = nextSeconds_;
  // After the last frame, the end comes one frame period later.
  if (!Advance()) nextSeconds_ = shownSeconds + 1.0 / framesPerSecond_;
  // Measured from Start, so delays do not add up: started at 2.0 s, with the next frame at 2.04 s
  // and 15 ms elapsed, the wait is 25 ms. A late frame waits 0 ms and is still shown.
  const double dueMs = (nextSeconds_ - startSeconds_) * 1000.0;
  timer_.start(std::max(0, static_cast<int>(std::lround(dueMs - clock_.elapsed()))));
}

void PlaybackPlayer::Show(const AVFrame& frame) {
  const QImage picture = BoxPicture(frame, QSize(320, 240), scaler_);
  if (!picture.isNull() && sink_) sink_(picture);
}

}  // namespace video::engine::capture
