#include "capture/recording_writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QDebug>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/file_sink.h"
#include "media/frame_convert.h"
#include "media/write_failure.h"

namespace video::engine::capture {
namespace {

// Enough for a few seconds of stalls at usual rates; beyond it frames are
// dropped at capture rather than piling up in memory (a second of 1080p
// YUYV is 100 MB).
constexpr std::size_t kMaxQueuedItems = 256;
constexpr std::int64_t kMaxQueuedBytes = 256LL << 20;
// How often the header is brought up to date while recording; a killed
// recorder loses at most this much of the file's stated length.
constexpr std::int64_t kRefreshIntervalUs = 500'000;
// Audio and video come from one clock; a short interleaving window keeps
// the muxer from holding packets back past the next flush.
constexpr std::int64_t kMaxInterleaveDeltaUs = 500'000;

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

// JPEG-range YUV (the yuvj formats), grey and RGB: every level 0 .. 255 is
// a picture level.
bool IsFullRange(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return false;
  return media::PlainFormat(format) != format || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->nb_components <= 2;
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

RecordingWriter::RecordingWriter(const RecordingPlan& plan)
    : plan_(plan),
      withAudio_(plan.withAudio),
      timeline_(plan.framesPerSecond > 0 ? plan.framesPerSecond : 25,
                plan.withAudio ? plan.sampleRate : 1) {}

std::unique_ptr<RecordingWriter> RecordingWriter::Create(const RecordingPlan& plan,
                                                         VideoError* error, QString* detail) {
  std::unique_ptr<RecordingWriter> writer(new RecordingWriter(plan));
  media::EncodeMuxWriter::Plan out;
  out.path = QFile::encodeName(plan.fileName).toStdString();
  out.container = plan.container;
  *error = writer->OpenEncoders(&out.encoders, detail);
  if (*error == VideoError::None) {
    out.sink = plan.sink;
    if (!out.sink) {
      int status = 0;
      out.sink = FileSink::Create(plan.fileName, &status);
      if (!out.sink) {
        *error = media::WriteFailureOf(status).code;
        *detail = status == AVERROR(EINVAL)
                      ? QString("not a regular file (a FIFO or a device); a recording goes into a file")
                      : QString("cannot create the file: %1").arg(video::media::AvErrorText(status).c_str());
      }
    }
  }
  if (*error != VideoError::None) {
    qWarning().noquote() << "recording:" << plan.fileName << *detail;
    if (plan.sink) plan.sink->Discard();
    return nullptr;
  }
  out.maxItems = kMaxQueuedItems;
  out.maxBytes = kMaxQueuedBytes;
  out.maxInterleaveDeltaUs = kMaxInterleaveDeltaUs;
  // A recorder may be killed at any size.
  out.indexWhileWriting = true;
  RecordingWriter* self = writer.get();
  out.handler = [self](media::EncodeMuxWriter::Item& item, media::EncodeMuxWriter& w) { self->Handle(item, w); };
  out.onFailure = [self](const media::WriteFailure& failure) {
    self->error_.store(failure.code);
    qWarning().noquote() << "recording:" << self->plan_.fileName << "failed with code"
                         << static_cast<int>(failure.code) << failure.Text().c_str();
    if (self->plan_.onFailure) self->plan_.onFailure(failure.code);
  };
  media::EncodeMuxWriter::OpenResult opened = media::EncodeMuxWriter::Open(std::move(out));
  if (!opened.writer) {
    *error = opened.failure.code;
    *detail = QString::fromStdString(opened.detail);
    qWarning().noquote() << "recording:" << *detail;
    return nullptr;
  }
  writer->writer_ = std::move(opened.writer);
  return writer;
}

RecordingWriter::~RecordingWriter() { Finish(); }

VideoError RecordingWriter::OpenEncoders(std::vector<media::AvCodecContextPtr>* encoders, QString* detail) {
  const AVCodec* codec = FindEncoder(plan_.compression.codec);
  if (!codec) {
    *detail = QString("no encoder for %1").arg(CodecName(plan_.compression.codec));
    return VideoError::EncoderFailed;
  }
  video::media::AvCodecContextPtr video(avcodec_alloc_context3(codec));
  if (!video) return VideoError::OutOfMemory;
  AVCodecContext* v = video.get();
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
  // Matroska and MP4 keep the codec's headers once, in the file's header.
  if (plan_.container != media::Container::Avi) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  v->gop_size = fps;
  v->max_b_frames = 0;
  // Large pictures need more than one core to keep up; FFmpeg picks the
  // count (the default is one thread).
  v->thread_count = 0;
  AVDictionary* options = nullptr;
  const int quality = plan_.compression.quality;
  // The lossy codecs hold the range their codec is read with: JPEG is full
  // range (every decoder reads an MJPEG AVI so), the others limited,
  // whatever the source. The lossless ones keep the source's levels.
  v->color_range = AVCOL_RANGE_MPEG;
  switch (plan_.compression.codec) {
    case VideoCodec::Mjpeg:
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
      // A full-range source keeps its levels: squeezing them into the
      // limited range would lose a sixth of them.
      if (IsFullRange(source)) v->color_range = AVCOL_RANGE_JPEG;
      break;
    }
  }
  int status = avcodec_open2(v, codec, &options);
  av_dict_free(&options);
  if (status < 0) {
    *detail = QString("cannot open the %1 encoder: %2")
                  .arg(CodecName(plan_.compression.codec), video::media::AvErrorText(status).c_str());
    return VideoError::EncoderFailed;
  }
  encoders->push_back(std::move(video));

  if (withAudio_ && plan_.container == media::Container::Mp4) {
    *detail = "an MP4 file cannot hold the recorded sound (PCM); record sound into AVI or MKV";
    return VideoError::EncoderFailed;
  }
  if (withAudio_) {
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    video::media::AvCodecContextPtr audio(avcodec_alloc_context3(pcm));
    if (!audio) return VideoError::OutOfMemory;
    AVCodecContext* a = audio.get();
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    a->sample_rate = plan_.sampleRate;
    av_channel_layout_default(&a->ch_layout, plan_.channels);
    a->time_base = AVRational{1, plan_.sampleRate};
    if ((status = avcodec_open2(a, pcm, nullptr)) < 0) {
      *detail = QString("cannot open the PCM encoder: %1").arg(video::media::AvErrorText(status).c_str());
      return VideoError::EncoderFailed;
    }
    encoders->push_back(std::move(audio));
  }
  return VideoError::None;
}

void RecordingWriter::Push(FrameKind kind, video::media::AvFramePtr frame, std::int64_t captureUs,
                           WhenFull whenFull) {
  if (!frame || (kind == FrameKind::Audio && !withAudio_)) return;
  media::EncodeMuxWriter::Item item{media::EncodeMuxWriter::ItemKind::Frame, kind == FrameKind::Video ? 0 : 1,
                                    std::move(frame), captureUs, nullptr};
  // A finished writer refuses the item without counting it.
  if (writer_->Push(std::move(item), whenFull) == media::EncodeMuxWriter::Pushed::Dropped &&
      kind == FrameKind::Video)
    videoFramesDropped_.fetch_add(1);
}

void RecordingWriter::Handle(media::EncodeMuxWriter::Item& item, media::EncodeMuxWriter& writer) {
  const bool video = item.stream == 0;
  if (writer.Failed()) {
    if (video) videoFramesDropped_.fetch_add(1);
    return;
  }
  if (headerBytes_ < 0) headerBytes_ = writer.FileBytes();
  if (video) {
    WriteVideo(item, writer);
    if (!firstPictureOnDisk_) SettleFirstPicture(writer);
  } else {
    WriteAudio(item, writer);
  }
  RefreshIfDue(item.stampUs, writer);
}

void RecordingWriter::WriteVideo(media::EncodeMuxWriter::Item& item, media::EncodeMuxWriter& writer) {
  const std::optional<std::int64_t> pts = timeline_.VideoPts(item.stampUs);
  if (!pts) {
    videoFramesDropped_.fetch_add(1);  // a second picture for one frame period
    return;
  }
  // The writer converts the picture to the encoder's format and range.
  item.frame->pts = *pts;
  if (writer.SendFrame(0, *item.frame)) {
    videoFramesWritten_.fetch_add(1);
    elapsedUs_.store(timeline_.VideoEndUs());
  } else {
    videoFramesDropped_.fetch_add(1);  // the write that failed
  }
}

void RecordingWriter::WriteAudio(media::EncodeMuxWriter::Item& item, media::EncodeMuxWriter& writer) {
  if (!timeline_.Started()) return;  // audio starts with the first picture
  AVFrame* source = item.frame.get();
  const AVCodecContext& a = writer.Encoder(1);
  if (!resampler_) {
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&a.ch_layout), a.sample_fmt, a.sample_rate, &source->ch_layout,
                            static_cast<AVSampleFormat>(source->format), source->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(raw) < 0) {
      swr_free(&raw);
      return writer.Fail({VideoError::AudioFailed, 0});
    }
    resampler_.reset(raw);
  }
  // Converted to the file's packed samples, then placed on the time line.
  const int wanted = swr_get_out_samples(resampler_.get(), source->nb_samples);
  if (wanted <= 0) return;
  const int bytesPerSample = av_get_bytes_per_sample(a.sample_fmt) * a.ch_layout.nb_channels;
  std::vector<std::uint8_t> converted(static_cast<std::size_t>(wanted) * bytesPerSample);
  std::uint8_t* planes[1] = {converted.data()};
  const int count = swr_convert(resampler_.get(), planes, wanted,
                                const_cast<const std::uint8_t**>(source->extended_data),
                                source->nb_samples);
  if (count <= 0) return;
  const RecordingTimeline::AudioPlacement place = timeline_.PlaceAudio(item.stampUs, count);
  const std::int64_t kept = count - place.skipSamples;
  const std::int64_t total = place.silenceSamples + kept;
  if (total <= 0) return;
  // Silence is sent in pieces so that a long gap does not need one huge frame.
  std::int64_t pts = place.pts;
  std::int64_t silence = place.silenceSamples;
  const std::uint8_t* samples = converted.data() + place.skipSamples * bytesPerSample;
  std::int64_t left = kept;
  while (silence > 0 || left > 0) {
    video::media::AvFramePtr out = video::media::MakeAvFrame();
    if (!out) return writer.Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)});
    out->format = a.sample_fmt;
    if (av_channel_layout_copy(&out->ch_layout, &a.ch_layout) < 0)
      return writer.Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)});
    out->sample_rate = a.sample_rate;
    const bool quiet = silence > 0;
    out->nb_samples = static_cast<int>(std::min<std::int64_t>(quiet ? silence : left, a.sample_rate));
    if (av_frame_get_buffer(out.get(), 0) < 0) return writer.Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)});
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
    if (!writer.SendFrame(1, *out)) return;
  }
}

void RecordingWriter::RefreshIfDue(std::int64_t sourceUs, media::EncodeMuxWriter& writer) {
  if (writer.Failed()) return;
  if (lastRefreshUs_ == 0) lastRefreshUs_ = sourceUs;
  if (sourceUs - lastRefreshUs_ < kRefreshIntervalUs && sourceUs >= lastRefreshUs_) return;
  lastRefreshUs_ = sourceUs;
  if (writer.RefreshLengths() && plan_.onRefreshed) plan_.onRefreshed(writer.PicturesOnDisk());
}

void RecordingWriter::SettleFirstPicture(media::EncodeMuxWriter& writer) {
  if (videoFramesWritten_.load() == 0 || !writer.RefreshLengths()) return;
  // An encoder with a delay (H.264's look-ahead) may still hold the picture.
  if (writer.FileBytes() <= headerBytes_) return;
  firstPictureOnDisk_ = true;
  if (plan_.onFirstPictureOnDisk) plan_.onFirstPictureOnDisk();
}

RecordingStats RecordingWriter::Stats() const {
  RecordingStats stats;
  stats.elapsedMs = elapsedUs_.load() / 1000;
  stats.bytes = writer_->FileBytes();
  stats.framesWritten = videoFramesWritten_.load();
  stats.framesDropped = videoFramesDropped_.load();
  return stats;
}

VideoError RecordingWriter::Finish() {
  std::lock_guard finishing(finishMutex_);
  if (!finished_ && writer_) {
    const media::WriteFailure failure = writer_->Finish();
    // The encoder and the muxer accepted pictures that a failure kept out
    // of the file: the counts are the file's, the rest is lost.
    const std::int64_t inFile = writer_->PicturesInFile();
    if (inFile >= 0 && inFile < videoFramesWritten_.load()) {
      videoFramesDropped_.fetch_add(videoFramesWritten_.load() - inFile);
      videoFramesWritten_.store(inFile);
    }
    VideoError expected = VideoError::None;
    // A failure while finishing is no event; it is Finish's result.
    if (error_.compare_exchange_strong(expected, failure.code) && failure.Failed())
      qWarning().noquote() << "recording:" << plan_.fileName << "cannot be finished:" << failure.Text().c_str();
    finished_ = true;
  }
  return error_.load();
}

}  // namespace video::engine::capture
