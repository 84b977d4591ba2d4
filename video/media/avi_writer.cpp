#include "video/media/avi_writer.h"

#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstring>

namespace video::media {
namespace {

constexpr int kQuantiser = 2;
// Grey images are the editor's analysis views (edges, motion, thresholds):
// busy, high-contrast pictures that cost several times a camera frame at
// q 2. A coarser quantiser keeps them readable at a fraction of the size.
constexpr int kGreyQuantiser = 8;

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

VideoError ErrorOfWrite(int code) {
  return code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT) ? VideoError::DiskFull : VideoError::CannotWrite;
}

}  // namespace

AviWriter::OpenResult AviWriter::Open(const std::string& path, int width, int height, int framesPerSecond) {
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

  std::unique_ptr<AviWriter> writer(new AviWriter);
  writer->path_ = path;
  // Until the header is written there is nothing to finish: a failed open
  // just closes the file.
  writer->finished_ = true;
  AVFormatContext* raw = nullptr;
  int code = avformat_alloc_output_context2(&raw, nullptr, "avi", path.c_str());
  if (code < 0 || raw == nullptr) return fail(VideoError::EncoderFailed, "no AVI muxer");
  writer->muxer_.reset(raw);

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return fail(VideoError::EncoderFailed, "no MJPEG encoder");
  writer->encoder_.reset(avcodec_alloc_context3(codec));
  if (!writer->encoder_) return fail(VideoError::OutOfMemory, "no encoder context");
  AVCodecContext* c = writer->encoder_.get();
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
  code = avcodec_open2(c, codec, nullptr);
  if (code < 0) return fail(VideoError::EncoderFailed, "cannot open the encoder: " + AvErrorText(code));

  writer->stream_ = avformat_new_stream(raw, nullptr);
  if (writer->stream_ == nullptr) return fail(VideoError::OutOfMemory, "no stream");
  writer->stream_->time_base = c->time_base;
  writer->stream_->avg_frame_rate = c->framerate;
  code = avcodec_parameters_from_context(writer->stream_->codecpar, c);
  if (code < 0) return fail(VideoError::EncoderFailed, "cannot describe the stream: " + AvErrorText(code));

  code = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (code < 0) return fail(ErrorOfWrite(code), "cannot create: " + AvErrorText(code));
  code = avformat_write_header(raw, nullptr);
  if (code >= 0) {
    avio_flush(raw->pb);
    code = raw->pb->error;
  }
  if (code < 0) return fail(ErrorOfWrite(code), "cannot write: " + AvErrorText(code));

  writer->frame_.reset(av_frame_alloc());
  writer->packet_.reset(av_packet_alloc());
  if (!writer->frame_ || !writer->packet_) return fail(VideoError::OutOfMemory, "no frame");
  AVFrame* f = writer->frame_.get();
  f->format = c->pix_fmt;
  f->width = width;
  f->height = height;
  f->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(f, 0) < 0) return fail(VideoError::OutOfMemory, "no frame buffer");
  writer->finished_ = false;
  writer->worker_ = std::thread(&AviWriter::Run, writer.get());
  result.writer = std::move(writer);
  return result;
}

AviWriter::~AviWriter() { Finish(); }

bool AviWriter::Failed(int code) {
  VideoError expected = VideoError::None;
  error_.compare_exchange_strong(expected, ErrorOfWrite(code));
  return false;
}

void AviWriter::Queue(Job job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.size() < kMaxQueued; });
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

bool AviWriter::Write(const cv::Mat& image) {
  if (finished_ || error_ != VideoError::None || image.empty()) return false;
  if (image.type() != CV_8UC3 && image.type() != CV_8UC1) return false;
  const cv::Size size(encoder_->width, encoder_->height);
  if (!lastQueued_.empty() && image.size() == size && SamePixels(image, lastQueued_)) {
    Queue({Job::Kind::Repeat, {}});
    return true;
  }
  // A fresh buffer per frame: the worker may still be reading the last one.
  cv::Mat copy;
  if (image.size() != size) {
    cv::resize(image, copy, size, 0, 0, cv::INTER_AREA);
  } else {
    image.copyTo(copy);
  }
  lastQueued_ = copy;
  Queue({Job::Kind::Frame, std::move(copy)});
  return true;
}

void AviWriter::Flush() {
  if (finished_ || error_ != VideoError::None) return;
  Queue({Job::Kind::Flush, {}});
}

void AviWriter::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
      changed_.notify_all();
    }
    if (job.kind == Job::Kind::End) return;
    if (error_ != VideoError::None) continue;  // drop frames after a failure
    switch (job.kind) {
      case Job::Kind::Frame: EncodeImage(job.pixels); break;
      case Job::Kind::Repeat: RepeatLast(); break;
      case Job::Kind::Flush:
        avio_flush(muxer_->pb);
        if (muxer_->pb->error < 0) Failed(muxer_->pb->error);
        break;
      case Job::Kind::End: break;
    }
  }
}

bool AviWriter::EncodeImage(const cv::Mat& source) {
  AVCodecContext* c = encoder_.get();
  SwsPtr* scaler = &fromBgr_;
  AVPixelFormat from = AV_PIX_FMT_BGR24;
  if (source.type() == CV_8UC1) {
    scaler = &fromGrey_;
    from = AV_PIX_FMT_GRAY8;
  }
  if (!*scaler) *scaler = MakeScaler(c->width, c->height, from);
  if (!*scaler) return Failed(AVERROR(ENOMEM));
  AVFrame* f = frame_.get();
  if (av_frame_make_writable(f) < 0) return Failed(AVERROR(ENOMEM));
  const std::uint8_t* planes[4] = {source.data, nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(source.step), 0, 0, 0};
  if (sws_scale(scaler->get(), planes, strides, 0, c->height, f->data, f->linesize) != c->height)
    return Failed(AVERROR(EINVAL));
  f->pts = framesWritten_;
  f->quality = source.type() == CV_8UC1 ? FF_QP2LAMBDA * kGreyQuantiser : c->global_quality;
  lastPacket_.reset();
  if (!Encode(f)) return false;
  ++framesWritten_;
  return true;
}

bool AviWriter::RepeatLast() {
  if (!lastPacket_) return false;
  // Every MJPEG packet is a whole picture, so a copy is a valid frame.
  AvPacketPtr copy(av_packet_clone(lastPacket_.get()));
  if (!copy) return Failed(AVERROR(ENOMEM));
  copy->pts = copy->dts = av_rescale_q(framesWritten_, encoder_->time_base, stream_->time_base);
  if (!WritePacket(copy.get())) return false;
  ++framesWritten_;
  return true;
}

bool AviWriter::WritePacket(AVPacket* packet) {
  packet->stream_index = stream_->index;
  const int code = av_interleaved_write_frame(muxer_.get(), packet);
  if (code < 0) return Failed(code);
  // avio buffers writes; an error surfaces here before the next frame.
  if (muxer_->pb->error < 0) return Failed(muxer_->pb->error);
  return true;
}

bool AviWriter::Encode(AVFrame* frame) {
  int code = avcodec_send_frame(encoder_.get(), frame);
  if (code < 0 && code != AVERROR_EOF) {
    VideoError expected = VideoError::None;
    error_.compare_exchange_strong(expected, VideoError::EncoderFailed);
    return false;
  }
  for (;;) {
    code = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
    if (code < 0) {
      VideoError expected = VideoError::None;
      error_.compare_exchange_strong(expected, VideoError::EncoderFailed);
      return false;
    }
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
    if (frame != nullptr) lastPacket_.reset(av_packet_clone(packet_.get()));
    if (!WritePacket(packet_.get())) return false;
  }
  return true;
}

bool AviWriter::Finish() {
  if (finished_) return error_ == VideoError::None;
  finished_ = true;
  if (worker_.joinable()) {
    {
      // End goes in whatever the queue holds: everything before it is written.
      std::lock_guard lock(mutex_);
      jobs_.push_back({Job::Kind::End, {}});
      changed_.notify_all();
    }
    worker_.join();
  }
  // The trailer (index, frame count) is written even after a failed frame,
  // so what did reach the disk stays readable.
  if (error_ != VideoError::EncoderFailed) Encode(nullptr);
  const int code = av_write_trailer(muxer_.get());
  if (code < 0) Failed(code);
  if (muxer_->pb != nullptr) {
    avio_flush(muxer_->pb);
    if (muxer_->pb->error < 0) Failed(muxer_->pb->error);
    const int closed = avio_closep(&muxer_->pb);
    if (closed < 0) Failed(closed);
  }
  return error_ == VideoError::None;
}

}  // namespace video::media
