#include "capture/test_pattern_device.h"
#include "capture/capture_clock.h"
#include "capture/live_decoder.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/pixdesc.h>
}

#include <QDebug>
#include <algorithm>
#include <chrono>

namespace video::engine::capture {

std::vector<FormatOption> TestPatternDevice::Formats() const {
  const std::vector<QSize> sizes{{320, 240}, {640, 480}, {1280, 720}};
  const std::vector<int> rates{10, 15, 25, 30};
  return {
      {"yuv420p", "Planar YUV 4:2:0", sizes, rates},
      {"yuyv422", "YUYV 4:2:2", sizes, rates},
      {"rgb24", "RGB 24 bit", sizes, rates},
  };
}

std::vector<AudioInputOption> TestPatternDevice::AudioInputs() const {
  return {{"tone", "Test tone (1 kHz)"}};
}

OpenResult TestPatternDevice::Open(const OpenRequest& request) {
  Close();
  OpenResult result;
  VideoFormat format = request.format;
  if (format.pixelFormat.isEmpty()) format.pixelFormat = "yuv420p";
  if (format.width == 0 || format.height == 0) format.width = 640, format.height = 480;
  if (format.framesPerSecond == 0) format.framesPerSecond = 25;
  const bool known = av_get_pix_fmt(format.pixelFormat.toUtf8().constData()) != AV_PIX_FMT_NONE;
  if (!known || format.width < 16 || format.height < 16 || format.width > 3840 ||
      format.height > 2160 || format.framesPerSecond < 1 || format.framesPerSecond > 120) {
    result.error = VideoError::FormatRefused;
    result.detail = QString("test pattern: %1 %2x%3 at %4 fps is not offered")
                        .arg(format.pixelFormat).arg(format.width).arg(format.height)
                        .arg(format.framesPerSecond);
    return result;
  }
  // The chroma formats want even sizes.
  format.width &= ~1;
  format.height &= ~1;

  QString graph = QString("testsrc2=size=%1x%2:rate=%3,format=%4[out0]")
                      .arg(format.width).arg(format.height).arg(format.framesPerSecond)
                      .arg(format.pixelFormat);
  if (request.withAudio) {
    const int rate = request.audio.sampleRate > 0 ? request.audio.sampleRate : 44100;
    const int channels = request.audio.channels == 1 ? 1 : 2;
    graph += QString(";sine=frequency=1000:sample_rate=%1:samples_per_frame=%2,"
                     "aformat=sample_fmts=s16:channel_layouts=%3[out1]")
                 .arg(rate).arg(std::max(1, rate / 50)).arg(channels == 1 ? "mono" : "stereo");
  }

  avdevice_register_all();
  const AVInputFormat* lavfi = av_find_input_format("lavfi");
  AVFormatContext* raw = nullptr;
  int status = lavfi ? avformat_open_input(&raw, graph.toUtf8().constData(), lavfi, nullptr)
                     : AVERROR_DEMUXER_NOT_FOUND;
  if (status < 0) {
    result.error = VideoError::FormatRefused;
    result.detail = "test pattern: " + QString::fromStdString(video::media::AvErrorText(status));
    return result;
  }
  input_.reset(raw);
  if ((status = avformat_find_stream_info(input_.get(), nullptr)) < 0) {
    Close();
    result.error = VideoError::FormatRefused;
    result.detail = "test pattern: " + QString::fromStdString(video::media::AvErrorText(status));
    return result;
  }
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    const AVStream* stream = input_->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && videoStream_ < 0) {
      videoStream_ = static_cast<int>(i);
      videoDecoder_ = OpenDecoder(stream);
    } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && audioStream_ < 0) {
      audioStream_ = static_cast<int>(i);
      audioDecoder_ = OpenDecoder(stream);
    }
  }
  if (!videoDecoder_ || (request.withAudio && !audioDecoder_)) {
    Close();
    result.error = VideoError::FormatRefused;
    result.detail = "test pattern: no decoder for its streams";
    return result;
  }
  packet_ = video::media::MakeAvPacket();
  result.format = format;
  result.hasAudio = audioDecoder_ != nullptr;
  return result;
}

TestPatternDevice::TestPatternDevice(std::shared_ptr<PacingClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyPacingClock>()) {}

ReadStatus TestPatternDevice::Read(int timeoutMs, DeviceFrame& out) {
  if (!input_) return ReadStatus::Failed;
  if (!pending_.frame) {
    const ReadStatus made = NextFrame(pending_, &pendingTimed_);
    if (made != ReadStatus::Frame) return made;
  }
  const std::int64_t nowUs = clock_->NowUs();
  if (!started_ && pendingTimed_) {
    startUs_ = nowUs - pending_.captureUs;
    started_ = true;
  }
  const std::int64_t waitUs = pendingTimed_ ? startUs_ + pending_.captureUs - nowUs : 0;
  const std::int64_t limitUs = std::int64_t{std::max(timeoutMs, 0)} * 1000;
  if (waitUs > limitUs) {
    clock_->WaitUs(limitUs);
    return ReadStatus::Timeout;
  }
  clock_->WaitUs(waitUs);
  out = std::move(pending_);
  pending_ = DeviceFrame{};
  return ReadStatus::Frame;
}

// The graph makes its frames as fast as they are read: the next one, unpaced.
ReadStatus TestPatternDevice::NextFrame(DeviceFrame& out, bool* timed) {
  for (;;) {
    const int status = av_read_frame(input_.get(), packet_.get());
    if (status < 0) return status == AVERROR(EAGAIN) ? ReadStatus::Timeout : ReadStatus::Failed;
    AVCodecContext* decoder = packet_->stream_index == videoStream_   ? videoDecoder_.get()
                              : packet_->stream_index == audioStream_ ? audioDecoder_.get()
                                                                      : nullptr;
    if (!decoder) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder, packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0) return ReadStatus::Failed;
    video::media::AvFramePtr frame = video::media::MakeAvFrame();
    const int received = avcodec_receive_frame(decoder, frame.get());
    if (received == AVERROR(EAGAIN)) continue;
    if (received < 0) return ReadStatus::Failed;
    out.kind = decoder == videoDecoder_.get() ? FrameKind::Video : FrameKind::Audio;
    // The graph's own clock: both streams start at 0 and keep their times
    // when the reader falls behind and catches up in a burst.
    const int stream = out.kind == FrameKind::Video ? videoStream_ : audioStream_;
    const std::int64_t ts = frame->best_effort_timestamp;
    *timed = ts != AV_NOPTS_VALUE;
    out.captureUs = ts == AV_NOPTS_VALUE
                        ? clock_->NowUs()
                        : av_rescale_q(ts, input_->streams[stream]->time_base, AVRational{1, 1'000'000});
    out.frame = std::move(frame);
    return ReadStatus::Frame;
  }
}

void TestPatternDevice::Close() {
  videoDecoder_.reset();
  audioDecoder_.reset();
  input_.reset();
  packet_.reset();
  videoStream_ = audioStream_ = -1;
  pending_ = DeviceFrame{};
  started_ = false;
}

}  // namespace video::engine::capture
