#include "batch/clips/h264_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <limits>
#include <memory>

#include "media/av_owned.h"
#include "media/packet_muxer.h"
#include "batch/scan/media_reader.h"

namespace batch {

namespace {

using video::media::MuxFormat;
using video::media::PacketMuxer;

struct SwrDeleter {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct SwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Audio past the video's end that is still read for the clip's last samples.
constexpr double kAudioLagSeconds = 2.0;

class Encoder {
 public:
  Encoder(std::string* error, const std::atomic<bool>* cancel) : error_(error), cancel_(cancel) {}

  bool Run(const std::string& inputPath, const CopyRange& range, const std::string& outputPath,
           const std::string& containerName) {
    if (!OpenInput(inputPath) || !OpenOutput(outputPath, containerName)) return false;
    const AVStream* video = in_->streams[videoIndex_];
    clipStartSeconds_ = static_cast<double>(range.firstPts) * av_q2d(video->time_base);
    clipEndSeconds_ = range.endPts ? static_cast<double>(*range.endPts) * av_q2d(video->time_base)
                                   : std::numeric_limits<double>::infinity();
    firstPts_ = range.firstPts;
    endPts_ = range.endPts;
    frameLimit_ = range.frameCount;
    if (av_seek_frame(in_.get(), videoIndex_, range.firstPts, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(in_.get(), -1, 0, AVSEEK_FLAG_BACKWARD);  // from the start: slower, as exact
    video::media::AvPacketPtr packet(av_packet_alloc());
    video::media::AvFramePtr frame(av_frame_alloc());
    if (!packet || !frame) return Fail("out of memory");
    while (!(videoDone_ && (audioIndex_ < 0 || audioDone_))) {
      if (cancel_ && *cancel_) return Fail("stopped");
      const int read = av_read_frame(in_.get(), packet.get());
      if (read < 0) break;
      bool ok = true;
      if (packet->stream_index == videoIndex_ && !videoDone_) ok = DecodeVideo(packet.get(), frame.get());
      else if (packet->stream_index == audioIndex_ && !audioDone_) ok = DecodeAudio(packet.get(), frame.get());
      av_packet_unref(packet.get());
      if (!ok) return false;
    }
    if (!videoDone_ && !DecodeVideo(nullptr, frame.get())) return false;
    if (audioIndex_ >= 0 && !audioDone_ && !DecodeAudio(nullptr, frame.get())) return false;
    if (framesOut_ == 0) return Fail("no picture of the stretch could be decoded");
    if (!Flush(videoEncoder_.get(), videoOut_)) return false;
    if (audioEncoder_ && (!DrainFifo(true) || !Flush(audioEncoder_.get(), audioOut_))) return false;
    if (const int result = out_->Finish(); result < 0)
      return Fail("cannot finish the clip: " + video::media::AvErrorText(result));
    return true;
  }

 private:
  bool Fail(const std::string& why) {
    *error_ = why;
    return false;
  }

  bool OpenDecoder(const AVStream* stream, video::media::AvCodecContextPtr* context) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return false;
    context->reset(avcodec_alloc_context3(codec));
    if (!*context || avcodec_parameters_to_context(context->get(), stream->codecpar) < 0) return false;
    (*context)->pkt_timebase = stream->time_base;
    return avcodec_open2(context->get(), codec, nullptr) >= 0;
  }

  bool OpenInput(const std::string& path) {
    if (std::string refused = RefusedInput(path); !refused.empty()) return Fail(refused);
    AVFormatContext* raw = nullptr;
    if (const int result = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); result < 0)
      return Fail("cannot open: " + video::media::AvErrorText(result));
    in_.reset(raw);
    if (const int result = avformat_find_stream_info(raw, nullptr); result < 0)
      return Fail("cannot read the stream information: " + video::media::AvErrorText(result));
    videoIndex_ = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex_ < 0 || !OpenDecoder(raw->streams[videoIndex_], &videoDecoder_))
      return Fail("no video stream that can be decoded");
    const int audio = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
    // A sound that cannot be decoded leaves a clip without it, not no clip.
    if (audio >= 0 && raw->streams[audio]->codecpar->sample_rate > 0 && OpenDecoder(raw->streams[audio], &audioDecoder_))
      audioIndex_ = audio;
    return true;
  }

  bool OpenOutput(const std::string& outputPath, const std::string& containerName) {
    int result = 0;
    out_ = PacketMuxer::Create(MuxFormat::Clip(containerName), &result);
    if (!out_) return Fail("no container for " + containerName + ": " + video::media::AvErrorText(result));
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) return Fail("this FFmpeg has no H.264 encoder (libx264)");
    videoEncoder_.reset(avcodec_alloc_context3(h264));
    const AVStream* source = in_->streams[videoIndex_];
    const AVCodecContext* decoder = videoDecoder_.get();
    AVCodecContext* enc = videoEncoder_.get();
    // Even sizes: 4:2:0 needs them, and browsers refuse odd ones.
    enc->width = decoder->width & ~1;
    enc->height = decoder->height & ~1;
    if (enc->width <= 0 || enc->height <= 0) return Fail("the video has no picture size");
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = decoder->sample_aspect_ratio;
    // The source's own time base: every frame keeps its own time, so a
    // 15 fps camera's clip plays at 15 fps and a variable rate stays so.
    enc->time_base = source->time_base;
    const AVRational rate = av_guess_frame_rate(in_.get(), const_cast<AVStream*>(source), nullptr);
    if (rate.num > 0 && rate.den > 0) enc->framerate = rate;
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    enc->gop_size = std::max(1, static_cast<int>(std::lround(2.0 * fps)));
    enc->thread_count = 0;
    if (out_->WantsGlobalHeader()) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "crf", "23", 0);
    av_dict_set(&options, "profile", "high", 0);
    result = avcodec_open2(enc, h264, &options);
    av_dict_free(&options);
    if (result < 0) return Fail("cannot start the H.264 encoder: " + video::media::AvErrorText(result));
    if (!AddEncodedStream(*enc, &videoOut_)) return false;
    if (audioIndex_ >= 0 && !OpenAudioEncoder()) return false;
    PacketMuxer::Step step = PacketMuxer::Step::CreateFile;
    if ((result = out_->Begin(outputPath, nullptr, &step)) < 0) {
      if (step == PacketMuxer::Step::CreateFile)
        return Fail("cannot create " + outputPath + ": " + video::media::AvErrorText(result));
      if (step == PacketMuxer::Step::OutputBuffer) return Fail("out of memory");
      return Fail("cannot write the clip's header: " + video::media::AvErrorText(result));
    }
    return true;
  }

  // The clip's stream for an opened encoder; *index is its place.
  bool AddEncodedStream(const AVCodecContext& encoder, int* index) {
    *index = out_->AddEncoderStream(encoder);
    if (*index < 0) return Fail("out of memory");
    return true;
  }

  bool OpenAudioEncoder() {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) return Fail("this FFmpeg has no AAC encoder");
    audioEncoder_.reset(avcodec_alloc_context3(aac));
    AVCodecContext* enc = audioEncoder_.get();
    const AVCodecContext* dec = audioDecoder_.get();
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = dec->sample_rate;
    // At most two channels: what a browser's AAC decoder surely plays.
    if (dec->ch_layout.nb_channels >= 2) av_channel_layout_default(&enc->ch_layout, 2);
    else av_channel_layout_default(&enc->ch_layout, 1);
    enc->bit_rate = enc->ch_layout.nb_channels * 64000;
    enc->time_base = AVRational{1, enc->sample_rate};
    if (out_->WantsGlobalHeader()) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int result = avcodec_open2(enc, aac, nullptr); result < 0)
      return Fail("cannot start the AAC encoder: " + video::media::AvErrorText(result));
    if (!AddEncodedStream(*enc, &audioOut_)) return false;
    AVChannelLayout inLayout;
    if (dec->ch_layout.nb_channels > 0) av_channel_layout_copy(&inLayout, &dec->ch_layout);
    else av_channel_layout_default(&inLayout, 1);
    SwrContext* swr = nullptr;
    const int made = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
                                         dec->sample_fmt, dec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    resampler_.reset(swr);
    if (made < 0 || swr_init(swr) < 0) return Fail("cannot convert the audio for AAC");
    fifo_.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096));
    if (!fifo_) return Fail("out of memory");
    return true;
  }

  bool Write(AVPacket* packet, const AVCodecContext* encoder, int stream) {
    av_packet_rescale_ts(packet, encoder->time_base, out_->TimeBase(stream));
    packet->stream_index = stream;
    if (const int result = out_->Write(*packet); result < 0)
      return Fail("cannot write the clip: " + video::media::AvErrorText(result));
    return true;
  }

  // Sends frame (null: the end) and writes every packet that comes out.
  bool Encode(AVCodecContext* encoder, int stream, const AVFrame* frame) {
    if (const int result = avcodec_send_frame(encoder, frame); result < 0 && result != AVERROR_EOF)
      return Fail("the encoder refused a frame: " + video::media::AvErrorText(result));
    video::media::AvPacketPtr packet(av_packet_alloc());
    while (true) {
      const int result = avcodec_receive_packet(encoder, packet.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return Fail("the encoder failed: " + video::media::AvErrorText(result));
      if (!Write(packet.get(), encoder, stream)) return false;
    }
  }
  bool Flush(AVCodecContext* encoder, int stream) { return Encode(encoder, stream, nullptr); }

  bool DecodeVideo(const AVPacket* packet, AVFrame* frame) {
    // A packet the decoder refuses is a lost picture, not the end.
    avcodec_send_packet(videoDecoder_.get(), packet);
    while (!videoDone_) {
      const int result = avcodec_receive_frame(videoDecoder_.get(), frame);
      if (result == AVERROR(EAGAIN)) return true;
      if (result < 0) {
        if (packet == nullptr) videoDone_ = true;
        return true;
      }
      const std::int64_t pts = frame->best_effort_timestamp;
      bool ok = true;
      if (pts != AV_NOPTS_VALUE && pts >= firstPts_) {
        if ((endPts_ && pts >= *endPts_) || (frameLimit_ > 0 && framesOut_ >= frameLimit_) ||
            (lastPts_ != AV_NOPTS_VALUE && pts < lastPts_)) {
          videoDone_ = true;  // the stretch is over, or its times stepped back: other moments
        } else if (lastPts_ == AV_NOPTS_VALUE || pts > lastPts_) {
          ok = EncodePicture(*frame, pts - firstPts_);
          lastPts_ = pts;
        }
      }
      av_frame_unref(frame);
      if (!ok) return false;
    }
    return true;
  }

  bool EncodePicture(const AVFrame& decoded, std::int64_t pts) {
    AVCodecContext* enc = videoEncoder_.get();
    if (!picture_) {
      picture_.reset(av_frame_alloc());
      picture_->format = enc->pix_fmt;
      picture_->width = enc->width;
      picture_->height = enc->height;
      if (av_frame_get_buffer(picture_.get(), 0) < 0) return Fail("out of memory");
    }
    if (av_frame_make_writable(picture_.get()) < 0) return Fail("out of memory");
    scaler_.reset(sws_getCachedContext(scaler_.release(), decoded.width, decoded.height,
                                       static_cast<AVPixelFormat>(decoded.format), enc->width, enc->height,
                                       enc->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return Fail("cannot convert a picture for H.264");
    sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, decoded.height, picture_->data, picture_->linesize);
    picture_->pts = pts;
    ++framesOut_;
    return Encode(enc, videoOut_, picture_.get());
  }

  bool DecodeAudio(const AVPacket* packet, AVFrame* frame) {
    avcodec_send_packet(audioDecoder_.get(), packet);
    const AVRational timeBase = in_->streams[audioIndex_]->time_base;
    while (!audioDone_) {
      const int result = avcodec_receive_frame(audioDecoder_.get(), frame);
      if (result == AVERROR(EAGAIN)) return true;
      if (result < 0) {
        if (packet == nullptr) audioDone_ = true;
        return true;
      }
      bool ok = true;
      const std::int64_t pts = frame->best_effort_timestamp;
      const double rate = frame->sample_rate > 0 ? frame->sample_rate : audioDecoder_->sample_rate;
      // A frame without a time follows the one before.
      const double start = pts != AV_NOPTS_VALUE ? static_cast<double>(pts) * av_q2d(timeBase) : nextAudioSeconds_;
      nextAudioSeconds_ = start + frame->nb_samples / rate;
      const double clipEnd = std::isfinite(clipEndSeconds_) ? clipEndSeconds_ : std::numeric_limits<double>::max();
      if (start >= clipEnd) {
        audioDone_ = true;
      } else if (videoDone_ && start > clipEnd + kAudioLagSeconds) {
        audioDone_ = true;
      } else if (nextAudioSeconds_ > clipStartSeconds_) {
        const int skip = std::max(0, static_cast<int>(std::lround((clipStartSeconds_ - start) * rate)));
        const int keepUntil = std::isfinite(clipEndSeconds_)
                                  ? std::min(frame->nb_samples, static_cast<int>(std::lround((clipEnd - start) * rate)))
                                  : frame->nb_samples;
        if (keepUntil > skip) ok = Resample(*frame, skip, keepUntil - skip);
      }
      av_frame_unref(frame);
      if (!ok) return false;
    }
    return true;
  }

  bool Resample(const AVFrame& frame, int skipSamples, int samples) {
    const int channels = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : 1;
    const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format));
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format));
    const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
    for (int c = 0; c < (planar ? channels : 1) && c < AV_NUM_DATA_POINTERS; ++c)
      in[c] = frame.extended_data[c] + static_cast<std::size_t>(skipSamples) * bytesPerSample * (planar ? 1 : channels);
    const int room = swr_get_out_samples(resampler_.get(), samples);
    if (room < 0) return Fail("cannot convert the audio");
    uint8_t** converted = nullptr;
    if (av_samples_alloc_array_and_samples(&converted, nullptr, audioEncoder_->ch_layout.nb_channels, room,
                                           audioEncoder_->sample_fmt, 0) < 0)
      return Fail("out of memory");
    const int made = swr_convert(resampler_.get(), converted, room, in, samples);
    bool ok = made >= 0;
    if (ok && made > 0) ok = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted), made) == made;
    av_freep(&converted[0]);
    av_freep(&converted);
    if (!ok) return Fail("cannot convert the audio");
    return DrainFifo(false);
  }

  // Encodes whole AAC frames from the fifo; at the end, the rest too.
  bool DrainFifo(bool end) {
    AVCodecContext* enc = audioEncoder_.get();
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    while (av_audio_fifo_size(fifo_.get()) >= frameSize || (end && av_audio_fifo_size(fifo_.get()) > 0)) {
      const int samples = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
      video::media::AvFramePtr chunk(av_frame_alloc());
      chunk->nb_samples = samples;
      chunk->format = enc->sample_fmt;
      chunk->sample_rate = enc->sample_rate;
      av_channel_layout_copy(&chunk->ch_layout, &enc->ch_layout);
      if (av_frame_get_buffer(chunk.get(), 0) < 0) return Fail("out of memory");
      av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(chunk->data), samples);
      chunk->pts = audioSamples_;
      audioSamples_ += samples;
      if (!Encode(enc, audioOut_, chunk.get())) return false;
    }
    return true;
  }

  std::string* error_;
  const std::atomic<bool>* cancel_;
  video::media::AvInputPtr in_;
  std::unique_ptr<PacketMuxer> out_;
  int videoIndex_ = -1, audioIndex_ = -1;
  video::media::AvCodecContextPtr videoDecoder_, audioDecoder_, videoEncoder_, audioEncoder_;
  int videoOut_ = -1;  // the clip's streams
  int audioOut_ = -1;
  std::unique_ptr<SwrContext, SwrDeleter> resampler_;
  std::unique_ptr<SwsContext, SwsDeleter> scaler_;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo_;
  video::media::AvFramePtr picture_;
  std::int64_t firstPts_ = 0;
  std::optional<std::int64_t> endPts_;
  std::int64_t frameLimit_ = 0, framesOut_ = 0, lastPts_ = AV_NOPTS_VALUE, audioSamples_ = 0;
  double clipStartSeconds_ = 0, clipEndSeconds_ = 0, nextAudioSeconds_ = 0;
  bool videoDone_ = false, audioDone_ = false;
};

}  // namespace

bool EncodeStretch(const std::string& inputPath, const CopyRange& range, const std::string& outputPath,
                   const std::string& containerName, std::string* error, const std::atomic<bool>* cancel) {
  Encoder encoder(error, cancel);
  return encoder.Run(inputPath, range, outputPath, containerName);
}

}  // namespace batch
