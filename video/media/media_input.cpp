#include "video/media/media_input.h"

#include <cerrno>

namespace video::media {
namespace {

// Codes not listed here, among them the AVERROR_EXIT of a stopped open, come out as NotAVideo;
// only the raw code that OpenFormat passes on tells them apart.
VideoError ErrorOfOpen(int code) {
  if (code == AVERROR(ENOENT)) return VideoError::FileMissing;
  if (code == AVERROR(EACCES) || code == AVERROR(EISDIR) || code == AVERROR(EPERM))
    return VideoError::FileNotReadable;
  return VideoError::NotAVideo;
}

}  // namespace

AvCodecContextPtr OpenDecoder(const AVStream& stream, const DecoderOptions& options, VideoError* error,
                              std::string* detail) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) {
    *error = VideoError::NoDecoder;
    *detail = "no decoder for its video stream";
    return {};
  }
  AvCodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) {
    *error = VideoError::OutOfMemory;
    *detail = "out of memory";
    return {};
  }
  int code = avcodec_parameters_to_context(context.get(), stream.codecpar);
  if (code < 0) {
    *error = VideoError::NoDecoder;
    *detail = std::string("cannot set up the ") + codec->name + " decoder: " + AvErrorText(code);
    return {};
  }
  context->pkt_timebase = stream.time_base;
  context->thread_count = options.threads;
  context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  code = avcodec_open2(context.get(), codec, nullptr);
  if (code < 0) {
    *error = code == AVERROR(ENOMEM) ? VideoError::OutOfMemory : VideoError::NoDecoder;
    *detail = std::string("cannot open the ") + codec->name + " decoder: " + AvErrorText(code);
    return {};
  }
  return context;
}

MediaInput::~MediaInput() = default;

VideoError MediaInput::OpenFormat(const std::string& path, AvInputPtr* format, std::string* detail) {
  AVFormatContext* raw = nullptr;
  const int code = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (code < 0) {
    *detail = "cannot open: " + AvErrorText(code);
    return ErrorOfOpen(code);
  }
  format->reset(raw);
  const int info = avformat_find_stream_info(raw, nullptr);
  if (info < 0) {
    *detail = "cannot read the stream information: " + AvErrorText(info);
    return VideoError::NotAVideo;
  }
  return VideoError::None;
}

MediaInput::OpenResult MediaInput::Open(const std::string& path, const DecoderOptions& options) {
  OpenResult result;
  std::unique_ptr<MediaInput> input(new MediaInput);
  input->path_ = path;
  result.error = OpenFormat(path, &input->format_, &result.detail);
  if (result.error != VideoError::None) return result;

  AVFormatContext* format = input->format_.get();
  const AVCodec* codec = nullptr;
  const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (best == AVERROR_DECODER_NOT_FOUND) {
    result.error = VideoError::NoDecoder;
    result.detail = "no decoder for its video stream";
    return result;
  }
  // A cover picture beside audio is not a video.
  if (best < 0 || (format->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    result.error = VideoError::NotAVideo;
    result.detail = "not a video: the file has no video stream";
    return result;
  }
  input->streamIndex_ = best;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != best) format->streams[i]->discard = AVDISCARD_ALL;

  input->decoder_ = OpenDecoder(*format->streams[best], options, &result.error, &result.detail);
  if (!input->decoder_) return result;
  result.error = VideoError::None;
  result.input = std::move(input);
  return result;
}

double MediaInput::FramesPerSecond() const {
  const AVRational rate = av_guess_frame_rate(format_.get(), Stream(), nullptr);
  // The division needs a positive denominator. 30000/1001 gives about 29.97, while 0/1 and an
  // implausible 90000/1 both end as 25.
  const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  return fps > 0.0 && fps <= 1000.0 ? fps : 25.0;
}

int MediaInput::ReadVideoPacket(AVPacket* packet) {
  for (;;) {
    const int code = av_read_frame(format_.get(), packet);
    if (code < 0) return code;
    if (packet->stream_index == streamIndex_) return 0;
    av_packet_unref(packet);
  }
}

bool MediaInput::Reopen(std::string* detail) {
  AvInputPtr format;
  if (OpenFormat(path_, &format, detail) != VideoError::None) return false;
  if (static_cast<int>(format->nb_streams) <= streamIndex_ ||
      format->streams[streamIndex_]->codecpar->codec_id != Stream()->codecpar->codec_id) {
    *detail = "the file changed: its video stream is gone";
    return false;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex_) format->streams[i]->discard = AVDISCARD_ALL;
  format_ = std::move(format);
  avcodec_flush_buffers(decoder_.get());
  return true;
}

}  // namespace video::media
