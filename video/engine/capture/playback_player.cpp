#include "video/engine/capture/playback_player.h"

#include "video/engine/capture/box_picture.h"

#include <QDebug>
#include <QFileInfo>
#include <cmath>

namespace video::engine::capture {

PlaybackPlayer::PlaybackPlayer(const QString& fileName, PictureSink sink)
    : fileName_(fileName), sink_(std::move(sink)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &PlaybackPlayer::Tick);
}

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
  decoder_.reset();
  input_.reset();
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, fileName_.toUtf8().constData(), nullptr, nullptr) < 0) return false;
  input_.reset(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  stream_ = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream_ < 0 || !codec) return false;
  AVStream* stream = raw->streams[stream_];
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder_.get(), codec, nullptr) < 0)
    return false;
  const AVRational rate = av_guess_frame_rate(raw, stream, nullptr);
  framesPerSecond_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
  if (framesPerSecond_ <= 0.0 || framesPerSecond_ > 1000.0) framesPerSecond_ = 25.0;
  packet_ = MakePacket();
  draining_ = false;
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
  for (;;) {
    const int received = avcodec_receive_frame(decoder_.get(), frame);
    if (received >= 0) return true;
    if (received == AVERROR_EOF || draining_) return false;
    const int read = av_read_frame(input_.get(), packet_.get());
    if (read < 0) {
      draining_ = true;
      avcodec_send_packet(decoder_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index == stream_) avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
}

bool PlaybackPlayer::Advance() {
  FramePtr frame = MakeFrame();
  if (!decoder_ || !DecodeNext(frame.get())) {
    next_.reset();
    return false;
  }
  const double previous = nextSeconds_;
  const std::int64_t ts = frame->best_effort_timestamp;
  nextSeconds_ = ts != AV_NOPTS_VALUE ? ts * av_q2d(input_->streams[stream_]->time_base)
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
  const double dueMs = (nextSeconds_ - startSeconds_) * 1000.0;
  timer_.start(std::max(0, static_cast<int>(std::lround(dueMs - clock_.elapsed()))));
}

void PlaybackPlayer::Show(const AVFrame& frame) {
  const QImage picture = BoxPicture(frame, QSize(320, 240), scaler_);
  if (!picture.isNull() && sink_) sink_(picture);
}

}  // namespace video::engine::capture
