#include "tests/support/synthetic_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

// Kept independent of the engine on purpose: these files and read-backs are
// the reference the engine is checked against.

namespace test {
namespace {

// avformat_free_context does not close the output file, so that is done first. Formats flagged
// AVFMT_NOFILE manage their own output and are left alone, matching the test in StartFile.
struct OutputContextDeleter {
  void operator()(AVFormatContext* context) const {
    if (context == nullptr) return;
    if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct InputContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Sws = std::unique_ptr<SwsContext, SwsDeleter>;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The constant false lets a caller record the message and return in one statement.
bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Lower-cased and without the dot: "clip.AVI" gives "avi", and a path with no dot gives an empty
// string.
std::string ExtensionOf(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// yuvj* are the full-range twins of yuv*; swscale wants the plain format and
// the range given separately.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    // *fullRange is left as it was, so the caller must set it beforehand and its value stands for
    // plain formats.
    default: return format;
  }
}

// Source and target have the same size, so this converts pixel format and range without resizing.
// Both sides use the BT.601 coefficients. In the details call, 1 means full range and 0 limited;
// brightness is 0, and 1 << 16 is 1.0 in 16.16 fixed point, leaving contrast and saturation
// unchanged. The result is null if swscale cannot do the conversion.
Sws MakeScaler(int width, int height, AVPixelFormat from, bool fromFull, AVPixelFormat to, bool toFull) {
  Sws sws(sws_getContext(width, height, from, width, height, to, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return sws;
  const int* table = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(sws.get(), table, fromFull ? 1 : 0, table, toFull ? 1 : 0, 0, 1 << 16, 1 << 16);
  return sws;
}

// One encoder and its stream inside the output file.
struct OutputStream {
  CodecContext encoder;
  // Borrowed: the muxer owns the stream and frees it with itself.
  AVStream* stream = nullptr;
};

// Sends one frame and writes out whatever packets are ready. A null frame starts the flush, after
// which the encoder gives up what it still holds. Running out of packets is success in both cases:
// EAGAIN means the encoder wants more input, EOF that the flush is complete.
bool Drain(AVFormatContext* muxer, OutputStream& out, AVFrame* frame, std::string* error) {
  int result = avcodec_send_frame(out.encoder.get(), frame);
  if (result < 0) return Fail(error, "encoding: " + AvError(result));
  Packet packet(av_packet_alloc());
  for (;;) {
    result = avcodec_receive_packet(out.encoder.get(), packet.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) return Fail(error, "encoding: " + AvError(result));
    // The muxer may have replaced the stream's time base when it wrote the header. With an encoder
    // at 1/25 and a stream at 1/12800, a timestamp of 3 becomes 1536.
    av_packet_rescale_ts(packet.get(), out.encoder->time_base, out.stream->time_base);
    packet->stream_index = out.stream->index;
    // This call takes over the packet's data and leaves the packet blank, so the same one can be
    // filled again on the next round.
    result = av_interleaved_write_frame(muxer, packet.get());
    if (result < 0) return Fail(error, "writing: " + AvError(result));
  }
}

bool OpenEncoder(AVFormatContext* muxer, OutputStream& out, const AVCodec* codec, AVDictionary** options,
                 std::string* error) {
  // Must be set before the encoder is opened: it then puts its headers into extradata, which the
  // parameter copy below carries to the muxer, instead of into the packets.
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) out.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(out.encoder.get(), codec, options);
  if (result < 0) return Fail(error, std::string("opening encoder ") + codec->name + ": " + AvError(result));
  out.stream = avformat_new_stream(muxer, nullptr);
  if (out.stream == nullptr) return Fail(error, "no stream");
  // A request to the muxer, which may settle on another value when the header is written.
  out.stream->time_base = out.encoder->time_base;
  if (out.encoder->codec_type == AVMEDIA_TYPE_VIDEO) out.stream->avg_frame_rate = out.encoder->framerate;
  result = avcodec_parameters_from_context(out.stream->codecpar, out.encoder.get());
  if (result < 0) return Fail(error, "stream parameters: " + AvError(result));
  return true;
}

bool AddVideo(AVFormatContext* muxer, const SyntheticSpec& spec, OutputStream& out, std::string* error) {
  const char* name = nullptr;
  AVPixelFormat format = AV_PIX_FMT_YUV420P;
  switch (spec.codec) {
    case SyntheticSpec::Codec::Mjpeg: name = "mjpeg"; break;
    case SyntheticSpec::Codec::H264BFrames: name = "libx264"; break;
    case SyntheticSpec::Codec::Mpeg4: name = "mpeg4"; break;
    case SyntheticSpec::Codec::Ffv1: name = "ffv1"; break;
    case SyntheticSpec::Codec::RawVideo: name = "rawvideo"; format = AV_PIX_FMT_BGR24; break;
    case SyntheticSpec::Codec::Mpeg2BFrames: name = "mpeg2video"; break;
    case SyntheticSpec::Codec::Mpeg4BFrames: name = "mpeg4"; break;
    case SyntheticSpec::Codec::Vp8: name = "libvpx"; break;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) return Fail(error, std::string("no encoder ") + name);
  out.encoder.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = out.encoder.get();
  c->width = spec.width;
  c->height = spec.height;
  c->pix_fmt = format;
  c->time_base = AVRational{spec.fpsDen, spec.fpsNum};
  c->framerate = AVRational{spec.fpsNum, spec.fpsDen};
  c->thread_count = 1;
  AVDictionary* options = nullptr;
  switch (spec.codec) {
    case SyntheticSpec::Codec::Mjpeg:
      // Full range marks the file as plain JPEG; limited range is refused.
      c->color_range = AVCOL_RANGE_JPEG;
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * 2;
      break;
    case SyntheticSpec::Codec::H264BFrames:
      c->gop_size = 12;
      c->max_b_frames = 3;
      av_dict_set(&options, "preset", "veryfast", 0);
      av_dict_set(&options, "crf", "18", 0);
      break;
    case SyntheticSpec::Codec::Mpeg4:
      c->gop_size = 12;
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * 3;
      break;
    case SyntheticSpec::Codec::Mpeg2BFrames:
    case SyntheticSpec::Codec::Mpeg4BFrames:
      c->gop_size = 12;
      c->max_b_frames = 2;
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * 3;
      break;
    case SyntheticSpec::Codec::Vp8:
      c->gop_size = 12;
      c->bit_rate = 2000000;
      av_dict_set(&options, "deadline", "good", 0);
      av_dict_set(&options, "auto-alt-ref", "0", 0);
      break;
    case SyntheticSpec::Codec::Ffv1:
    case SyntheticSpec::Codec::RawVideo:
      break;
  }
  const bool ok = OpenEncoder(muxer, out, codec, &options, error);
  av_dict_free(&options);
  return ok;
}

bool AddAudio(AVFormatContext* muxer, const std::string& container, OutputStream& out, std::string* error) {
  // Tested against the container as the caller named it, so "mkv" falls to PCM. The choice also
  // fixes the sample layout: planar float for AAC, interleaved 16-bit for PCM.
  const bool aac = container == "mp4" || container == "mov" || container == "m4a";
  const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
  if (codec == nullptr) return Fail(error, "no audio encoder");
  out.encoder.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = out.encoder.get();
  c->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  c->sample_rate = 44100;
  c->bit_rate = 128000;
  av_channel_layout_default(&c->ch_layout, 2);
  // One tick per sample, so a block's timestamp is the number of its first sample.
  c->time_base = AVRational{1, c->sample_rate};
  return OpenEncoder(muxer, out, codec, nullptr, error);
}

// Writes one block of a 440 Hz tone starting at sample `first`.
bool WriteAudioBlock(AVFormatContext* muxer, OutputStream& audio, std::int64_t first, std::string* error) {
  AVCodecContext* c = audio.encoder.get();
  // PCM encoders report a frame size of 0 because they accept blocks of varying length; 1024 is
  // used for them. The callers repeat this rule to advance by the same amount.
  const int samples = c->frame_size > 0 ? c->frame_size : 1024;
  Frame frame(av_frame_alloc());
  frame->format = c->sample_fmt;
  frame->sample_rate = c->sample_rate;
  frame->nb_samples = samples;
  av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return Fail(error, "no audio buffer");
  for (int i = 0; i < samples; ++i) {
    // The phase comes from the absolute sample number, so the tone runs on without a jump between
    // blocks. Its peak is 0.2 of full scale, about 6553 in 16-bit samples.
    const double value = 0.2 * std::sin(2.0 * M_PI * 440.0 * double(first + i) / c->sample_rate);
    if (c->sample_fmt == AV_SAMPLE_FMT_FLTP) {
      for (int ch = 0; ch < c->ch_layout.nb_channels; ++ch)
        reinterpret_cast<float*>(frame->data[ch])[i] = float(value);
    } else {
      // A single plane holds the channels in turn: in stereo, sample 5 occupies elements 10 and
      // 11.
      auto* interleaved = reinterpret_cast<std::int16_t*>(frame->data[0]);
      for (int ch = 0; ch < c->ch_layout.nb_channels; ++ch)
        interleaved[i * c->ch_layout.nb_channels + ch] = std::int16_t(value * 32767);
    }
  }
  frame->pts = first;
  return Drain(muxer, audio, frame.get(), error);
}

// An empty container is passed as null, which makes FFmpeg choose the format from the file name.
// On failure the returned pointer is null and the message is set.
OutputContext OpenMuxer(const std::string& path, const std::string& container, std::string* error) {
  AVFormatContext* raw = nullptr;
  const int result = avformat_alloc_output_context2(&raw, nullptr, container.empty() ? nullptr : container.c_str(),
                                                    path.c_str());
  if (result < 0 || raw == nullptr) {
    Fail(error, "no muxer for " + path + ": " + AvError(result));
    return nullptr;
  }
  return OutputContext(raw);
}

// Call this after the streams have been added, since the header describes them, and before the
// first packet is written.
bool StartFile(AVFormatContext* muxer, const std::string& path, std::string* error) {
  if (!(muxer->oformat->flags & AVFMT_NOFILE)) {
    const int result = avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) return Fail(error, "cannot create " + path + ": " + AvError(result));
  }
  const int result = avformat_write_header(muxer, nullptr);
  if (result < 0) return Fail(error, "header of " + path + ": " + AvError(result));
  return true;
}

}  // namespace

bool WriteSyntheticVideo(const SyntheticSpec& spec, const FramePainter& paint, std::string* error) {
  if (spec.width <= 0 || spec.height <= 0 || spec.width % 2 || spec.height % 2)
    return Fail(error, "size must be positive and even");
  if (spec.fpsNum <= 0 || spec.fpsDen <= 0) return Fail(error, "bad frame rate");
  const std::string container = spec.container.empty() ? ExtensionOf(spec.path) : spec.container;
  // FFmpeg's muxer is called "matroska", not "mkv". The original name is kept in `container`
  // because AddAudio tests it.
  OutputContext muxer = OpenMuxer(spec.path, container == "mkv" ? "matroska" : container, error);
  if (!muxer) return false;

  OutputStream video;
  if (!AddVideo(muxer.get(), spec, video, error)) return false;
  OutputStream audio;
  if (spec.withAudio && !AddAudio(muxer.get(), container, audio, error)) return false;
  if (!StartFile(muxer.get(), spec.path, error)) return false;

  AVCodecContext* c = video.encoder.get();
  Frame frame(av_frame_alloc());
  frame->format = c->pix_fmt;
  frame->width = c->width;
  frame->height = c->height;
  frame->color_range = c->color_range;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return Fail(error, "no frame buffer");
  bool fullRange = c->color_range == AVCOL_RANGE_JPEG;
  // The painter's BGR is full range. The target is full range for MJPEG and limited for the other
  // YUV codecs, which leave the encoder's range unset.
  Sws toEncoder = MakeScaler(c->width, c->height, AV_PIX_FMT_BGR24, true, c->pix_fmt, fullRange);
  if (!toEncoder) return Fail(error, "no scaler");

  std::int64_t audioSamples = 0;
  for (int index = 0; index < spec.frameCount; ++index) {
    cv::Mat bgr = cv::Mat::zeros(spec.height, spec.width, CV_8UC3);
    // With an empty painter the frame stays black.
    if (paint) paint(index, bgr);
    // The encoder may still hold a reference to the previous picture, for instance while it
    // reorders B-frames. This gives the frame a buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame.get()) < 0) return Fail(error, "frame not writable");
    const std::uint8_t* source[1] = {bgr.data};
    const int sourceStride[1] = {static_cast<int>(bgr.step)};
    sws_scale(toEncoder.get(), source, sourceStride, 0, spec.height, frame->data, frame->linesize);
    frame->pts = index;
    frame->quality = c->global_quality;
    if (!Drain(muxer.get(), video, frame.get(), error)) return false;
    if (audio.encoder) {
      // The end of this video frame, counted in audio samples. At 25 fps, index 0 gives 1764, so
      // blocks starting at 0 and 1024 are written and the count reaches 2048; index 1 gives 3528
      // and takes two more. Audio thus stays less than one block ahead of the video.
      const std::int64_t until =
          av_rescale_q(index + 1, c->time_base, audio.encoder->time_base);
      while (audioSamples < until) {
        if (!WriteAudioBlock(muxer.get(), audio, audioSamples, error)) return false;
        audioSamples += audio.encoder->frame_size > 0 ? audio.encoder->frame_size : 1024;
      }
    }
  }
  // Encoders may keep back frames, as with B-frames, so both are flushed before the trailer closes
  // the file's structure.
  if (!Drain(muxer.get(), video, nullptr, error)) return false;
  if (audio.encoder && !Drain(muxer.get(), audio, nullptr, error)) return false;
  const int result = av_write_trailer(muxer.get());
  if (result < 0) return Fail(error, "trailer: " + AvError(result));
  return true;
}

bool WriteSyntheticAudioOnly(const std::string& path, int durationMs, std::string* error) {
  const std::string container = ExtensionOf(path);
  OutputContext muxer = OpenMuxer(path, container == "mka" ? "matroska" : container, error);
  if (!muxer) return false;
  OutputStream audio;
  if (!AddAudio(muxer.get(), container, audio, error)) return false;
  if (!StartFile(muxer.get(), path, error)) return false;
  const std::int64_t total = std::int64_t(audio.encoder->sample_rate) * durationMs / 1000;
  const int block = audio.encoder->frame_size > 0 ? audio.encoder->frame_size : 1024;
  // Whole blocks are written, so the length rounds up: 1000 ms is 44100 samples, which takes 44
  // blocks of 1024, or 45056 samples.
  for (std::int64_t first = 0; first < total; first += block)
    if (!WriteAudioBlock(muxer.get(), audio, first, error)) return false;
  if (!Drain(muxer.get(), audio, nullptr, error)) return false;
  const int result = av_write_trailer(muxer.get());
  if (result < 0) return Fail(error, "trailer: " + AvError(result));
  return true;
}

namespace {
constexpr int kGrid = 4;
constexpr int kBits = kGrid * kGrid;
const cv::Scalar kOne(255, 255, 255);
// Its grey level is about 18, far below the dark limit of 80 in IndexOfFrame, while white lies far
// above the light limit of 176.
const cv::Scalar kZero(160, 0, 0);  // dark blue in BGR

// Cell 0 is at the top left, and bit 6 lands in column 2 of row 1. Computing each edge from the
// full size makes neighbours share it, so no gap appears when the size does not divide by 4: a
// width of 18 gives edges 0, 4, 9, 13 and 18.
cv::Rect Cell(int bit, int width, int height) {
  const int column = bit % kGrid;
  const int row = bit / kGrid;
  const int x0 = column * width / kGrid;
  const int x1 = (column + 1) * width / kGrid;
  const int y0 = row * height / kGrid;
  const int y1 = (row + 1) * height / kGrid;
  return {x0, y0, x1 - x0, y1 - y0};
}

// The middle half of a cell, away from edges that lossy coding blurs.
cv::Rect Core(const cv::Rect& cell) {
  // In a 64 x 48 picture a cell is 16 x 12, and its core is 8 x 6, set in by 4 and 3. The minimum
  // of 1 keeps the rectangle from being empty in tiny cells.
  return {cell.x + cell.width / 4, cell.y + cell.height / 4, std::max(1, cell.width / 2),
          std::max(1, cell.height / 2)};
}
}  // namespace

void PaintIndex(int index, cv::Mat& bgr) {
  for (int bit = 0; bit < kBits; ++bit) {
    // Index 7 turns the last three cells of the bottom row white. Bits above the sixteenth are not
    // painted, so 65536 looks like 0.
    const bool one = (index >> (kBits - 1 - bit)) & 1;
    cv::rectangle(bgr, Cell(bit, bgr.cols, bgr.rows), one ? kOne : kZero, cv::FILLED);
  }
}

// Averages the core of each cell and turns the levels back into bits, giving up at the first cell
// that fits neither value.
int IndexOfFrame(const cv::Mat& image) {
  if (image.empty() || image.cols < 16 || image.rows < 16) return -1;
  cv::Mat grey;
  if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  } else {
    grey = image;
  }
  int index = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const cv::Rect core = Core(Cell(bit, image.cols, image.rows));
    const double level = cv::mean(grey(core))[0];
    bool one;
    // The wide band from 80 to 176 counts as undecided, so a blurred or mixed picture is rejected
    // instead of being read as a wrong number.
    if (level > 176) {
      one = true;
    } else if (level < 80) {
      one = false;
      if (image.channels() == 3) {
        const cv::Scalar colour = cv::mean(image(core));
        // Channels are in BGR order. Swapping red and blue turns (160, 0, 0) into (0, 0, 160),
        // which fails both tests although its grey level still counts as dark. Grey images carry
        // no colour to check.
        if (colour[0] < 100 || colour[2] > 60) return -1;  // not blue: channels swapped
      }
    } else {
      return -1;
    }
    // Earlier cells move up as later ones arrive, so the first ends as the highest bit; the three
    // final ones of index 7 build 1, 3, 7.
    index = (index << 1) | (one ? 1 : 0);
  }
  return index;
}

namespace {

// The first video stream of a file, opened for decoding.
struct OpenedInput {
  InputContext format;
  CodecContext decoder;
  int videoStream = -1;
};

bool OpenInput(const std::string& path, OpenedInput& in, std::string* error) {
  AVFormatContext* raw = nullptr;
  int result = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (result < 0) return Fail(error, "cannot open " + path + ": " + AvError(result));
  // Ownership is taken at once, so the failure returns below close the file; `raw` remains usable
  // as a plain pointer.
  in.format.reset(raw);
  result = avformat_find_stream_info(raw, nullptr);
  if (result < 0) return Fail(error, "no stream info: " + AvError(result));
  const AVCodec* codec = nullptr;
  // Also picks the matching decoder, which is why a null codec is treated as failure along with a
  // negative index.
  in.videoStream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (in.videoStream < 0 || codec == nullptr) return Fail(error, "no video stream in " + path);
  in.decoder.reset(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(in.decoder.get(), raw->streams[in.videoStream]->codecpar);
  in.decoder->thread_count = 1;
  result = avcodec_open2(in.decoder.get(), codec, nullptr);
  if (result < 0) return Fail(error, "cannot open decoder: " + AvError(result));
  return true;
}

// Calls `take` for every decoded frame of the video stream, in order.
bool DecodeEach(OpenedInput& in, const std::function<void(const AVFrame&)>& take, std::string* error) {
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  // Takes frames until the decoder wants more input or has been fully drained. One packet may
  // yield no frame or several, so this runs after each send.
  auto receive = [&]() -> bool {
    for (;;) {
      const int result = avcodec_receive_frame(in.decoder.get(), frame.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return Fail(error, "decoding: " + AvError(result));
      take(*frame);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(in.format.get(), packet.get()) >= 0) {
    if (packet->stream_index == in.videoStream) {
      const int result = avcodec_send_packet(in.decoder.get(), packet.get());
      // The decoder keeps its own reference to the data it needs, so the packet can be released
      // before the result is looked at.
      av_packet_unref(packet.get());
      if (result < 0 && result != AVERROR(EAGAIN)) return Fail(error, "decoding: " + AvError(result));
      if (!receive()) return false;
    } else {
      av_packet_unref(packet.get());
    }
  }
  // A null packet puts the decoder into draining mode; without it, frames held back for reordering
  // would be missing from the end.
  avcodec_send_packet(in.decoder.get(), nullptr);
  return receive();
}

}  // namespace

// Properties are filled in before decoding, so after a decoding error they may be set while `ok`
// is false and `error` tells why.
VideoProbe ProbeVideo(const std::string& path) {
  VideoProbe probe;
  OpenedInput in;
  if (!OpenInput(path, in, &probe.error)) return probe;
  const AVStream* stream = in.format->streams[in.videoStream];
  const AVRational rate = av_guess_frame_rate(in.format.get(), const_cast<AVStream*>(stream), nullptr);
  // The check avoids a division by zero; an unknown rate of 0/1 also comes out as 0.
  probe.fps = rate.den > 0 ? av_q2d(rate) : 0.0;
  probe.width = stream->codecpar->width;
  probe.height = stream->codecpar->height;
  probe.codecName = avcodec_get_name(stream->codecpar->codec_id);
  for (unsigned i = 0; i < in.format->nb_streams; ++i)
    if (in.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) probe.hasAudio = true;
  probe.ok = DecodeEach(in, [&](const AVFrame&) { ++probe.frameCount; }, &probe.error);
  return probe;
}

std::vector<cv::Mat> DecodeAllFrames(const std::string& path) {
  std::vector<cv::Mat> frames;
  OpenedInput in;
  std::string error;
  if (!OpenInput(path, in, &error)) return frames;
  Sws toBgr;
  const bool ok = DecodeEach(
      in,
      [&](const AVFrame& frame) {
        // Full range can be signalled by the frame's own field or by a yuvj format, and
        // PlainFormat adds the second case. A frame with neither is converted as limited range.
        bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(frame.format), &fullRange);
        // Created from the first frame, whose size and format are not known earlier, and reused
        // after that. It relies on later frames having the same size and format.
        if (!toBgr) toBgr = MakeScaler(frame.width, frame.height, format, fullRange, AV_PIX_FMT_BGR24, true);
        // Needs a new image for each frame: push_back shares the pixel buffer instead of copying
        // it, so one reused image would make the stored frames show the same picture.
        cv::Mat bgr(frame.height, frame.width, CV_8UC3);
        std::uint8_t* target[1] = {bgr.data};
        const int targetStride[1] = {static_cast<int>(bgr.step)};
        sws_scale(toBgr.get(), frame.data, frame.linesize, 0, frame.height, target, targetStride);
        frames.push_back(bgr);
      },
      &error);
  // Frames decoded before an error are dropped, so a caller does not take a partial list for the
  // whole file.
  if (!ok) frames.clear();
  return frames;
}

}  // namespace test
