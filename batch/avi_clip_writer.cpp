/*
 * Encodes BGR pictures as MJPEG into an AVI file. Open builds the muxer, the encoder and one
 * reusable YUV frame in locals and moves them into the members only after every step has
 * succeeded, so IsOpen is true only once the header is written. Write converts a picture into that
 * frame and passes it to Drain, which carries packets from the encoder to the muxer. Close sends
 * Drain a null frame to flush the encoder, then writes the trailer.
 */
#include "batch/avi_clip_writer.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace batch {

namespace {

// DESIGN: q 3 gives about 45 dB at 640 x 480.
constexpr int kQuantiser = 3;

struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

}  // namespace

// A destructor cannot report failure, so the message is dropped; a caller that needs it calls
// Close first.
AviClipWriter::~AviClipWriter() {
  std::string ignored;
  if (IsOpen()) Close(&ignored);
}

bool AviClipWriter::Open(const std::string& path, int width, int height, int framesPerSecond,
                         std::string* error) {
  AVFormatContext* raw = nullptr;
  int result = avformat_alloc_output_context2(&raw, nullptr, "avi", path.c_str());
  if (result < 0 || raw == nullptr) {
    *error = "cannot set up an AVI file: " + AvErrorText(result);
    return false;
  }
  OutputContext muxer(raw);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) {
    *error = "no MJPEG encoder";
    return false;
  }
  CodecContext encoder(avcodec_alloc_context3(codec));
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->color_range = AVCOL_RANGE_JPEG;
  encoder->time_base = AVRational{1, framesPerSecond};
  encoder->framerate = AVRational{framesPerSecond, 1};
  // With this flag the encoder takes its quality from global_quality, in lambda units, instead of
  // aiming at a bit rate: FF_QP2LAMBDA is 118, so quantiser 3 becomes 354.
  encoder->flags |= AV_CODEC_FLAG_QSCALE;
  encoder->global_quality = FF_QP2LAMBDA * kQuantiser;
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  result = avcodec_open2(encoder.get(), codec, nullptr);
  if (result < 0) {
    *error = "cannot open the MJPEG encoder: " + AvErrorText(result);
    return false;
  }
  AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
  avcodec_parameters_from_context(stream->codecpar, encoder.get());
  // Only a request: avformat_write_header may choose another time base, which is why Drain
  // rescales every packet.
  stream->time_base = encoder->time_base;
  result = avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    *error = "cannot create " + path + ": " + AvErrorText(result);
    return false;
  }
  result = avformat_write_header(muxer.get(), nullptr);
  if (result < 0) {
    *error = "cannot write to " + path + ": " + AvErrorText(result);
    return false;
  }
  FramePtr yuv(av_frame_alloc());
  yuv->format = AV_PIX_FMT_YUVJ420P;
  yuv->width = width;
  yuv->height = height;
  yuv->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(yuv.get(), 0) < 0) {
    *error = "out of memory";
    return false;
  }
  muxer_ = std::move(muxer);
  encoder_ = std::move(encoder);
  yuv_ = std::move(yuv);
  packet_.reset(av_packet_alloc());
  stream_ = stream;
  nextPts_ = 0;
  return true;
}

bool AviClipWriter::Write(const cv::Mat& bgr, std::string* error) {
  if (!IsOpen()) return true;
  if (bgr.type() != CV_8UC3 || bgr.cols != encoder_->width || bgr.rows != encoder_->height) {
    *error = "a frame of another size or kind than the clip";
    return false;
  }
  // The encoder may still hold a reference to the previous picture's buffers; in that case this
  // gives yuv_ its own, so the conversion cannot overwrite them.
  if (av_frame_make_writable(yuv_.get()) < 0) {
    *error = "out of memory";
    return false;
  }
  std::unique_ptr<SwsContext, SwsDeleter> scaler(sws_getContext(bgr.cols, bgr.rows, AV_PIX_FMT_BGR24, bgr.cols,
                                                                bgr.rows, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR,
                                                                nullptr, nullptr, nullptr));
  const std::uint8_t* planes[1] = {bgr.data};
  const int strides[1] = {static_cast<int>(bgr.step)};
  sws_scale(scaler.get(), planes, strides, 0, bgr.rows, yuv_->data, yuv_->linesize);
  yuv_->pts = nextPts_++;
  return Drain(yuv_.get(), error);
}

bool AviClipWriter::Close(std::string* error) {
  if (!IsOpen()) return true;
  // The trailer is written even when the flush fails, and the flush's message is then the one
  // kept.
  bool ok = Drain(nullptr, error);
  const int trailer = av_write_trailer(muxer_.get());
  if (trailer < 0 && ok) {
    *error = "cannot finish the file: " + AvErrorText(trailer);
    ok = false;
  }
  // This turns IsOpen false, so a second Close does nothing. It also ends the life of the stream
  // that stream_ points to.
  muxer_.reset();
  encoder_.reset();
  return ok;
}

bool AviClipWriter::Drain(AVFrame* frame, std::string* error) {
  int result = avcodec_send_frame(encoder_.get(), frame);
  if (result < 0) {
    *error = "cannot encode: " + AvErrorText(result);
    return false;
  }
  for (;;) {
    result = avcodec_receive_packet(encoder_.get(), packet_.get());
    // Neither is an error: EAGAIN means the encoder wants another frame first, EOF that the flush
    // is complete.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      *error = "cannot encode: " + AvErrorText(result);
      return false;
    }
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    // The muxer takes over the packet's reference and leaves packet_ blank, ready for the next
    // receive.
    result = av_interleaved_write_frame(muxer_.get(), packet_.get());
    if (result < 0) {
      *error = "cannot write: " + AvErrorText(result);
      return false;
    }
  }
}

}  // namespace batch
