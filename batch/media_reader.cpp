#include "batch/media_reader.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "batch/container_extent.h"
#include "batch/scene_frame_analyser.h"

namespace batch {

namespace {

// FFmpeg polls this during opens and reads that wait on the file.
int Interrupted(void* opaque) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

}  // namespace

int OpenRecordingFile(const std::string& path, const std::atomic<bool>* cancel, InputContext* input) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return AVERROR(ENOMEM);
  raw->interrupt_callback = {&Interrupted, const_cast<std::atomic<bool>*>(cancel)};
  // The name is a file's, never a URL: "file:" keeps a colon in it from
  // being taken for a protocol, and no other protocol may be opened from it.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int result = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (result < 0) return result;  // avformat_open_input freed the context
  input->reset(raw);
  return 0;
}

std::string RefusedInput(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::string("cannot open: ") + std::strerror(errno);
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return "is a folder, not a recording";
  if (S_ISFIFO(info.st_mode)) return "is a named pipe, not a recording file: it is not read, as it may never end";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    return "is a device, not a recording file: it is not read, as it may never end";
  return "is not a regular file, and not read";
}

bool MediaReader::Open(const std::string& path, int decoderThreads, std::string* error,
                       const std::atomic<bool>* cancel, const DecodeNeeds& needs) {
  if (std::string refused = RefusedInput(path); !refused.empty()) {
    *error = refused;
    return false;
  }
  int result = OpenRecordingFile(path, cancel, &input_);
  if (result < 0) {
    *error = result == AVERROR_EXIT ? "stopped before the end" : "cannot open: " + AvErrorText(result);
    // An MP4 whose index was to come at its end, cut off before it.
    if (result != AVERROR_EXIT && MeasureContainer(path).CutShort())
      *error += " (the file is shorter than its own structure says: cut off?)";
    return false;
  }
  result = avformat_find_stream_info(input_.get(), nullptr);
  if (result < 0) {
    *error = result == AVERROR_EXIT ? "stopped before the end"
                                    : "cannot read the stream information: " + AvErrorText(result);
    return false;
  }
  const AVCodec* codec = nullptr;
  streamIndex_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (streamIndex_ == AVERROR_STREAM_NOT_FOUND) {
    *error = "not a video: the file has no video stream";
    return false;
  }
  if (streamIndex_ < 0 || codec == nullptr) {
    *error = "no decoder for its video stream";
    return false;
  }
  AVStream* stream = input_->streams[streamIndex_];
  // Streams other than audio and the video are skipped by the demuxer; the
  // audio is read (not decoded) because where its data ends tells, with the
  // video's, whether the file reaches its stated duration.
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex_ && input_->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
      input_->streams[i]->discard = AVDISCARD_ALL;

  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) {
    *error = "out of memory";
    return false;
  }
  avcodec_parameters_to_context(decoder_.get(), stream->codecpar);
  const int reduction = needs.workingWidth > 0 ? WorkingFactor(stream->codecpar->width, needs.workingWidth) : 1;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  const bool intraOnly = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  const bool wholeDecoded =
      needs.whole == WholeFrames::Decoded || (needs.whole == WholeFrames::FromPacket && !intraOnly);
  const DecoderTuning tuning =
      TuningFor(wholeDecoded ? ScanDecoding::Exact : needs.decoding, *codec, reduction, decoderThreads);
  info_.lowresShift = ApplyTuning(tuning, *codec, decoder_.get());
  info_.packetsKept = needs.whole == WholeFrames::FromPacket && intraOnly && info_.lowresShift > 0;
  decoder_->pkt_timebase = stream->time_base;
  result = avcodec_open2(decoder_.get(), codec, nullptr);
  if (result < 0) {
    *error = std::string("cannot open the ") + codec->name + " decoder: " + AvErrorText(result);
    return false;
  }
  const int threads = decoderThreads > 0 ? decoderThreads : static_cast<int>(std::thread::hardware_concurrency());
  if (threads > 1 && ParallelIntraDecoder::Suits(*codec, *stream->codecpar, tuning)) {
    parallel_ = ParallelIntraDecoder::Open(*codec, *stream->codecpar, stream->time_base, tuning, threads, error);
    if (!parallel_) return false;
  }
  packet_.reset(av_packet_alloc());

  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  info_.pixelFormat = decoder_->pix_fmt;
  info_.timeBase = stream->time_base;
  const AVRational rate = av_guess_frame_rate(input_.get(), stream, nullptr);
  info_.fps = (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 25.0;
  info_.codecName = codec->name;
  CountPromises(path);
  return true;
}

void MediaReader::CountPromises(const std::string& path) {
  const AVStream* stream = input_->streams[streamIndex_];
  const ContainerExtent extent = MeasureContainer(path);
  containerCutShort_ = extent.CutShort();
  if (std::strcmp(input_->iformat->name, "avi") == 0) {
    // An AVI header counts every video chunk, the empty ones a capture
    // program writes for dropped frames too; each chunk lasts one tick of
    // the stream's time base, so the count times the tick is the stated
    // duration. The pictures promised are the index's chunks with data
    // (FFmpeg's index leaves the empty ones out); a cut file has no index.
    if (stream->nb_frames > 0)
      info_.durationSeconds = static_cast<double>(stream->nb_frames) * av_q2d(stream->time_base);
    AVStream* indexed = input_->streams[streamIndex_];
    const int entries = avformat_index_get_entries_count(indexed);
    std::int64_t pictures = 0;
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(indexed, i);
      if (entry != nullptr && entry->size > 0) ++pictures;
    }
    if (!containerCutShort_) info_.declaredFrames = pictures;
    return;
  }
  info_.declaredFrames = stream->nb_frames > 0 ? stream->nb_frames : 0;
  // Only a duration the container states is a promise; one guessed from the
  // bit rate or from the timestamps at the file's end is not.
  if (input_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && input_->duration > 0 && !extent.fragmented)
    info_.durationSeconds = static_cast<double>(input_->duration) / AV_TIME_BASE;
}

MediaReader::Status MediaReader::Next(DecodedFrame& out, std::string* problem) {
  if (finished_) return Status::End;
  FramePtr frame(av_frame_alloc());
  for (;;) {
    const int received = ReceiveFrame(frame.get());
    if (received == 0) {
      if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++damaged_;
      break;
    }
    if (received == AVERROR_EOF) {
      finished_ = true;
      if (!broken_.empty()) {
        *problem = broken_;
        return Status::Broken;
      }
      return Status::End;
    }
    if (received == AVERROR(ENOMEM)) {
      broken_ = "decoding stopped: " + AvErrorText(received);
      finished_ = true;
      *problem = broken_;
      return Status::Broken;
    }
    if (received != AVERROR(EAGAIN)) {
      // One picture the decoder could not make sense of; the next key frame
      // (every frame of an intra-only codec) decodes again.
      ++damaged_;
      continue;
    }
    if (flushing_) {
      finished_ = true;
      *problem = broken_;
      return broken_.empty() ? Status::End : Status::Broken;
    }
    SendNextPacket();
  }

  const double frameTicks = 1.0 / (info_.fps * av_q2d(info_.timeBase));
  std::int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE)
    pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + std::max<std::int64_t>(1, std::llround(frameTicks));
  if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
  lastPts_ = pts;
  out.index = framesRead_++;
  out.pts = pts;
  out.timeSeconds = static_cast<double>(pts - firstPts_) * av_q2d(info_.timeBase);
  out.packet = info_.packetsKept ? TakePacketOf(*frame) : nullptr;
  out.frame = std::move(frame);
  return Status::Frame;
}

void MediaReader::NotePacketEnd(const AVPacket& packet) {
  const std::int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts == AV_NOPTS_VALUE) return;
  const AVRational timeBase = input_->streams[packet.stream_index]->time_base;
  const std::int64_t start = input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0;
  const std::int64_t end = av_rescale_q(ts + std::max<std::int64_t>(packet.duration, 0), timeBase, AV_TIME_BASE_Q);
  endMicroseconds_ = std::max(endMicroseconds_, end - start);
}

void MediaReader::SendNextPacket() {
  for (;;) {
    const int read = av_read_frame(input_.get(), packet_.get());
    if (read < 0) {
      // Anything but a clean end is a cut-off or damaged file; the frames the
      // decoder still holds are delivered before it is reported.
      if (read == AVERROR_EXIT) broken_ = "stopped before the end";
      else if (read != AVERROR_EOF) broken_ = "reading stopped: " + AvErrorText(read);
      flushing_ = true;
      SendPacket(nullptr);
      return;
    }
    NotePacketEnd(*packet_);
    if (packet_->stream_index != streamIndex_ || packet_->size == 0) {
      // Audio only marks where the data ends. An empty video chunk is a
      // frame the recorder skipped to keep real time: an empty packet would
      // tell the decoder the stream is over.
      av_packet_unref(packet_.get());
      continue;
    }
    // Every picture the file holds counts against its index; one it marks
    // to be decoded but not shown (an edit list's trim) yields no frame.
    ++picturesRead_;
    if (!(packet_->flags & AV_PKT_FLAG_DISCARD)) ++picturesShown_;
    if (info_.packetsKept) {
      // An intra-only decoder gives each picture before the next packet's,
      // so a few are ever waiting here.
      PacketPtr kept(av_packet_alloc());
      if (kept && av_packet_ref(kept.get(), packet_.get()) == 0) sent_.push_back(Share(std::move(kept)));
      while (sent_.size() > 64) sent_.pop_front();
    }
    const int sent = SendPacket(packet_.get());
    av_packet_unref(packet_.get());
    if (sent == 0) return;
    // A damaged packet costs its own frame only; decoding goes on.
    if (sent == AVERROR_INVALIDDATA) {
      ++damaged_;
      return;
    }
    if (sent == AVERROR(EAGAIN)) return;  // cannot happen while frames are received first
    broken_ = "decoding stopped: " + AvErrorText(sent);
    flushing_ = true;
    SendPacket(nullptr);
    return;
  }
}

CodecContext MediaReader::OpenWholeDecoder(std::string* error) const {
  const AVCodec* codec = decoder_ ? decoder_->codec : nullptr;
  CodecContext whole(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  if (!whole) {
    *error = "no decoder";
    return whole;
  }
  const AVStream* stream = input_->streams[streamIndex_];
  avcodec_parameters_to_context(whole.get(), stream->codecpar);
  ApplyTuning(TuningFor(ScanDecoding::Exact, *codec, 1, 1), *codec, whole.get());
  whole->pkt_timebase = stream->time_base;
  const int opened = avcodec_open2(whole.get(), codec, nullptr);
  if (opened < 0) {
    *error = std::string("cannot open the ") + codec->name + " decoder: " + AvErrorText(opened);
    whole.reset();
  }
  return whole;
}

SharedPacket MediaReader::TakePacketOf(const AVFrame& frame) {
  if (frame.pkt_pos < 0) return nullptr;
  const auto match =
      std::find_if(sent_.begin(), sent_.end(), [&](const SharedPacket& p) { return p->pos == frame.pkt_pos; });
  if (match == sent_.end()) return nullptr;
  SharedPacket packet = *match;
  sent_.erase(sent_.begin(), match + 1);
  return packet;
}

int MediaReader::SendPacket(const AVPacket* packet) {
  return parallel_ ? parallel_->Send(packet) : avcodec_send_packet(decoder_.get(), packet);
}

int MediaReader::ReceiveFrame(AVFrame* frame) {
  return parallel_ ? parallel_->Receive(frame) : avcodec_receive_frame(decoder_.get(), frame);
}

ReadFacts MediaReader::Facts() const {
  ReadFacts facts;
  facts.framesRead = framesRead_;
  facts.picturesRead = picturesRead_;
  facts.damagedFrames = damaged_;
  // An intra-only picture that gave no frame was lost even when the decoder
  // kept quiet about it.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(decoder_ ? decoder_->codec_id : AV_CODEC_ID_NONE);
  if (finished_ && descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY))
    facts.damagedFrames = std::max(facts.damagedFrames, picturesShown_ - framesRead_);
  facts.secondsRead = static_cast<double>(endMicroseconds_) / AV_TIME_BASE;
  facts.frameSeconds = 1.0 / info_.fps;
  facts.framesPromised = info_.declaredFrames;
  facts.secondsPromised = info_.durationSeconds;
  facts.containerCutShort = containerCutShort_;
  facts.readProblem = broken_;
  return facts;
}

}  // namespace batch
