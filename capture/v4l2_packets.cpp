// A V4L2 camera's packets handed over as the camera sent them: MJPEG and
// H.264 cameras, whose pictures a recorder can keep without encoding them
// again.
#include <chrono>
#include <thread>

#include "capture/v4l2_device.h"
#include "capture/capture_clock.h"
#include "media/media_input.h"

namespace video::engine::capture {
namespace {

constexpr AVRational kMicroseconds{1, 1'000'000};

std::shared_ptr<const AVCodecParameters> CopyOf(const AVCodecParameters& from) {
  std::shared_ptr<AVCodecParameters> copy(avcodec_parameters_alloc(),
                                          [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  if (copy && avcodec_parameters_copy(copy.get(), &from) < 0) copy.reset();
  return copy;
}

}  // namespace

void V4l2Device::OfferPackets(const OpenRequest& request, OpenResult* result) {
  if (request.delivery == Delivery::Pictures || !video_.context) return;
  const AVStream& stream = *video_.context->streams[video_.stream];
  const AVCodecID codec = stream.codecpar->codec_id;
  // Raw pictures (YUYV and friends) are no packets worth keeping.
  if (codec != AV_CODEC_ID_MJPEG && codec != AV_CODEC_ID_H264) return;
  result->videoParameters = CopyOf(*stream.codecpar);
  if (!result->videoParameters) return;
  if (request.delivery == Delivery::PacketsAndReducedPictures) {
    // A detector works on a picture of a few hundred pixels across.
    media::DecoderOptions options{1};
    const int width = stream.codecpar->width;
    options.configure = [width](const AVCodec& decoder, AVCodecContext* context) {
      if (decoder.id == AV_CODEC_ID_MJPEG && width >= 1280) context->lowres = 1;
      context->skip_loop_filter = AVDISCARD_ALL;
    };
    VideoError error = VideoError::None;
    std::string detail;
    if (video::media::AvCodecContextPtr reduced = media::OpenDecoder(stream, options, &error, &detail)) video_.decoder = std::move(reduced);
  }
  if (audio_.context) result->audioParameters = CopyOf(*audio_.context->streams[audio_.stream]->codecpar);
  delivery_ = request.delivery;
}

ReadStatus V4l2Device::ReadPacketFrom(Input& input, FrameKind kind, DeviceFrame& out) {
  if (!input.context) return ReadStatus::Timeout;
  video::media::AvPacketPtr packet = video::media::MakeAvPacket();
  if (!packet) return ReadStatus::Failed;
  const int read = av_read_frame(input.context.get(), packet.get());
  if (read == AVERROR(EAGAIN)) return ReadStatus::Timeout;
  if (read == AVERROR_EOF || read == AVERROR(ENODEV) || read == AVERROR(EIO)) return ReadStatus::Gone;
  if (read < 0) return ReadStatus::Failed;
  if (packet->stream_index != input.stream) return ReadStatus::Timeout;
  // The driver's buffer time (the sound card's for sound): one clock, on
  // which a camera's pictures are never reordered.
  const AVRational timeBase = input.context->streams[input.stream]->time_base;
  const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  const std::int64_t us = time == AV_NOPTS_VALUE ? NowUs() : av_rescale_q(time, timeBase, kMicroseconds);
  packet->duration = packet->duration > 0 ? av_rescale_q(packet->duration, timeBase, kMicroseconds) : 0;
  packet->pts = packet->dts = us;
  packet->time_base = kMicroseconds;
  const bool pictures = delivery_ == Delivery::PacketsAndPictures || delivery_ == Delivery::PacketsAndReducedPictures;
  if (kind == FrameKind::Video && pictures && input.decoder &&
      avcodec_send_packet(input.decoder.get(), packet.get()) >= 0) {
    // A damaged packet costs the detector its picture, not the file.
    for (;;) {
      video::media::AvFramePtr picture = video::media::MakeAvFrame();
      if (!picture || avcodec_receive_frame(input.decoder.get(), picture.get()) < 0) break;
      pending_.push_back(DeviceFrame{FrameKind::Video, std::move(picture), us, nullptr});
    }
  }
  out = DeviceFrame{kind, nullptr, us, std::move(packet)};
  return ReadStatus::Frame;
}

ReadStatus V4l2Device::ReadPackets(int timeoutMs, DeviceFrame& out) {
  const std::int64_t deadlineUs = NowUs() + std::int64_t(timeoutMs) * 1000;
  for (;;) {
    if (!pending_.empty()) {
      out = std::move(pending_.front());
      pending_.pop_front();
      return ReadStatus::Frame;
    }
    ReadStatus status = ReadPacketFrom(video_, FrameKind::Video, out);
    if (status != ReadStatus::Timeout) return status;
    status = ReadPacketFrom(audio_, FrameKind::Audio, out);
    if (status == ReadStatus::Frame) return status;
    if (NowUs() >= deadlineUs) return ReadStatus::Timeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace video::engine::capture
