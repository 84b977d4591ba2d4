#include "media/media_input.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace video::media {
namespace {

VideoError ErrorOfOpen(int code) {
  if (code == AVERROR(ENOENT)) return VideoError::FileMissing;
  if (code == AVERROR(EACCES) || code == AVERROR(EISDIR) || code == AVERROR(EPERM))
    return VideoError::FileNotReadable;
  return VideoError::NotAVideo;
}

// FFmpeg polls these during opens and reads that wait on the input.
int Stopped(void* opaque) {
  const auto* stop = static_cast<const std::atomic<bool>*>(opaque);
  return stop != nullptr && stop->load() ? 1 : 0;
}

int DeadlinePassed(void* opaque) { return static_cast<const InputDeadline*>(opaque)->Passed() ? 1 : 0; }

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  if (options.configure) options.configure(*codec, context.get());
  code = avcodec_open2(context.get(), codec, nullptr);
  if (code < 0) {
    *error = code == AVERROR(ENOMEM) ? VideoError::OutOfMemory : VideoError::NoDecoder;
    *detail = std::string("cannot open the ") + codec->name + " decoder: " + AvErrorText(code);
    return {};
  }
  return context;
}

void InputDeadline::Arm(int timeoutMs) { deadlineUs_.store(NowUs() + std::int64_t{std::max(timeoutMs, 0)} * 1000); }

void InputDeadline::Disarm() { deadlineUs_.store(0); }

bool InputDeadline::Passed() const {
  if (cutOff_.load() || (stop_ != nullptr && stop_->load())) return true;
  const std::int64_t deadline = deadlineUs_.load();
  return deadline != 0 && NowUs() > deadline;
}

InputOpening OpenInput(const std::string& name, const InputOptions& options, StreamInfo info, AvInputPtr* format) {
  InputOpening opening;
  const AVInputFormat* demuxer = nullptr;
  if (!options.format.empty()) {
    avdevice_register_all();
    demuxer = av_find_input_format(options.format.c_str());
    if (demuxer == nullptr) {
      opening.code = AVERROR_DEMUXER_NOT_FOUND;
      return opening;
    }
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) {
    opening.code = AVERROR(ENOMEM);
    return opening;
  }
  if (options.deadline != nullptr) raw->interrupt_callback = {&DeadlinePassed, options.deadline};
  else if (options.stop != nullptr)
    raw->interrupt_callback = {&Stopped, const_cast<std::atomic<bool>*>(options.stop)};
  if (options.nonBlocking) raw->flags |= AVFMT_FLAG_NONBLOCK;
  AVDictionary* settings = nullptr;
  for (const auto& [key, value] : options.settings) av_dict_set(&settings, key.c_str(), value.c_str(), 0);
  std::string url = name;
  if (options.names == InputNames::FilesOnly) {
    url = "file:" + name;
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
  }
  const auto armStep = [&options] {
    if (options.deadline != nullptr && options.stepLimitMs > 0) options.deadline->Arm(options.stepLimitMs);
  };
  armStep();
  opening.code = avformat_open_input(&raw, url.c_str(), demuxer, &settings);
  av_dict_free(&settings);
  if (opening.code < 0) return opening;  // avformat_open_input freed the context
  AvInputPtr opened(raw);
  if (info == StreamInfo::Read) {
    armStep();
    opening.code = avformat_find_stream_info(opened.get(), nullptr);
    if (opening.code < 0) {
      opening.failedAt = OpenStep::StreamInfo;
      return opening;
    }
    opening.code = 0;
  }
  *format = std::move(opened);
  return opening;
}

int OpenContainer(const std::string& path, const InputOptions& options, AvInputPtr* format) {
  return OpenInput(path, options, StreamInfo::Skipped, format).code;
}

MediaInput::~MediaInput() = default;

VideoError MediaInput::OpenFormat(AvInputPtr* format, std::string* detail, int* code) const {
  const InputOpening opening = OpenInput(path_, options_, StreamInfo::Read, format);
  *code = opening.code;
  if (opening.code == 0) return VideoError::None;
  if (opening.failedAt == OpenStep::StreamInfo) {
    *detail = "cannot read the stream information: " + AvErrorText(*code);
    return VideoError::NotAVideo;
  }
  *detail = "cannot open: " + AvErrorText(*code);
  return ErrorOfOpen(*code);
}

void MediaInput::KeepStreams(AVFormatContext* format) const {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const bool kept = static_cast<int>(i) == streamIndex_ ||
                      (options_.otherStreams == OtherStreams::AudioRead &&
                       format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO);
    if (!kept) format->streams[i]->discard = AVDISCARD_ALL;
  }
}

MediaInput::OpenResult MediaInput::Open(const std::string& path, const DecoderOptions& options) {
  return Open(path, InputOptions{}, options);
}

MediaInput::OpenResult MediaInput::Open(const std::string& path, const InputOptions& inputOptions,
                                        const DecoderOptions& options) {
  OpenResult result;
  std::unique_ptr<MediaInput> input(new MediaInput);
  input->path_ = path;
  input->options_ = inputOptions;
  result.error = input->OpenFormat(&input->format_, &result.detail, &result.code);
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
  input->KeepStreams(format);

  input->decoder_ = OpenDecoder(*format->streams[best], options, &result.error, &result.detail);
  if (!input->decoder_) return result;
  result.error = VideoError::None;
  result.input = std::move(input);
  return result;
}

double MediaInput::FramesPerSecond() const {
  const AVRational rate = av_guess_frame_rate(format_.get(), Stream(), nullptr);
  const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  return fps > 0.0 && fps <= 1000.0 ? fps : 25.0;
}

int MediaInput::ReadVideoPacket(AVPacket* packet) {
  for (;;) {
    const int code = av_read_frame(format_.get(), packet);
    if (code < 0) return code;
    if (packet->stream_index == streamIndex_) {
      if (options_.packetObserver) options_.packetObserver(*format_, *packet);
      return 0;
    }
    // Packets read ahead while the stream information was gathered come out
    // even of the streams discarded since: the observer sees only those read.
    if (options_.packetObserver && format_->streams[packet->stream_index]->discard != AVDISCARD_ALL)
      options_.packetObserver(*format_, *packet);
    av_packet_unref(packet);
  }
}

bool MediaInput::Reopen(std::string* detail) {
  AvInputPtr format;
  int code = 0;
  if (OpenFormat(&format, detail, &code) != VideoError::None) return false;
  if (static_cast<int>(format->nb_streams) <= streamIndex_ ||
      format->streams[streamIndex_]->codecpar->codec_id != Stream()->codecpar->codec_id) {
    *detail = "the file changed: its video stream is gone";
    return false;
  }
  KeepStreams(format.get());
  format_ = std::move(format);
  avcodec_flush_buffers(decoder_.get());
  return true;
}

}  // namespace video::media
