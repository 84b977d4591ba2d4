#include "capture/stream_device.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

#include "capture/packet_read_ahead.h"
#include "media/decode_loop.h"
#include "media/packet_decoder.h"
#include "platform/url_redaction.h"
#include "capture/capture_clock.h"
#include "capture/live_decoder.h"

namespace video::engine::capture {

using video::VideoError;

namespace {
constexpr int kOpenLimitMs = 10000;
constexpr std::int64_t kJumpLimitUs = 10'000'000;
// A stream's first packets may come in a burst (what a server or the
// network held back); the rate is measured on the arrivals after it.
constexpr std::int64_t kSettleUs = 500'000;
constexpr std::int64_t kMeasureUs = 2'000'000;
constexpr int kDefaultRate = 25;
constexpr std::int64_t kResyncUs = 2'000'000;

int RoundedRate(double fps) { return std::clamp(static_cast<int>(std::lround(fps)), 1, 240); }

// Arrivals on a busy machine or network bunch up, so a rate measured over
// seconds is a few per cent off; cameras send one of a few rates.
int CameraRate(double measured) {
  constexpr int kRates[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 24, 25, 30, 48, 50, 60};
  int nearest = kRates[0];
  for (const int rate : kRates)
    if (std::abs(measured - rate) / rate < std::abs(measured - nearest) / nearest) nearest = rate;
  return std::abs(measured - nearest) <= 0.08 * nearest ? nearest : RoundedRate(measured);
}

// The rate of pictures that arrived at these times. A picture arrives some
// delay after it was sent, never before: the pictures delayed least, one in
// each half of the stretch, lie on the sender's own clock, and the slope
// between them is its rate (a plain count over the stretch is off by the
// delays of its first and last picture).
int MeasuredRate(const std::vector<std::int64_t>& arrivalsUs) {
  const std::size_t count = arrivalsUs.size();
  if (count < 4 || arrivalsUs.back() <= arrivalsUs.front()) return 0;
  const double periodUs = static_cast<double>(arrivalsUs.back() - arrivalsUs.front()) / static_cast<double>(count - 1);
  const auto leastDelayed = [&](std::size_t from, std::size_t to) {
    std::size_t best = from;
    for (std::size_t k = from; k < to; ++k)
      if (arrivalsUs[k] - k * periodUs < arrivalsUs[best] - best * periodUs) best = k;
    return best;
  };
  const std::size_t early = leastDelayed(0, count / 2);
  const std::size_t late = leastDelayed(count / 2, count);
  if (late <= early || arrivalsUs[late] <= arrivalsUs[early]) return CameraRate(1e6 / periodUs);
  return CameraRate(static_cast<double>(late - early) * 1e6 / static_cast<double>(arrivalsUs[late] - arrivalsUs[early]));
}

bool IsFile(const QString& url) {
  const int colon = url.indexOf(':');
  const int slash = url.indexOf('/');
  const bool protocol = colon > 1 && (slash < 0 || colon < slash);
  return !protocol || url.startsWith("file:", Qt::CaseInsensitive);
}
}  // namespace

StreamDevice::StreamDevice(QString url, const std::atomic<bool>& stop, int stallLimitMs)
    : url_(std::move(url)),
      shownName_(platform::RedactUrlPasswords(url_)),
      stop_(stop),
      stallLimitMs_(stallLimitMs) {}

StreamDevice::~StreamDevice() { Close(); }

OpenResult StreamDevice::Open(const OpenRequest& request) {
  Close();
  OpenResult result;
  auto fail = [&](VideoError code, const QString& what) {
    Close();
    result.error = code;
    result.detail = what;
    return result;
  };
  avformat_network_init();
  // A new one for each opening: closing cuts the last one off for good.
  deadline_ = std::make_unique<video::media::InputDeadline>(&stop_);
  video::media::InputOptions options;
  options.deadline = deadline_.get();
  options.stepLimitMs = kOpenLimitMs;
  // RTSP over UDP loses pictures on any busy network; TCP does not.
  if (url_.startsWith("rtsp://", Qt::CaseInsensitive)) options.settings.emplace_back("rtsp_transport", "tcp");
  const video::media::InputOpening opening =
      video::media::OpenInput(url_.toStdString(), options, video::media::StreamInfo::Read, &input_);
  if (opening.code < 0) {
    const VideoError code =
        opening.failedAt == video::media::OpenStep::Open ? VideoError::DeviceGone : VideoError::FormatRefused;
    return fail(code, QString::fromStdString(video::media::AvErrorText(opening.code)));
  }
  stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_ < 0) return fail(VideoError::FormatRefused, "no video in the stream");
  const AVStream* stream = input_->streams[stream_];
  delivery_ = request.delivery;
  const bool packets = delivery_ != Delivery::Pictures;
  if (delivery_ != Delivery::Packets && !OpenPictureDecoder(*stream, delivery_))
    return fail(VideoError::FormatRefused, "no decoder for its video");
  if (packets) {
    // The sound goes with the pictures as it came, where there is one.
    const int audio = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, stream_, nullptr, 0);
    if (audio >= 0 && input_->streams[audio]->codecpar->sample_rate > 0) {
      audioStream_ = audio;
      audioTimeBase_ = input_->streams[audio]->time_base;
    }
  } else {
    OpenSound();
  }
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_ && static_cast<int>(i) != audioStream_)
      input_->streams[i]->discard = AVDISCARD_ALL;
  if (audioDecoder_) {
    result.hasAudio = true;
    result.audioSampleRate = audioDecoder_->sample_rate;
    result.audioChannels = audioDecoder_->ch_layout.nb_channels;
  }
  if (packets) {
    const auto parameters = [](const AVCodecParameters* from) {
      std::shared_ptr<AVCodecParameters> copy(avcodec_parameters_alloc(),
                                              [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
      if (copy && avcodec_parameters_copy(copy.get(), from) < 0) copy.reset();
      return std::shared_ptr<const AVCodecParameters>(std::move(copy));
    };
    result.videoParameters = parameters(stream->codecpar);
    if (!result.videoParameters) return fail(VideoError::OutOfMemory, "out of memory");
    if (audioStream_ >= 0) {
      result.audioParameters = parameters(input_->streams[audioStream_]->codecpar);
      result.hasAudio = result.audioParameters != nullptr;
      result.audioSampleRate = input_->streams[audioStream_]->codecpar->sample_rate;
      result.audioChannels = input_->streams[audioStream_]->codecpar->ch_layout.nb_channels;
    }
  }
  timeBase_ = stream->time_base;
  reorderDelay_ = std::max(0, stream->codecpar->video_delay);
  timed_ = !(input_->iformat->flags & AVFMT_NOTIMESTAMPS);
  live_ = !IsFile(url_);
  packet_ = video::media::MakeAvPacket();
  const int framesPerSecond = FramesPerSecond(*stream, request.format.framesPerSecond);
  periodUs_ = 1'000'000 / framesPerSecond;
  const char* pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format));
  result.format.pixelFormat = pixelFormat ? pixelFormat : "";
  result.format.width = stream->codecpar->width;
  result.format.height = stream->codecpar->height;
  result.format.framesPerSecond = framesPerSecond;
  if (result.format.width <= 0 || result.format.height <= 0)
    return fail(VideoError::FormatRefused, "the stream gives no picture size");
  StartReading();
  return result;
}

void StreamDevice::StartReading() {
  using video::media::DecodeLoop;
  if (decoder_ && delivery_ == Delivery::Pictures)
    pictures_ = std::make_unique<DecodeLoop>(decoder_.get(), [this](AVPacket* packet) { return ReadForPictures(packet); });
  else if (decoder_)
    packetPictures_ = std::make_unique<video::media::PacketDecoder>(decoder_.get());
  if (audioDecoder_) soundPackets_ = std::make_unique<video::media::PacketDecoder>(audioDecoder_.get());
  const int video = stream_;
  const int audio = audioStream_;
  readAhead_ = std::make_unique<PacketReadAhead>(
      input_.get(), *deadline_, stallLimitMs_,
      [video, audio](const AVPacket& packet) { return packet.stream_index == video || packet.stream_index == audio; });
}

bool StreamDevice::OpenPictureDecoder(const AVStream& stream, Delivery delivery) {
  if (delivery != Delivery::PacketsAndReducedPictures) {
    decoder_ = OpenDecoder(&stream);
    return decoder_ != nullptr;
  }
  video::media::DecoderOptions options{1};
  const int width = stream.codecpar->width;
  options.configure = [width](const AVCodec& codec, AVCodecContext* decoder) {
    // A detector works on a picture of a few hundred pixels across: a
    // JPEG decoded at half size costs a third, and an unfiltered picture
    // moves as the filtered one does.
    if (codec.id == AV_CODEC_ID_MJPEG && width >= 1280) decoder->lowres = 1;
    decoder->skip_loop_filter = AVDISCARD_ALL;
  };
  VideoError error = VideoError::None;
  std::string detail;
  decoder_ = video::media::OpenDecoder(stream, options, &error, &detail);
  return decoder_ != nullptr;
}

void StreamDevice::OpenSound() {
  const int found = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, stream_, nullptr, 0);
  if (found < 0) return;
  const AVStream* audio = input_->streams[found];
  VideoError error = VideoError::None;
  std::string detail;
  // A stream whose sound cannot be decoded is recorded without it.
  audioDecoder_ = video::media::OpenDecoder(*audio, video::media::DecoderOptions{1}, &error, &detail);
  if (!audioDecoder_ || audioDecoder_->sample_rate <= 0 || audioDecoder_->ch_layout.nb_channels <= 0) {
    audioDecoder_.reset();
    return;
  }
  audioStream_ = found;
  audioTimeBase_ = audio->time_base;
}

void StreamDevice::DecodeSound(const AVPacket& packet, std::int64_t arrivalUs) {
  // A damaged block of sound is lost, not the stream.
  for (const AVPacket* next = &packet;; next = nullptr) {
    video::media::AvFramePtr frame = video::media::MakeAvFrame();
    if (!frame) return;
    const video::media::PacketDecoder::Outcome decoded =
        next ? soundPackets_->Decode(next, frame.get()) : soundPackets_->Next(frame.get());
    if (decoded.status != video::media::DecodeLoop::Status::Frame) return;
    // On the pictures' clock: the stream's own times where it has them,
    // else the arrival (live) or the pictures' count (a file).
    std::int64_t us = arrivalUs;
    const std::int64_t pts = frame->best_effort_timestamp;
    if (timed_ && pts != AV_NOPTS_VALUE) {
      if (!clockKnown_) continue;  // before the first picture: not recorded
      us = av_rescale_q(pts, audioTimeBase_, AVRational{1, 1'000'000}) + clockOffsetUs_;
    } else if (!live_) {
      us = lastUs_;
    }
    sound_.push_back({FrameKind::Audio, std::move(frame), us, nullptr});
  }
}

int StreamDevice::FramesPerSecond(const AVStream& stream, int asked) {
  if (asked > 0) return RoundedRate(asked);
  // Without timestamps of the source's own, the demuxer's rates are
  // guesses (25 for MJPEG over HTTP, whatever it sends).
  if (timed_ && stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0)
    return RoundedRate(av_q2d(stream.avg_frame_rate));
  if (!timed_ && live_)
    if (const int measured = MeasureRate(); measured > 0) return measured;
  const AVRational stated = stream.r_frame_rate;
  return stated.num > 0 && stated.den > 0 ? RoundedRate(av_q2d(stated)) : kDefaultRate;
}

int StreamDevice::MeasureRate() {
  std::int64_t firstUs = -1;
  std::vector<std::int64_t> arrivals;  // of the pictures counted
  for (;;) {
    // Read here, before the reading thread starts, with the same stall limit.
    deadline_->Arm(stallLimitMs_);
    video::media::AvPacketPtr packet = video::media::MakeAvPacket();
    const bool read = packet && av_read_frame(input_.get(), packet.get()) >= 0;
    deadline_->Disarm();
    if (!read) break;
    const std::int64_t now = NowUs();
    const bool video = packet->stream_index == stream_;
    if (video || packet->stream_index == audioStream_) early_.push_back({std::move(packet), now});
    if (!video) continue;
    if (firstUs < 0) firstUs = now;
    if (now - firstUs < kSettleUs) continue;
    arrivals.push_back(now);
    if (now - arrivals.front() >= kMeasureUs) break;
  }
  return MeasuredRate(arrivals);
}

int StreamDevice::NextPacket() {
  av_packet_unref(packet_.get());
  if (!early_.empty()) {
    av_packet_move_ref(packet_.get(), early_.front().packet.get());
    sentArrivalUs_ = early_.front().arrivalUs;
    early_.pop_front();
    return 0;
  }
  PacketReadAhead::Arrival next;
  const int waitMs = static_cast<int>(std::max<std::int64_t>(0, (readDeadlineUs_ - NowUs() + 999) / 1000));
  const int read = readAhead_->Next(waitMs, &next);
  if (read < 0) return read;
  av_packet_move_ref(packet_.get(), next.packet.get());
  sentArrivalUs_ = next.arrivalUs;
  return 0;
}

int StreamDevice::ReadForPictures(AVPacket* packet) {
  for (;;) {
    // Nothing within Read's time-out (EAGAIN) makes the loop answer Again;
    // the end of the stream makes it drain the decoder.
    const int read = NextPacket();
    if (read < 0) return read;
    if (packet_->stream_index == stream_) {
      av_packet_move_ref(packet, packet_.get());
      return 0;
    }
    if (packet_->stream_index == audioStream_ && audioDecoder_) {
      DecodeSound(*packet_, sentArrivalUs_);
      // The sound goes out before the pictures that follow it.
      if (!sound_.empty()) return AVERROR(EAGAIN);
    }
  }
}

std::int64_t StreamDevice::StampUs(const AVFrame& frame) {
  if (!timed_ && live_) return ArrivalStampUs();
  return StampOnClock(timed_ ? frame.best_effort_timestamp : AV_NOPTS_VALUE);
}

std::int64_t StreamDevice::ArrivalStampUs() {
  // The arrival of the packet that brought the picture out, smoothed: a
  // busy machine reads a packet late and the next ones at once, so each
  // picture is one period after the one before, pulled a sixteenth of
  // the way towards its arrival; a gap of seconds (the stream stalled)
  // is kept as it came.
  if (arrivals_++ == 0) {
    arrivalPeriodUs_ = static_cast<double>(periodUs_);
    return lastUs_ = sentArrivalUs_;
  }
  const double predicted = static_cast<double>(lastUs_) + arrivalPeriodUs_;
  const double off = static_cast<double>(sentArrivalUs_) - predicted;
  if (off > kResyncUs || off < -kResyncUs) {
    arrivalPeriodUs_ = static_cast<double>(periodUs_);
    return lastUs_ = std::max(sentArrivalUs_, lastUs_ + 1);
  }
  // A loop that follows the arrivals' phase and their rate: jitter is
  // averaged away, a change of rate is followed within a second or two.
  arrivalPeriodUs_ = std::clamp(arrivalPeriodUs_ + off / 64, periodUs_ / 4.0, periodUs_ * 4.0);
  lastUs_ = std::max(static_cast<std::int64_t>(std::llround(predicted + off / 4)), lastUs_ + 1);
  return lastUs_;
}

std::int64_t StreamDevice::StampOnClock(std::int64_t pts) {
  std::int64_t us = lastUs_ + periodUs_;
  if (pts != AV_NOPTS_VALUE && lastPts_ != AV_NOPTS_VALUE) {
    const std::int64_t step = av_rescale_q(pts - lastPts_, timeBase_, AVRational{1, 1'000'000});
    if (step > 0 && step <= kJumpLimitUs) us = lastUs_ + step;
  }
  if (pts != AV_NOPTS_VALUE) {
    lastPts_ = pts;
    // How the stream's times map onto this clock, for its sound.
    clockOffsetUs_ = us - av_rescale_q(pts, timeBase_, AVRational{1, 1'000'000});
    clockKnown_ = true;
  }
  lastUs_ = us;
  return us;
}

void StreamDevice::GuessMissingDts(AVPacket& packet) {
  if (packet.dts == AV_NOPTS_VALUE && packet.pts != AV_NOPTS_VALUE) {
    const std::int64_t period =
        packet.duration > 0 ? packet.duration : av_rescale_q(periodUs_, AVRational{1, 1'000'000}, timeBase_);
    packet.dts = lastDts_ == AV_NOPTS_VALUE ? packet.pts - reorderDelay_ * period : lastDts_ + period;
    packet.dts = std::min(packet.dts, packet.pts);
  }
  if (packet.dts != AV_NOPTS_VALUE) lastDts_ = packet.dts;
}

void StreamDevice::StampPacket(AVPacket& packet) {
  if (timed_) GuessMissingDts(packet);
  const std::int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  std::int64_t us = 0;
  if (!timed_ && live_) {
    us = ArrivalStampUs();
  } else {
    // The clock follows the decoding times, which only grow; a packet's
    // presentation keeps its distance from them.
    us = StampOnClock(timed_ ? time : AV_NOPTS_VALUE);
  }
  const std::int64_t reorderUs =
      timed_ && packet.pts != AV_NOPTS_VALUE && time != AV_NOPTS_VALUE
          ? av_rescale_q(packet.pts - time, timeBase_, AVRational{1, 1'000'000})
          : 0;
  packet.dts = us;
  packet.pts = us + reorderUs;
  packet.duration = packet.duration > 0 ? av_rescale_q(packet.duration, timeBase_, AVRational{1, 1'000'000}) : 0;
  packet.time_base = AVRational{1, 1'000'000};
}

ReadStatus StreamDevice::ReadPackets(DeviceFrame& out) {
  for (;;) {
    if (!pending_.empty()) {
      out = std::move(pending_.front());
      pending_.pop_front();
      return ReadStatus::Frame;
    }
    if (draining_) return ReadStatus::Gone;
    if (const int read = NextPacket(); read < 0) {
      if (read == AVERROR(EAGAIN)) return ReadStatus::Timeout;
      // A picture still in the decoder is only the detector's: the packets are all out.
      draining_ = true;
      continue;
    }
    const bool video = packet_->stream_index == stream_;
    if (!video && packet_->stream_index != audioStream_) continue;
    video::media::AvPacketPtr packet = video::media::MakeAvPacket();
    if (!packet) return ReadStatus::Failed;
    av_packet_move_ref(packet.get(), packet_.get());
    if (!video) {
      // Sound on the pictures' clock, as DecodeSound places it.
      std::int64_t us = sentArrivalUs_;
      if (timed_ && packet->pts != AV_NOPTS_VALUE) {
        if (!clockKnown_) continue;  // before the first picture: not recorded
        us = av_rescale_q(packet->pts, audioTimeBase_, AVRational{1, 1'000'000}) + clockOffsetUs_;
      } else if (!live_) {
        us = lastUs_;
      }
      packet->duration = av_rescale_q(packet->duration, audioTimeBase_, AVRational{1, 1'000'000});
      packet->pts = packet->dts = us;
      packet->time_base = AVRational{1, 1'000'000};
      out = DeviceFrame{FrameKind::Audio, nullptr, us, std::move(packet)};
      return ReadStatus::Frame;
    }
    if (packetPictures_) {
      // A damaged packet costs the detector its picture, not the file.
      for (const AVPacket* next = packet.get();; next = nullptr) {
        video::media::AvFramePtr picture = video::media::MakeAvFrame();
        if (!picture) break;
        const video::media::PacketDecoder::Outcome decoded =
            next ? packetPictures_->Decode(next, picture.get()) : packetPictures_->Next(picture.get());
        if (decoded.status != video::media::DecodeLoop::Status::Frame) break;
        pending_.push_back(DeviceFrame{FrameKind::Video, std::move(picture), 0, nullptr});
      }
    }
    StampPacket(*packet);
    const std::int64_t us = packet->dts;
    for (DeviceFrame& picture : pending_) picture.captureUs = us;
    out = DeviceFrame{FrameKind::Video, nullptr, us, std::move(packet)};
    return ReadStatus::Frame;
  }
}

ReadStatus StreamDevice::Read(int timeoutMs, DeviceFrame& out) {
  using Status = video::media::DecodeLoop::Status;
  if (!input_) return ReadStatus::Failed;
  readDeadlineUs_ = NowUs() + std::int64_t{std::max(timeoutMs, 0)} * 1000;
  if (delivery_ != Delivery::Pictures) return ReadPackets(out);
  for (;;) {
    if (!sound_.empty()) {
      out = std::move(sound_.front());
      sound_.pop_front();
      return ReadStatus::Frame;
    }
    video::media::AvFramePtr frame = video::media::MakeAvFrame();
    if (!frame) return ReadStatus::Failed;
    // End, stall, stop or a broken connection: the pictures still in the
    // decoder come out first, then Gone. A damaged packet costs its picture,
    // not the stream.
    switch (pictures_->Next(frame.get())) {
      case Status::Frame:
        out.kind = FrameKind::Video;
        out.captureUs = StampUs(*frame);
        out.frame = std::move(frame);
        return ReadStatus::Frame;
      case Status::Again:
        if (!sound_.empty()) continue;
        return ReadStatus::Timeout;
      case Status::End:
      case Status::ReadFailed:
        return ReadStatus::Gone;
      case Status::DecodeFailed:
        return ReadStatus::Failed;
    }
  }
}

void StreamDevice::Close() {
  // The reading thread first: it reads the input until it is stopped.
  readAhead_.reset();
  pictures_.reset();
  packetPictures_.reset();
  soundPackets_.reset();
  decoder_.reset();
  input_.reset();
  deadline_.reset();
  packet_.reset();
  stream_ = -1;
  lastPts_ = AV_NOPTS_VALUE;
  lastUs_ = 0;
  draining_ = false;
  sentArrivalUs_ = 0;
  arrivals_ = 0;
  early_.clear();
  audioDecoder_.reset();
  audioStream_ = -1;
  sound_.clear();
  clockKnown_ = false;
  clockOffsetUs_ = 0;
  pending_.clear();
  delivery_ = Delivery::Pictures;
}

}  // namespace video::engine::capture
