#include "media/picture_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>

#include "media/av_owned.h"
#include "media/decode_loop.h"
#include "media/media_input.h"
#include "media/scaler_cache.h"

namespace video::media {
namespace {

struct SwsFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Converts between a cv::Mat and a frame's planes, into full range (as JPEG
// and PNG store their samples). The ranges are set before the context
// is initialised: the unscaled paths swscale picks then ignore later ones.
bool Convert(const std::uint8_t* const* source, const int* sourceStrides, AVPixelFormat sourceFormat,
             ColourRange sourceRange, std::uint8_t* const* target, const int* targetStrides,
             AVPixelFormat targetFormat, int width, int height) {
  SwsPtr scaler(sws_alloc_context());
  if (!scaler) return false;
  av_opt_set_int(scaler.get(), "srcw", width, 0);
  av_opt_set_int(scaler.get(), "srch", height, 0);
  av_opt_set_int(scaler.get(), "src_format", sourceFormat, 0);
  av_opt_set_int(scaler.get(), "dstw", width, 0);
  av_opt_set_int(scaler.get(), "dsth", height, 0);
  av_opt_set_int(scaler.get(), "dst_format", targetFormat, 0);
  av_opt_set_int(scaler.get(), "src_range", sourceRange == ColourRange::Full ? 1 : 0, 0);
  av_opt_set_int(scaler.get(), "dst_range", 1, 0);
  av_opt_set_int(scaler.get(), "sws_flags", SWS_BICUBIC, 0);
  if (sws_init_context(scaler.get(), nullptr, nullptr) < 0) return false;
  sws_scale(scaler.get(), source, sourceStrides, 0, height, target, targetStrides);
  return true;
}

}  // namespace

std::string EncodeJpeg(const cv::Mat& bgr, int quality) {
  if (bgr.empty() || bgr.type() != CV_8UC3) return {};
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return {};
  AvCodecContextPtr encoder(avcodec_alloc_context3(codec));
  AvFramePtr frame(av_frame_alloc());
  AvPacketPtr packet(av_packet_alloc());
  if (!encoder || !frame || !packet) return {};
  encoder->width = bgr.cols;
  encoder->height = bgr.rows;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->color_range = AVCOL_RANGE_JPEG;
  encoder->time_base = AVRational{1, 25};
  encoder->thread_count = 1;
  // Quality 100 is the finest quantiser (1), quality 1 the coarsest (31).
  const int q = std::clamp(1 + (100 - std::clamp(quality, 1, 100)) * 30 / 99, 1, 31);
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  encoder->global_quality = FF_QP2LAMBDA * q;
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return {};
  frame->format = encoder->pix_fmt;
  frame->width = bgr.cols;
  frame->height = bgr.rows;
  frame->quality = encoder->global_quality;
  frame->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  const std::uint8_t* source[1] = {bgr.data};
  const int strides[1] = {static_cast<int>(bgr.step)};
  if (!Convert(source, strides, AV_PIX_FMT_BGR24, ColourRange::Full, frame->data, frame->linesize, AV_PIX_FMT_YUV420P, bgr.cols,
               bgr.rows))
    return {};
  if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0) return {};
  std::string bytes;
  while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
    bytes.append(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
    av_packet_unref(packet.get());
  }
  return bytes;
}

bool ReadGreyPicture(const std::string& path, cv::Mat* grey, std::string* error) {
  AvInputPtr input;
  if (const int code = OpenContainer(path, {}, &input); code < 0) {
    *error = "cannot open: " + ErrorText(code);
    return false;
  }
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec =
      stream < 0 ? nullptr : avcodec_find_decoder(input->streams[stream]->codecpar->codec_id);
  AvCodecContextPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (decoder) decoder->thread_count = 1;
  if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    *error = "not a picture";
    return false;
  }
  // The first picture of the stream; a packet the decoder refuses is passed over.
  DecodeLoop loop(decoder.get(), [&input, stream](AVPacket* packet) {
    for (;;) {
      const int read = av_read_frame(input.get(), packet);
      if (read < 0 || packet->stream_index == stream) return read;
      av_packet_unref(packet);
    }
  });
  AvFramePtr frame(av_frame_alloc());
  const bool decoded = frame && loop.Next(frame.get()) == DecodeLoop::Status::Frame;
  if (!decoded || frame->width <= 0 || frame->height <= 0) {
    *error = "not a picture";
    return false;
  }
  cv::Mat picture(frame->height, frame->width, CV_8UC1);
  std::uint8_t* target[1] = {picture.data};
  const int strides[1] = {static_cast<int>(picture.step)};
  if (!Convert(frame->data, frame->linesize, static_cast<AVPixelFormat>(frame->format), RangeOf(*frame), target, strides,
               AV_PIX_FMT_GRAY8, frame->width, frame->height)) {
    *error = "not a picture";
    return false;
  }
  *grey = std::move(picture);
  return true;
}

}  // namespace video::media
