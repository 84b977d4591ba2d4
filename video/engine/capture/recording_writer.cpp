#include "video/engine/capture/recording_writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "video/engine/capture/file_sink.h"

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
// How often the header is brought up to date while recording; a killed
// recorder loses at most this much of the file's stated length.
constexpr std::int64_t kRefreshIntervalUs = 500'000;
constexpr int kIoBufferBytes = 64 << 10;
// The AVI header (hdrl and its padding) lies well within this.
constexpr std::size_t kHeaderCopyBytes = 64 << 10;
// The first RIFF's sizes are 32-bit and the muxer starts an AVIX segment at
// 1 GiB; beyond that only the counts are patched.
constexpr std::int64_t kFirstRiffLimit = 1LL << 30;

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
  p[2] = (v >> 16) & 0xff;
  p[3] = (v >> 24) & 0xff;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

VideoError WriteErrorCode(int averror) {
  if (averror == AVERROR(ENOSPC) || averror == AVERROR(EDQUOT) || averror == AVERROR(EFBIG))
    return VideoError::DiskFull;
  return VideoError::CannotWrite;
}

// Null when this FFmpeg build lacks the encoder. H.264 is looked up by name because a lookup by ID
// may give another encoder, and the preset and crf options set in OpenEncoders are libx264's.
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

// Asks the same lookup that OpenEncoders uses, so a codec listed here is one it will find. The
// list's order is fixed by the loop.
std::vector<VideoCodec> AvailableCodecs() {
  std::vector<VideoCodec> codecs;
  for (VideoCodec c : {VideoCodec::Mjpeg, VideoCodec::Mpeg4, VideoCodec::H264, VideoCodec::Ffv1,
                       VideoCodec::UtVideo})
    if (FindEncoder(c)) codecs.push_back(c);
  return codecs;
}

// Names the format, not the encoder: H264 gives "h264" although libx264 does the work.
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
  c->pb = nullptr;  // the writer's own AVIO context, freed by IoDeleter
  avformat_free_context(c);
}

void RecordingWriter::IoDeleter::operator()(AVIOContext* c) const {
  av_freep(&c->buffer);
  avio_context_free(&c);
}

RecordingWriter::RecordingWriter(const RecordingPlan& plan)
    : plan_(plan),
      timeline_(plan.framesPerSecond > 0 ? plan.framesPerSecond : 25,
                plan.withAudio ? plan.sampleRate : 1) {}

std::unique_ptr<RecordingWriter> RecordingWriter::Create(const RecordingPlan& plan,
                                                         VideoError* error, QString* detail) {
  std::unique_ptr<RecordingWriter> writer(new RecordingWriter(plan));
  *error = writer->OpenFile(detail);
  if (*error != VideoError::None) {
    qWarning().noquote() << "recording:" << plan.fileName << *detail;
    writer->output_.reset();
    writer->io_.reset();
    if (writer->sink_) writer->sink_->Discard();
    return nullptr;
  }
  writer->thread_ = std::thread([w = writer.get()] { w->Run(); });
  return writer;
}

// Does nothing more after an explicit Finish, and copes with a writer whose Create failed before
// writer_ was set.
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
      // JPEG is full range, and every decoder reads an MJPEG AVI so.
      v->pix_fmt = AV_PIX_FMT_YUVJ420P;
      v->color_range = AVCOL_RANGE_JPEG;
      range_ = ColourRange::Full;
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
  if (range_ == ColourRange::Limited) v->color_range = AVCOL_RANGE_MPEG;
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

  sink_ = plan_.sink;
  if (!sink_) {
    sink_ = FileSink::Create(plan_.fileName, &status);
    if (!sink_) {
      *detail = QString("cannot create the file: %1").arg(AvErrorText(status).c_str());
      return WriteErrorCode(status);
    }
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  io_.reset(buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr,
                                        &RecordingWriter::WritePacket, &RecordingWriter::Seek)
                   : nullptr);
  if (!io_) {
    av_free(buffer);
    *detail = "no memory for the output buffer";
    return VideoError::OutOfMemory;
  }
  output_->pb = io_.get();
  output_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if ((status = avformat_write_header(output_.get(), nullptr)) < 0) {
    *detail = QString("cannot write the header: %1").arg(AvErrorText(status).c_str());
    return WriteErrorCode(status);
  }
  avio_flush(output_->pb);
  if (output_->pb->error < 0) {
    *detail = QString("cannot write the header: %1").arg(AvErrorText(output_->pb->error).c_str());
    return WriteErrorCode(output_->pb->error);
  }
  if (!FindHeaderFields()) {
    *detail = "the AVI header has no movi list";
    return VideoError::EncoderFailed;
  }
  chunks_.Start(fields_.moviList + 12);
  packet_ = MakePacket();
  return VideoError::None;
}

void RecordingWriter::Push(FrameKind kind, FramePtr frame, std::int64_t captureUs,
                           WhenFull whenFull) {
  if (!frame || (kind == FrameKind::Audio && !audioEncoder_)) return;
  const std::int64_t bytes = BytesOf(kind, *frame);
  {
    std::unique_lock lock(mutex_);
    if (whenFull == WhenFull::Wait)
      room_.wait(lock, [&] {
        return stopping_ || error_.load() != VideoError::None ||
               (queue_.size() < kMaxQueuedItems && queuedBytes_ + bytes <= kMaxQueuedBytes);
      });
    if (stopping_ || error_.load() != VideoError::None || queue_.size() >= kMaxQueuedItems ||
        queuedBytes_ + bytes > kMaxQueuedBytes) {
      if (kind == FrameKind::Video && !stopping_) videoFramesDropped_.fetch_add(1);
      return;
    }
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
      continue;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= item.bytes;
    lock.unlock();
    room_.notify_all();
    if (error_.load() != VideoError::None) {
      if (item.kind == FrameKind::Video) videoFramesDropped_.fetch_add(1);
      continue;
    }
    if (item.kind == FrameKind::Video)
      WriteVideo(item);
    else
      WriteAudio(item);
    RefreshIfDue(item.captureUs);
  }
  Close();
}

void RecordingWriter::WriteVideo(Item& item) {
  const std::optional<std::int64_t> pts = timeline_.VideoPts(item.captureUs);
  if (!pts) {
    videoFramesDropped_.fetch_add(1);  // a second picture for one frame period
    return;
  }
  AVFrame* source = item.frame.get();
  AVCodecContext* v = videoEncoder_.get();
  SwsContext* scaler = scaler_.For(*source, v->width, v->height, v->pix_fmt, range_);
  if (!scaler) return FailWith(VideoError::EncoderFailed, 0);
  if (!scaled_) {
    scaled_ = MakeFrame();
    scaled_->format = v->pix_fmt;
    scaled_->width = v->width;
    scaled_->height = v->height;
    if (av_frame_get_buffer(scaled_.get(), 0) < 0) return FailWith(VideoError::OutOfMemory, 0);
  }
  // The encoder may still hold the previous picture (frame threads).
  if (av_frame_make_writable(scaled_.get()) < 0) return FailWith(VideoError::OutOfMemory, 0);
  sws_scale(scaler, source->data, source->linesize, 0, source->height, scaled_->data,
            scaled_->linesize);
  scaled_->pts = *pts;
  scaled_->color_range = v->color_range;
  if (avcodec_send_frame(v, scaled_.get()) < 0) return FailWith(VideoError::EncoderFailed, 0);
  if (Drain(v, videoStream_)) {
    videoFramesWritten_.fetch_add(1);
    elapsedUs_.store(timeline_.VideoEndUs());
  }
}

void RecordingWriter::WriteAudio(Item& item) {
  if (!timeline_.Started()) return;  // audio starts with the first picture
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
  // Converted to the file's packed samples, then placed on the time line.
  const int wanted = swr_get_out_samples(resampler_.get(), source->nb_samples);
  if (wanted <= 0) return;
  const int bytesPerSample = av_get_bytes_per_sample(a->sample_fmt) * a->ch_layout.nb_channels;
  std::vector<std::uint8_t> converted(static_cast<std::size_t>(wanted) * bytesPerSample);
  std::uint8_t* planes[1] = {converted.data()};
  const int count = swr_convert(resampler_.get(), planes, wanted,
                                const_cast<const std::uint8_t**>(source->extended_data),
                                source->nb_samples);
  if (count <= 0) return;
  const RecordingTimeline::AudioPlacement place = timeline_.PlaceAudio(item.captureUs, count);
  const std::int64_t kept = count - place.skipSamples;
  const std::int64_t total = place.silenceSamples + kept;
  if (total <= 0) return;
  // Silence is sent in pieces so that a long gap does not need one huge frame.
  std::int64_t pts = place.pts;
  std::int64_t silence = place.silenceSamples;
  const std::uint8_t* samples = converted.data() + place.skipSamples * bytesPerSample;
  std::int64_t left = kept;
  while (silence > 0 || left > 0) {
    FramePtr out = MakeFrame();
    out->format = a->sample_fmt;
    av_channel_layout_copy(&out->ch_layout, &a->ch_layout);
    out->sample_rate = a->sample_rate;
    const bool quiet = silence > 0;
    out->nb_samples = static_cast<int>(std::min<std::int64_t>(quiet ? silence : left, a->sample_rate));
    if (av_frame_get_buffer(out.get(), 0) < 0) return FailWith(VideoError::OutOfMemory, 0);
    const std::size_t bytes = static_cast<std::size_t>(out->nb_samples) * bytesPerSample;
    if (quiet) {
      std::memset(out->data[0], 0, bytes);
      silence -= out->nb_samples;
    } else {
      std::memcpy(out->data[0], samples, bytes);
      samples += bytes;
      left -= out->nb_samples;
    }
    out->pts = pts;
    pts += out->nb_samples;
    if (avcodec_send_frame(a, out.get()) < 0) return FailWith(VideoError::AudioFailed, 0);
    if (!Drain(a, audioStream_)) return;
  }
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
  if (!error_.compare_exchange_strong(expected, code)) return;
  {
    std::lock_guard lock(mutex_);  // a waiting Push sees the failure
  }
  room_.notify_all();
  qWarning().noquote() << "recording:" << plan_.fileName << "failed with code"
                       << static_cast<int>(code) << (averror ? AvErrorText(averror).c_str() : "");
  if (!closing_ && plan_.onFailure) plan_.onFailure(code);
}

int RecordingWriter::WritePacket(void* opaque, std::uint8_t* data, int size) {
  auto* w = static_cast<RecordingWriter*>(opaque);
  const int status = w->sink_->WriteAt(w->position_, data, size);
  if (status < 0) return status;
  if (w->position_ < static_cast<std::int64_t>(kHeaderCopyBytes)) {
    const std::size_t end =
        std::min<std::size_t>(kHeaderCopyBytes, static_cast<std::size_t>(w->position_ + size));
    if (w->headerCopy_.size() < end) w->headerCopy_.resize(end);
    std::memcpy(w->headerCopy_.data() + w->position_, data, end - w->position_);
  }
  w->chunks_.Written(w->position_, data, size);
  w->position_ += size;
  if (w->position_ > w->fileBytes_.load()) w->fileBytes_.store(w->position_);
  return size;
}

std::int64_t RecordingWriter::Seek(void* opaque, std::int64_t offset, int whence) {
  auto* w = static_cast<RecordingWriter*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return w->fileBytes_.load();
    case SEEK_SET: w->position_ = offset; break;
    case SEEK_CUR: w->position_ += offset; break;
    case SEEK_END: w->position_ = w->fileBytes_.load() + offset; break;
    default: return AVERROR(EINVAL);
  }
  return w->position_;
}

// Walks the header the muxer wrote (RIFF AVI: LIST hdrl with avih and one
// LIST strl per stream, LIST odml with dmlh, then LIST movi) for the fields
// the trailer would fill in.
bool RecordingWriter::FindHeaderFields() {
  const std::vector<std::uint8_t>& h = headerCopy_;
  std::int64_t at = 12;  // after "RIFF size AVI "
  while (at + 8 <= static_cast<std::int64_t>(h.size())) {
    const std::uint8_t* tag = h.data() + at;
    const std::uint32_t size = Le32(tag + 4);
    if (std::memcmp(tag, "LIST", 4) == 0 && at + 12 <= static_cast<std::int64_t>(h.size())) {
      if (std::memcmp(tag + 8, "movi", 4) == 0) {
        fields_.moviList = at;
        return fields_.totalFrames >= 0;
      }
      at += 12;  // the lists of the header are entered
      continue;
    }
    const std::int64_t payload = at + 8;
    if (std::memcmp(tag, "avih", 4) == 0) fields_.totalFrames = payload + 16;
    if (std::memcmp(tag, "dmlh", 4) == 0) fields_.odmlFrames = payload;
    if (std::memcmp(tag, "strh", 4) == 0) fields_.streamLengths.push_back(payload + 32);
    at = payload + size + (size & 1);
  }
  return false;
}

void RecordingWriter::RefreshIfDue(std::int64_t sourceUs) {
  if (error_.load() != VideoError::None) return;
  if (lastRefreshUs_ == 0) lastRefreshUs_ = sourceUs;
  if (sourceUs - lastRefreshUs_ < kRefreshIntervalUs && sourceUs >= lastRefreshUs_) return;
  lastRefreshUs_ = sourceUs;
  avio_flush(output_->pb);
  if (output_->pb->error < 0) return FailWith(WriteErrorCode(output_->pb->error), output_->pb->error);
  PatchHeader(Refresh::WhileRecording);
}

void RecordingWriter::PatchHeader(Refresh mode) {
  const std::int64_t end = chunks_.WholeEnd();
  const std::int64_t frames = chunks_.VideoChunks();
  std::uint8_t value[4];
  const auto patch = [&](std::int64_t offset, std::int64_t number) {
    if (offset < 0) return;
    PutLe32(value, static_cast<std::uint32_t>(std::clamp<std::int64_t>(number, 0, 0xffffffffLL)));
    // In place: a full disk still takes it.
    sink_->WriteAt(offset, value, 4);
  };
  if (chunks_.InFirstRiff() && end < kFirstRiffLimit) {
    patch(4, end - 8);
    patch(fields_.moviList + 4, end - fields_.moviList - 8);
    patch(fields_.totalFrames, frames);
  }
  patch(fields_.odmlFrames, frames);
  if (!fields_.streamLengths.empty()) patch(fields_.streamLengths[0], frames);
  if (audioEncoder_ && fields_.streamLengths.size() > 1) {
    const int blockAlign = 2 * audioEncoder_->ch_layout.nb_channels;
    patch(fields_.streamLengths[1], chunks_.AudioBytes() / blockAlign);
  }
  // What a full disk tore off after the last whole chunk goes.
  if (mode == Refresh::AfterFailure && chunks_.InFirstRiff()) sink_->Truncate(end);
}

void RecordingWriter::Close() {
  closing_ = true;
  if (error_.load() == VideoError::None) {
    if (avcodec_send_frame(videoEncoder_.get(), nullptr) >= 0) Drain(videoEncoder_.get(), videoStream_);
    if (audioEncoder_ && avcodec_send_frame(audioEncoder_.get(), nullptr) >= 0)
      Drain(audioEncoder_.get(), audioStream_);
  }
  // After a failure the muxer cannot finish a file whose writes fail; the
  // header is patched in place instead, up to the last whole frame.
  if (error_.load() == VideoError::None) {
    const int trailer = av_write_trailer(output_.get());
    if (trailer < 0) FailWith(WriteErrorCode(trailer), trailer);
    avio_flush(output_->pb);
    if (output_->pb->error < 0) FailWith(WriteErrorCode(output_->pb->error), output_->pb->error);
  }
  if (error_.load() != VideoError::None) PatchHeader(Refresh::AfterFailure);
  output_.reset();
  io_.reset();
  sink_.reset();  // closes the file
}

RecordingStats RecordingWriter::Stats() const {
  RecordingStats stats;
  stats.elapsedMs = elapsedUs_.load() / 1000;
  stats.bytes = fileBytes_.load();
  stats.framesWritten = videoFramesWritten_.load();
  stats.framesDropped = videoFramesDropped_.load();
  return stats;
}

VideoError RecordingWriter::Finish() {
  std::lock_guard finishing(finishMutex_);
  if (!finished_) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
    finished_ = true;
  }
  return error_.load();
}

}  // namespace video::engine::capture
