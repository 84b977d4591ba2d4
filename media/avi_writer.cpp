#include "media/avi_writer.h"

#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "media/write_failure.h"

namespace video::media {
namespace {

constexpr int kQuantiser = 2;
// Grey images are the editor's analysis views (edges, motion, thresholds):
// busy, high-contrast pictures that cost several times a camera frame at
// q 2. A coarser quantiser keeps them readable at a fraction of the size.
constexpr int kGreyQuantiser = 8;
// Enough to keep the encoder thread busy while the caller prepares the next
// frame; a 1080p BGR frame is 6 MB.
constexpr std::size_t kMaxQueuedFrames = 4;

SwsPtr MakeScaler(int width, int height, AVPixelFormat from) {
  // No scaling here; SWS_POINT takes swscale's fast unscaled path.
  SwsPtr sws(sws_getContext(width, height, from, width, height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                            nullptr, nullptr));
  if (sws) {
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  return sws;
}

// Row by row with memcmp: several times faster than cv::norm on a large
// frame, and it stops at the first difference.
bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const size_t rowBytes = a.cols * a.elemSize();
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) return false;
  return true;
}

// The writer's encoder for frames of width x height (even sizes).
AvCodecContextPtr OpenEncoder(int width, int height, int framesPerSecond, VideoError* error, std::string* why) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) {
    *error = VideoError::EncoderFailed;
    *why = "no MJPEG encoder";
    return nullptr;
  }
  AvCodecContextPtr encoder(avcodec_alloc_context3(codec));
  if (!encoder) {
    *error = VideoError::OutOfMemory;
    *why = "no encoder context";
    return nullptr;
  }
  AVCodecContext* c = encoder.get();
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // MJPEG refuses limited-range 4:2:0; full range is plain JPEG.
  c->color_range = AVCOL_RANGE_JPEG;
  c->time_base = AVRational{1, framesPerSecond};
  c->framerate = AVRational{framesPerSecond, 1};
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * kQuantiser;
  // Slices of a picture are encoded on all cores: at 1920 x 1080 one MJPEG
  // frame at q 2 takes tens of milliseconds on one.
  c->thread_count = 0;
  c->thread_type = FF_THREAD_SLICE;
  const int code = avcodec_open2(c, codec, nullptr);
  if (code < 0) {
    *error = VideoError::EncoderFailed;
    *why = "cannot open the encoder: " + AvErrorText(code);
    return nullptr;
  }
  return encoder;
}

}  // namespace

AviWriter::OpenResult AviWriter::Open(const std::string& path, int width, int height, int framesPerSecond,
                                      std::shared_ptr<OutputSink> sink) {
  OpenResult result;
  auto fail = [&](VideoError error, const std::string& why) {
    result.error = error;
    result.detail = path + ": " + why;
    return std::move(result);
  };
  if (path.empty()) return fail(VideoError::NoFileName, "no file name");
  if (width <= 0 || height <= 0) return fail(VideoError::SizeMismatch, "no frame size");
  if (framesPerSecond <= 0) framesPerSecond = 25;
  // 4:2:0 needs even sizes; an odd edge is dropped by the scaler.
  width += width % 2;
  height += height % 2;

  std::string why;
  AvCodecContextPtr encoder = OpenEncoder(width, height, framesPerSecond, &result.error, &why);
  if (!encoder) return fail(result.error, why);
  AVCodecContext* c = encoder.get();
  std::unique_ptr<AviWriter> writer(new AviWriter);
  writer->path_ = path;
  writer->width_ = width;
  writer->height_ = height;
  writer->colourQuality_ = c->global_quality;
  EncodeMuxWriter::Plan plan;
  plan.path = path;
  plan.sink = std::move(sink);
  plan.encoders.push_back(std::move(encoder));
  plan.maxItems = kMaxQueuedFrames;
  AviWriter* self = writer.get();
  plan.handler = [self](EncodeMuxWriter::Item& item, EncodeMuxWriter& w) { self->Handle(item, w); };
  EncodeMuxWriter::OpenResult opened = EncodeMuxWriter::Open(std::move(plan));
  if (!opened.writer) {
    result.error = opened.failure.code;
    result.detail = opened.detail;
    writer->finished_ = true;
    return result;
  }
  writer->writer_ = std::move(opened.writer);
  result.writer = std::move(writer);
  return result;
}

AviWriter::~AviWriter() { Finish(); }

WriteFailure AviWriter::Failure() const { return writer_ ? writer_->Failure() : finishFailure_; }

bool AviWriter::Queue(EncodeMuxWriter::Item item) {
  if (finished_ || !writer_) return false;
  if (item.kind == EncodeMuxWriter::ItemKind::Frame || item.kind == EncodeMuxWriter::ItemKind::Encoded)
    anyQueued_ = true;
  return writer_->Push(std::move(item), WhenFull::Wait) == EncodeMuxWriter::Pushed::Queued;
}

bool AviWriter::Write(const cv::Mat& image) {
  if (finished_ || Error() != VideoError::None || image.empty()) return false;
  if (image.type() != CV_8UC3 && image.type() != CV_8UC1) return false;
  const cv::Size size(width_, height_);
  if (lastImage_ && image.size() == size && SamePixels(image, lastPixels_))
    return Queue({EncodeMuxWriter::ItemKind::Repeat, 0, nullptr, 0, nullptr});
  // A fresh buffer per frame: the encoder thread may still be reading the
  // last one. The image is copied (or scaled) straight into it.
  AvFramePtr frame(av_frame_alloc());
  if (!frame) return false;
  frame->format = image.type() == CV_8UC1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24;
  frame->width = width_;
  frame->height = height_;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  cv::Mat pixels(height_, width_, image.type(), frame->data[0], static_cast<std::size_t>(frame->linesize[0]));
  if (image.size() != size) {
    cv::resize(image, pixels, size, 0, 0, cv::INTER_AREA);
  } else {
    image.copyTo(pixels);
  }
  lastImage_.reset(av_frame_clone(frame.get()));
  lastPixels_ = lastImage_ ? pixels : cv::Mat();
  return Queue({EncodeMuxWriter::ItemKind::Frame, 0, std::move(frame), 0, nullptr});
}

bool AviWriter::Write(const AVFrame& frame) {
  if (finished_ || Error() != VideoError::None || frame.width <= 0 || frame.height <= 0) return false;
  AvFramePtr ref(av_frame_clone(&frame));
  if (!ref) return false;
  lastImage_.reset();
  lastPixels_ = cv::Mat();
  return Queue({EncodeMuxWriter::ItemKind::Frame, 0, std::move(ref), 0, nullptr});
}

bool AviWriter::WriteEncoded(const std::uint8_t* data, std::size_t bytes) {
  if (finished_ || Error() != VideoError::None || data == nullptr || bytes == 0 || bytes > INT32_MAX / 2) return false;
  AvPacketPtr packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes)) < 0) return false;
  std::memcpy(packet->data, data, bytes);
  lastImage_.reset();
  lastPixels_ = cv::Mat();
  EncodeMuxWriter::Item item;
  item.kind = EncodeMuxWriter::ItemKind::Encoded;
  item.packet = std::move(packet);
  return Queue(std::move(item));
}

std::vector<std::uint8_t> AviWriter::SampleColourFrame(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  VideoError error = VideoError::None;
  std::string why;
  AvCodecContextPtr encoder = OpenEncoder(width + width % 2, height + height % 2, 25, &error, &why);
  AvFramePtr frame(av_frame_alloc());
  AvPacketPtr packet(av_packet_alloc());
  if (!encoder || !frame || !packet) return {};
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  frame->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  for (int plane = 0; plane < 3; ++plane)
    std::memset(frame->data[plane], 128, static_cast<std::size_t>(frame->linesize[plane]) *
                                             static_cast<std::size_t>(plane == 0 ? frame->height : (frame->height + 1) / 2));
  frame->pts = 0;
  frame->quality = encoder->global_quality;
  if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_receive_packet(encoder.get(), packet.get()) < 0)
    return {};
  return std::vector<std::uint8_t>(packet->data, packet->data + packet->size);
}

bool AviWriter::RepeatLast() {
  if (finished_ || Error() != VideoError::None || !anyQueued_) return false;
  return Queue({EncodeMuxWriter::ItemKind::Repeat, 0, nullptr, 0, nullptr});
}

void AviWriter::Flush() {
  if (finished_ || Error() != VideoError::None) return;
  Queue({EncodeMuxWriter::ItemKind::Flush, 0, nullptr, 0, nullptr});
}

void AviWriter::Handle(EncodeMuxWriter::Item& item, EncodeMuxWriter& writer) {
  if (writer.Failed()) return;  // frames after a failure are dropped
  switch (item.kind) {
    case EncodeMuxWriter::ItemKind::Frame: {
      if (!item.frame) return;
      const auto format = static_cast<AVPixelFormat>(item.frame->format);
      if (format == AV_PIX_FMT_BGR24 || format == AV_PIX_FMT_GRAY8) return EncodeImage(*item.frame, writer);
      item.frame->pts = framesWritten_;
      item.frame->quality = colourQuality_;
      if (writer.SendFrame(0, *item.frame)) ++framesWritten_;
      break;
    }
    case EncodeMuxWriter::ItemKind::Repeat:
      // Every MJPEG packet is a whole picture, so a copy is a valid frame.
      if (writer.RepeatLast(0, framesWritten_)) ++framesWritten_;
      break;
    case EncodeMuxWriter::ItemKind::Flush: writer.FlushToSink(); break;
    case EncodeMuxWriter::ItemKind::Encoded:
      if (!item.packet) return;
      item.packet->pts = item.packet->dts = framesWritten_;
      if (writer.SendPacket(0, *item.packet)) ++framesWritten_;
      break;
  }
}

void AviWriter::EncodeImage(const AVFrame& image, EncodeMuxWriter& writer) {
  const bool grey = image.format == AV_PIX_FMT_GRAY8;
  SwsPtr& scaler = grey ? fromGrey_ : fromBgr_;
  if (!scaler) scaler = MakeScaler(width_, height_, grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24);
  if (!yuv_) {
    yuv_.reset(av_frame_alloc());
    if (yuv_) {
      yuv_->format = AV_PIX_FMT_YUV420P;
      yuv_->width = width_;
      yuv_->height = height_;
      yuv_->color_range = AVCOL_RANGE_JPEG;
      if (av_frame_get_buffer(yuv_.get(), 0) < 0) yuv_.reset();
    }
  }
  if (!scaler || !yuv_ || av_frame_make_writable(yuv_.get()) < 0)
    return writer.Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)});
  if (sws_scale(scaler.get(), image.data, image.linesize, 0, height_, yuv_->data, yuv_->linesize) != height_)
    return writer.Fail({VideoError::EncoderFailed, AVERROR(EINVAL)});
  yuv_->pts = framesWritten_;
  yuv_->quality = grey ? FF_QP2LAMBDA * kGreyQuantiser : colourQuality_;
  if (writer.SendFrame(0, *yuv_)) ++framesWritten_;
}

bool AviWriter::Finish() {
  if (finished_) return !Failure().Failed();
  finished_ = true;
  if (writer_) {
    // Everything queued is written; the trailer (index, frame count) is
    // written, or after a failure the header patched to the whole frames.
    finishFailure_ = writer_->Finish();
    writer_.reset();
  }
  lastImage_.reset();
  lastPixels_ = cv::Mat();
  return !finishFailure_.Failed();
}

}  // namespace video::media
