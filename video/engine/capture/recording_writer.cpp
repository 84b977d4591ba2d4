#include "video/engine/capture/recording_writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QDebug>
#include <chrono>

namespace video::engine::capture {
namespace {

// Enough for a few seconds of stalls at usual rates; beyond it frames are
// dropped at capture rather than piling up in memory (a second of 1080p
// YUYV is 100 MB).
constexpr std::size_t kMaxQueuedItems = 256;
constexpr std::int64_t kMaxQueuedBytes = 256LL << 20;

std::int64_t BytesOf(FrameKind kind, const AVFrame& frame) {
  const int bytes =
      kind == FrameKind::Video
          ? av_image_get_buffer_size(static_cast<AVPixelFormat>(frame.format), frame.width,
                                     frame.height, 1)
          : av_samples_get_buffer_size(nullptr, frame.ch_layout.nb_channels, frame.nb_samples,
                                       static_cast<AVSampleFormat>(frame.format), 1);
  return std::max(bytes, 0);
}
constexpr std::int64_t kFlushIntervalUs = 1'000'000;

VideoError WriteErrorCode(int averror) {
  if (averror == AVERROR(ENOSPC) || averror == AVERROR(EDQUOT) || averror == AVERROR(EFBIG))
    return VideoError::DiskFull;
  return VideoError::CannotWrite;
}

const AVCodec* FindEncoder(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Mjpeg: return avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    case VideoCodec::Mpeg4: return avcodec_find_encoder_by_name("mpeg4");
    case VideoCodec::H264: return avcodec_find_encoder_by_name("libx264");
    case VideoCodec::Ffv1: return avcodec_find_encoder(AV_CODEC_ID_FFV1);
    case VideoCodec::UtVideo: return avcodec_find_encoder(AV_CODEC_ID_UTVIDEO);
  }
  return nullptr;
}

}  // namespace

std::vector<VideoCodec> AvailableCodecs() {
  std::vector<VideoCodec> codecs;
  for (VideoCodec c : {VideoCodec::Mjpeg, VideoCodec::Mpeg4, VideoCodec::H264, VideoCodec::Ffv1,
                       VideoCodec::UtVideo})
    if (FindEncoder(c)) codecs.push_back(c);
  return codecs;
}

const char* CodecName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Mjpeg: return "mjpeg";
    case VideoCodec::Mpeg4: return "mpeg4";
    case VideoCodec::H264: return "h264";
    case VideoCodec::Ffv1: return "ffv1";
    case VideoCodec::UtVideo: return "utvideo";
  }
  return "";
}

void RecordingWriter::OutputDeleter::operator()(AVFormatContext* c) const {
  if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
  avformat_free_context(c);
}

RecordingWriter::RecordingWriter(const RecordingPlan& plan) : plan_(plan) {}

std::unique_ptr<RecordingWriter> RecordingWriter::Create(const RecordingPlan& plan,
                                                         VideoError* error, QString* detail) {
  std::unique_ptr<RecordingWriter> writer(new RecordingWriter(plan));
  *error = writer->OpenFile(detail);
  if (*error != VideoError::None) {
    qWarning().noquote() << "recording:" << plan.fileName << *detail;
    return nullptr;
  }
  writer->thread_ = std::thread([w = writer.get()] { w->Run(); });
  return writer;
}

RecordingWriter::~RecordingWriter() { Finish(); }

VideoError RecordingWriter::OpenFile(QString* detail) {
  const QByteArray path = plan_.fileName.toUtf8();
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "avi", path.constData()) < 0 || !raw) {
    *detail = "no AVI muxer";
    return VideoError::EncoderFailed;
  }
  output_.reset(raw);
  // Audio and video come from one clock; a short interleaving window keeps
  // the muxer from holding packets back past the next flush.
  output_->max_interleave_delta = 500'000;

  const AVCodec* codec = FindEncoder(plan_.compression.codec);
  if (!codec) {
    *detail = QString("no encoder for %1").arg(CodecName(plan_.compression.codec));
    return VideoError::EncoderFailed;
  }
  videoEncoder_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* v = videoEncoder_.get();
  const int fps = plan_.framesPerSecond > 0 ? plan_.framesPerSecond : 25;
  // 4:2:0 encoders want even sizes; a camera's odd column or row is cut.
  v->width = plan_.width & ~1;
  v->height = plan_.height & ~1;
  if (v->width < 2 || v->height < 2) {
    *detail = QString("no picture size (%1 x %2)").arg(plan_.width).arg(plan_.height);
    return VideoError::EncoderFailed;
  }
  v->time_base = AVRational{1, fps};
  v->framerate = AVRational{fps, 1};
  v->gop_size = fps;
  v->max_b_frames = 0;
  // Large pictures need more than one core to keep up; FFmpeg picks the
  // count (the default is one thread).
  v->thread_count = 0;
  AVDictionary* options = nullptr;
  const int quality = plan_.compression.quality;
  switch (plan_.compression.codec) {
    case VideoCodec::Mjpeg:
      // MJPEG refuses limited-range 4:2:0; the full-range format is its own.
      v->pix_fmt = AV_PIX_FMT_YUVJ420P;
      v->color_range = AVCOL_RANGE_JPEG;
      v->flags |= AV_CODEC_FLAG_QSCALE;
      v->global_quality = FF_QP2LAMBDA * std::clamp(quality, 2, 31);
      break;
    case VideoCodec::Mpeg4:
      v->pix_fmt = AV_PIX_FMT_YUV420P;
      v->flags |= AV_CODEC_FLAG_QSCALE;
      v->global_quality = FF_QP2LAMBDA * std::clamp(quality, 2, 31);
      break;
    case VideoCodec::H264:
      v->pix_fmt = AV_PIX_FMT_YUV420P;
      av_dict_set(&options, "preset", "veryfast", 0);
      av_dict_set_int(&options, "crf", std::clamp(quality, 0, 51), 0);
      av_dict_set_int(&options, "bf", 0, 0);
      break;
    case VideoCodec::Ffv1:
    case VideoCodec::UtVideo: {
      // Lossless: keep the source's own sampling where the codec has it.
      const AVPixelFormat source = av_get_pix_fmt(plan_.sourcePixelFormat.toUtf8().constData());
      v->pix_fmt = codec->pix_fmts && source != AV_PIX_FMT_NONE
                       ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 0, nullptr)
                       : AV_PIX_FMT_YUV420P;
      if (v->pix_fmt == AV_PIX_FMT_NONE) v->pix_fmt = AV_PIX_FMT_YUV420P;
      break;
    }
  }
  int status = avcodec_open2(v, codec, &options);
  av_dict_free(&options);
  if (status < 0) {
    *detail = QString("cannot open the %1 encoder: %2")
                  .arg(CodecName(plan_.compression.codec), AvErrorText(status).c_str());
    return VideoError::EncoderFailed;
  }
  videoStream_ = avformat_new_stream(output_.get(), nullptr);
  if (videoStream_ == nullptr) return VideoError::OutOfMemory;
  videoStream_->time_base = v->time_base;
  videoStream_->avg_frame_rate = v->framerate;
  if ((status = avcodec_parameters_from_context(videoStream_->codecpar, v)) < 0) {
    *detail = QString("cannot describe the video stream: %1").arg(AvErrorText(status).c_str());
    return VideoError::EncoderFailed;
  }

  if (plan_.withAudio) {
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    audioEncoder_.reset(avcodec_alloc_context3(pcm));
    if (!audioEncoder_) return VideoError::OutOfMemory;
    AVCodecContext* a = audioEncoder_.get();
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    a->sample_rate = plan_.sampleRate;
    av_channel_layout_default(&a->ch_layout, plan_.channels);
    a->time_base = AVRational{1, plan_.sampleRate};
    if ((status = avcodec_open2(a, pcm, nullptr)) < 0) {
      *detail = QString("cannot open the PCM encoder: %1").arg(AvErrorText(status).c_str());
      return VideoError::EncoderFailed;
    }
    audioStream_ = avformat_new_stream(output_.get(), nullptr);
    if (audioStream_ == nullptr) return VideoError::OutOfMemory;
    audioStream_->time_base = a->time_base;
    if ((status = avcodec_parameters_from_context(audioStream_->codecpar, a)) < 0) {
      *detail = QString("cannot describe the sound stream: %1").arg(AvErrorText(status).c_str());
      return VideoError::AudioFailed;
    }
  }

  if ((status = avio_open(&output_->pb, path.constData(), AVIO_FLAG_WRITE)) < 0) {
    *detail = QString("cannot create the file: %1").arg(AvErrorText(status).c_str());
    return WriteErrorCode(status);
  }
  if ((status = avformat_write_header(output_.get(), nullptr)) < 0) {
    *detail = QString("cannot write the header: %1").arg(AvErrorText(status).c_str());
    return WriteErrorCode(status);
  }
  avio_flush(output_->pb);
  if (output_->pb->error < 0) {
    *detail = QString("cannot write the header: %1").arg(AvErrorText(output_->pb->error).c_str());
    return WriteErrorCode(output_->pb->error);
  }
  packet_ = MakePacket();
  lastFlushUs_ = NowUs();
  return VideoError::None;
}

void RecordingWriter::Push(FrameKind kind, FramePtr frame, std::int64_t captureUs) {
  if (!frame || (kind == FrameKind::Audio && !audioEncoder_)) return;
  const std::int64_t bytes = BytesOf(kind, *frame);
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || error_.load() != VideoError::None || queue_.size() >= kMaxQueuedItems ||
        queuedBytes_ + bytes > kMaxQueuedBytes)
      return;
    queuedBytes_ += bytes;
    queue_.push_back(Item{kind, std::move(frame), captureUs, bytes});
  }
  wake_.notify_one();
}

void RecordingWriter::Run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(200),
                   [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stopping_) break;
      lock.unlock();
      FlushToDisk();
      continue;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= item.bytes;
    lock.unlock();
    if (error_.load() != VideoError::None) continue;
    if (item.kind == FrameKind::Video)
      WriteVideo(item);
    else
      WriteAudio(item);
    FlushToDisk();
  }
  Close();
}

void RecordingWriter::WriteVideo(Item& item) {
  if (firstVideoUs_ < 0) firstVideoUs_ = item.captureUs;
  const double elapsedSeconds = static_cast<double>(item.captureUs - firstVideoUs_) / 1e6;
  const std::int64_t pts = std::llround(elapsedSeconds * videoEncoder_->time_base.den /
                                        videoEncoder_->time_base.num);
  if (pts <= lastVideoPts_) return;  // two frames on one pts: keep the first
  lastVideoPts_ = pts;

  AVFrame* source = item.frame.get();
  AVCodecContext* v = videoEncoder_.get();
  // yuvj420p is yuv420p in full range; asking swscale for the latter with a
  // full-range output spares its warning about the deprecated format.
  const bool fullRange = v->pix_fmt == AV_PIX_FMT_YUVJ420P;
  SwsContext* previous = scaler_.get();
  scaler_.reset(sws_getCachedContext(scaler_.release(), source->width, source->height,
                                     static_cast<AVPixelFormat>(source->format), v->width,
                                     v->height, fullRange ? AV_PIX_FMT_YUV420P : v->pix_fmt,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler_) return FailWith(VideoError::EncoderFailed, 0);
  if (fullRange && scaler_.get() != previous) {
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(scaler_.get(), &inverse, &sourceRange, &table, &destinationRange,
                             &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(scaler_.get(), inverse, sourceRange, table, 1, brightness, contrast,
                             saturation);
  }
  if (!scaled_) {
    scaled_ = MakeFrame();
    scaled_->format = v->pix_fmt;
    scaled_->width = v->width;
    scaled_->height = v->height;
    if (av_frame_get_buffer(scaled_.get(), 0) < 0) return FailWith(VideoError::OutOfMemory, 0);
  }
  // The encoder may still hold the previous picture (frame threads).
  if (av_frame_make_writable(scaled_.get()) < 0) return FailWith(VideoError::OutOfMemory, 0);
  sws_scale(scaler_.get(), source->data, source->linesize, 0, source->height, scaled_->data,
            scaled_->linesize);
  scaled_->pts = pts;
  if (v->pix_fmt == AV_PIX_FMT_YUVJ420P) scaled_->color_range = AVCOL_RANGE_JPEG;
  if (avcodec_send_frame(v, scaled_.get()) < 0) return FailWith(VideoError::EncoderFailed, 0);
  if (Drain(v, videoStream_)) videoFramesWritten_.fetch_add(1);
}

void RecordingWriter::WriteAudio(Item& item) {
  if (firstVideoUs_ < 0) return;  // audio starts with the first picture
  AVFrame* source = item.frame.get();
  AVCodecContext* a = audioEncoder_.get();
  if (!resampler_) {
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &a->ch_layout, a->sample_fmt, a->sample_rate, &source->ch_layout,
                            static_cast<AVSampleFormat>(source->format), source->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(raw) < 0) {
      swr_free(&raw);
      return FailWith(VideoError::AudioFailed, 0);
    }
    resampler_.reset(raw);
  }
  FramePtr out = MakeFrame();
  out->format = a->sample_fmt;
  av_channel_layout_copy(&out->ch_layout, &a->ch_layout);
  out->sample_rate = a->sample_rate;
  out->nb_samples = swr_get_out_samples(resampler_.get(), source->nb_samples);
  if (out->nb_samples <= 0) return;
  if (av_frame_get_buffer(out.get(), 0) < 0) return FailWith(VideoError::OutOfMemory, 0);
  const int converted =
      swr_convert(resampler_.get(), out->data, out->nb_samples,
                  const_cast<const std::uint8_t**>(source->extended_data), source->nb_samples);
  if (converted <= 0) return;
  out->nb_samples = converted;
  out->pts = audioSamples_;
  audioSamples_ += converted;
  if (avcodec_send_frame(a, out.get()) < 0) return FailWith(VideoError::AudioFailed, 0);
  Drain(a, audioStream_);
}

bool RecordingWriter::Drain(AVCodecContext* encoder, AVStream* stream) {
  for (;;) {
    const int status = avcodec_receive_packet(encoder, packet_.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) {
      FailWith(VideoError::EncoderFailed, status);
      return false;
    }
    av_packet_rescale_ts(packet_.get(), encoder->time_base, stream->time_base);
    packet_->stream_index = stream->index;
    // The muxer takes the packet's reference, also on failure.
    const int written = av_interleaved_write_frame(output_.get(), packet_.get());
    if (written < 0 || output_->pb->error < 0) {
      FailWith(WriteErrorCode(written < 0 ? written : output_->pb->error), written);
      return false;
    }
  }
}

void RecordingWriter::FailWith(VideoError code, int averror) {
  VideoError expected = VideoError::None;
  if (error_.compare_exchange_strong(expected, code))
    qWarning().noquote() << "recording:" << plan_.fileName << "failed with code"
                         << static_cast<int>(code) << (averror ? AvErrorText(averror).c_str() : "");
}

void RecordingWriter::FlushToDisk() {
  const std::int64_t now = NowUs();
  if (now - lastFlushUs_ < kFlushIntervalUs || !output_ || !output_->pb) return;
  lastFlushUs_ = now;
  avio_flush(output_->pb);
  if (output_->pb->error < 0) FailWith(WriteErrorCode(output_->pb->error), output_->pb->error);
}

void RecordingWriter::Close() {
  // Even after a failure the trailer is tried: what was written stays
  // readable, and a full disk shows up here if nowhere else.
  if (error_.load() == VideoError::None) {
    if (avcodec_send_frame(videoEncoder_.get(), nullptr) >= 0) Drain(videoEncoder_.get(), videoStream_);
    if (audioEncoder_ && avcodec_send_frame(audioEncoder_.get(), nullptr) >= 0)
      Drain(audioEncoder_.get(), audioStream_);
  }
  const int trailer = av_write_trailer(output_.get());
  if (trailer < 0) FailWith(WriteErrorCode(trailer), trailer);
  avio_flush(output_->pb);
  if (output_->pb->error < 0) FailWith(WriteErrorCode(output_->pb->error), output_->pb->error);
  const int closed = avio_closep(&output_->pb);
  if (closed < 0) FailWith(WriteErrorCode(closed), closed);
  output_.reset();
}

VideoError RecordingWriter::Finish() {
  std::lock_guard finishing(finishMutex_);
  if (!finished_) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    finished_ = true;
  }
  return error_.load();
}

}  // namespace video::engine::capture
