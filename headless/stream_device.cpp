#include "headless/stream_device.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cmath>

#include "platform/url_redaction.h"

namespace headless {

using namespace video::engine::capture;
using video::VideoError;

namespace {
constexpr int kOpenLimitMs = 10000;
constexpr std::int64_t kJumpLimitUs = 10'000'000;
}  // namespace

StreamDevice::StreamDevice(QString url, const std::atomic<bool>& stop, int stallLimitMs)
    : url_(std::move(url)),
      shownName_(platform::RedactUrlPasswords(url_)),
      stop_(stop),
      stallLimitMs_(stallLimitMs) {}

StreamDevice::~StreamDevice() { Close(); }

int StreamDevice::Interrupt(void* self) {
  auto* device = static_cast<StreamDevice*>(self);
  return device->stop_.load() || NowUs() > device->deadlineUs_;
}

void StreamDevice::ArmDeadline(int ms) { deadlineUs_ = NowUs() + std::int64_t{ms} * 1000; }

OpenResult StreamDevice::Open(const OpenRequest&) {
  Close();
  OpenResult result;
  auto fail = [&](VideoError code, const QString& what) {
    Close();
    result.error = code;
    result.detail = what;
    return result;
  };
  avformat_network_init();
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail(VideoError::OutOfMemory, "out of memory");
  // Set before the open call, so that connecting can be cut off too, not only later reads.
  raw->interrupt_callback = AVIOInterruptCB{&StreamDevice::Interrupt, this};
  AVDictionary* options = nullptr;
  // RTSP over UDP loses pictures on any busy network; TCP does not.
  if (url_.startsWith("rtsp://", Qt::CaseInsensitive)) av_dict_set(&options, "rtsp_transport", "tcp", 0);
  ArmDeadline(kOpenLimitMs);
  int status = avformat_open_input(&raw, url_.toUtf8().constData(), nullptr, &options);
  av_dict_free(&options);
  // On failure avformat_open_input has already freed the context, so input_ takes ownership only
  // after this check.
  if (status < 0) return fail(VideoError::DeviceGone, QString::fromStdString(AvErrorText(status)));
  input_.reset(raw);
  ArmDeadline(kOpenLimitMs);
  if ((status = avformat_find_stream_info(input_.get(), nullptr)) < 0)
    return fail(VideoError::FormatRefused, QString::fromStdString(AvErrorText(status)));
  stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_ < 0) return fail(VideoError::FormatRefused, "no video in the stream");
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) input_->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* stream = input_->streams[stream_];
  decoder_ = OpenDecoder(stream);
  if (!decoder_) return fail(VideoError::FormatRefused, "no decoder for its video");
  timeBase_ = stream->time_base;
  AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
  // 30000/1001 is about 29.97 and rounds to 30, giving a period of 33333 us. The lower bound of 1
  // keeps the division below from dividing by zero.
  const int framesPerSecond = std::clamp(static_cast<int>(std::lround(fps)), 1, 240);
  periodUs_ = 1'000'000 / framesPerSecond;
  packet_ = MakePacket();
  const char* pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format));
  result.format.pixelFormat = pixelFormat ? pixelFormat : "";
  result.format.width = stream->codecpar->width;
  result.format.height = stream->codecpar->height;
  result.format.framesPerSecond = framesPerSecond;
  if (result.format.width <= 0 || result.format.height <= 0)
    return fail(VideoError::FormatRefused, "the stream gives no picture size");
  return result;
}

// The first picture has no predecessor and gets one period, 40000 us at 25 frames per second.
// After that the timestamp step is added: with a time base of 1/90000, 3600 ticks add 40000 us. A
// missing timestamp, or a step that is zero, negative or over the limit, adds one period instead,
// so stamps always rise.
std::int64_t StreamDevice::StampUs(const AVFrame& frame) {
  const std::int64_t pts = frame.best_effort_timestamp;
  std::int64_t us = lastUs_ + periodUs_;
  if (pts != AV_NOPTS_VALUE && lastPts_ != AV_NOPTS_VALUE) {
    const std::int64_t step = av_rescale_q(pts - lastPts_, timeBase_, AVRational{1, 1'000'000});
    if (step > 0 && step <= kJumpLimitUs) us = lastUs_ + step;
  }
  // Updated even when the step was rejected, so the next step is measured from the new side of a
  // jump.
  if (pts != AV_NOPTS_VALUE) lastPts_ = pts;
  lastUs_ = us;
  return us;
}

ReadStatus StreamDevice::Read(int, DeviceFrame& out) {
  if (!input_) return ReadStatus::Failed;
  for (;;) {
    FramePtr frame = MakeFrame();
    const int received = avcodec_receive_frame(decoder_.get(), frame.get());
    if (received >= 0) {
      out.kind = FrameKind::Video;
      out.captureUs = StampUs(*frame);
      out.frame = std::move(frame);
      return ReadStatus::Frame;
    }
    if (received == AVERROR_EOF) return ReadStatus::Gone;
    if (received != AVERROR(EAGAIN)) return ReadStatus::Failed;
    // After the flush no more input may be read, so a decoder that still asks for some ends the
    // stream.
    if (draining_) return ReadStatus::Gone;
    ArmDeadline(stallLimitMs_);
    const int read = av_read_frame(input_.get(), packet_.get());
    if (read < 0) {
      // End, stall, stop or a broken connection: the pictures still in the
      // decoder come out first.
      draining_ = true;
      // A null packet tells the decoder to flush; the loop then collects the pictures it held back
      // until it reports the end.
      avcodec_send_packet(decoder_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index == stream_) {
      const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
      // A damaged packet costs its picture, not the stream.
      (void)sent;
    }
    // The same packet is reused for each read, so its data must be released first, also when it
    // belonged to another stream.
    av_packet_unref(packet_.get());
  }
}

void StreamDevice::Close() {
  decoder_.reset();
  input_.reset();
  packet_.reset();
  stream_ = -1;
  lastPts_ = AV_NOPTS_VALUE;
  lastUs_ = 0;
  draining_ = false;
}

}  // namespace headless
