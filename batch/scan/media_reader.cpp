#include "batch/scan/media_reader.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "batch/scan/container_extent.h"
#include "batch/scan/decoder_error_watch.h"
#include "batch/scan/idr_group_decoder.h"
#include "batch/scan/quiet_groups.h"
#include "batch/scan/steady_frame_decoder.h"
#include "platform/usable_cores.h"
#include "media/decode_loop.h"
#include "media/media_input.h"
#include "motion/picture_reduction.h"

namespace batch {

namespace {

using video::media::DecodeLoop;
using motion::WorkingFactor;

// The longest group of pictures that may be decoded as its key frame
// alone. Motion that lasts a key-frame interval or more shows in a key
// frame; shorter motion between two key frames is found only when it grows
// the packets (QuietGroups), which noise hides on a noisy picture. So this
// is the longest motion a quiet scan may miss. Cameras send a key frame
// every one or two seconds.
constexpr std::int64_t kLongestQuietGroupMs = 2000;
// The largest picture scanned that way. Each key frame is decoded once more,
// for the judge, on the reading thread: at 3840 x 2160 that made the
// benchmark's scan 1.25 to 1.36 times as long and its memory 2.1 times
// ffmpeg's decode on 6 cores, where its motion left no group out.
constexpr std::int64_t kLargestQuietPicture = 1920 * 1088;

video::media::InputOptions RecordingFileOptions(const std::atomic<bool>* cancel) {
  video::media::InputOptions options;
  // The name is a file's, never a URL, and no other protocol may be opened from it.
  options.names = video::media::InputNames::FilesOnly;
  options.stop = cancel;
  return options;
}

// The parallel decoders behind the decode loop. The reader never seeks, so
// the loop never asks for a flush.
class ParallelFrameDecoder final : public video::media::FrameDecoder {
 public:
  explicit ParallelFrameDecoder(std::unique_ptr<ParallelIntraDecoder> pool) : pool_(std::move(pool)) {}
  int SendPacket(const AVPacket* packet) override { return pool_->Send(packet); }
  int ReceiveFrame(AVFrame* frame) override { return pool_->Receive(frame); }
  void Flush() override {}

 private:
  std::unique_ptr<ParallelIntraDecoder> pool_;
};

// A decoder of stream with tuning, on one thread.
video::media::AvCodecContextPtr OpenOneThreadDecoder(const AVStream& stream, const DecoderTuning& tuning) {
  video::media::DecoderOptions options;
  options.threads = 1;
  options.configure = [tuning](const AVCodec& codec, AVCodecContext* decoder) {
    DecoderTuning one = tuning;
    one.decoderThreads = 1;
    one.blankPictures = true;  // it decodes the damaged part of a file
    ApplyTuning(one, codec, decoder);
  };
  video::VideoError failure = video::VideoError::None;
  std::string detail;
  return video::media::OpenDecoder(stream, options, &failure, &detail);
}

}  // namespace

int OpenRecordingFile(const std::string& path, const std::atomic<bool>* cancel, video::media::AvInputPtr* input) {
  return video::media::OpenContainer(path, RecordingFileOptions(cancel), input);
}

video::media::InputOpening OpenRecordingStreams(const std::string& path, const std::atomic<bool>* cancel,
                                                video::media::AvInputPtr* input) {
  return video::media::OpenInput(path, RecordingFileOptions(cancel), video::media::StreamInfo::Read, input);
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

MediaReader::MediaReader() = default;
MediaReader::~MediaReader() = default;

bool MediaReader::Open(const std::string& path, int decoderThreads, std::string* error,
                       const std::atomic<bool>* cancel, const DecodeNeeds& needs) {
  if (std::string refused = RefusedInput(path); !refused.empty()) {
    *error = refused;
    return false;
  }
  DecoderPlan plan;
  // FFmpeg advises against more than 16 threads for one decoder.
  constexpr int kMaxDefaultThreads = 16;
  plan.threads = decoderThreads > 0 ? decoderThreads : std::min(platform::UsableCores(), kMaxDefaultThreads);
  plan.threadsGiven = decoderThreads > 0;
  if (!OpenInput(path, cancel, needs, plan, error)) return false;
  if (!ChooseDecoder(plan, error)) return false;
  StartLoop(plan);
  DescribeStream();
  CountPromises(path);
  if (plan.reducedWhole && quietJudge_) StartQuietGroups(plan.tuning);
  return true;
}

bool MediaReader::OpenInput(const std::string& path, const std::atomic<bool>* cancel, const DecodeNeeds& needs,
                            DecoderPlan& plan, std::string* error) {
  video::media::InputOptions inputOptions = RecordingFileOptions(cancel);
  // Audio is read (not decoded): where its data ends tells, with the
  // video's, whether the file reaches its stated duration.
  inputOptions.otherStreams = video::media::OtherStreams::AudioRead;
  inputOptions.packetObserver = [this](const AVFormatContext& format, const AVPacket& packet) {
    NotePacketEnd(format, packet);
  };
  decoderErrors_ = std::make_unique<DecoderErrorWatch>();
  video::media::DecoderOptions decoderOptions;
  decoderOptions.threads = plan.threads;
  decoderOptions.configure = [&](const AVCodec& codec, AVCodecContext* decoder) { TuneDecoder(needs, codec, decoder, plan); };
  video::media::MediaInput::OpenResult opened = video::media::MediaInput::Open(path, inputOptions, decoderOptions);
  if (!opened.input) {
    if (opened.code == AVERROR_EXIT) {
      *error = "stopped before the end";
      return false;
    }
    *error = opened.detail;
    // An MP4 whose index was to come at its end, cut off before it.
    if (opened.code < 0 && MeasureContainer(path).CutShort())
      *error += " (the file is shorter than its own structure says: cut off?)";
    return false;
  }
  input_ = std::move(opened.input);
  return true;
}

void MediaReader::TuneDecoder(const DecodeNeeds& needs, const AVCodec& codec, AVCodecContext* decoder,
                              DecoderPlan& plan) {
  plan.reduction = needs.workingWidth > 0 ? WorkingFactor(decoder->width, needs.workingWidth) : 1;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.id);
  const bool intraOnly = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  const bool wholeDecoded =
      needs.whole == WholeFrames::Decoded || (needs.whole == WholeFrames::FromPacket && !intraOnly);
  DecoderTuning& tuning = plan.tuning;
  tuning = TuningFor(wholeDecoded ? ScanDecoding::Exact : needs.decoding, codec, plan.reduction, plan.threads);
  plan.reducedWhole = !wholeDecoded && !intraOnly && needs.decoding == ScanDecoding::Reduced;
  // Frame threads past 8 bought nothing at 1280 x 720 and below, where the
  // detector is then what limits the scan (720p HEVC: 0.32 s on 8 or 15),
  // and each holds pictures of its own (148 against 118 MB). A count the
  // caller gives is kept.
  constexpr int kSmallPictureFrameThreads = 8;
  if (!plan.threadsGiven && !intraOnly && (codec.capabilities & AV_CODEC_CAP_FRAME_THREADS) &&
      static_cast<std::int64_t>(decoder->width) * decoder->height <= 1280 * 720)
    tuning.decoderThreads = std::min(tuning.decoderThreads, kSmallPictureFrameThreads);
  // One thread's damaged pictures may leave parts undecoded, which would
  // show what the recycled buffer last held: that depends on when the
  // analysis let go of it. Frame threads give only clean pictures.
  tuning.blankPictures = plan.threads == 1;
  info_.lowresShift = ApplyTuning(tuning, codec, decoder);
  info_.packetsKept = needs.whole == WholeFrames::FromPacket && intraOnly && info_.lowresShift > 0;
  plan.grouped = needs.whole == WholeFrames::NotNeeded && needs.viewers == PictureViewers::DetectorOnly &&
                 IdrGroupDecoder::Suits(codec, tuning, plan.reduction);
  // The input's own decoder is then never used: no threads for it.
  if (plan.grouped) decoder->thread_count = 1;
  // Its threads copy the watch's mark when the decoder opens.
  decoderErrors_->Watch(decoder);
}

bool MediaReader::ChooseDecoder(DecoderPlan& plan, std::string* error) {
  const AVStream* stream = input_->Stream();
  const AVCodec& codec = *input_->Decoder()->codec;
  const DecoderTuning& tuning = plan.tuning;
  if (plan.grouped) {
    std::unique_ptr<IdrGroupDecoder> groups = IdrGroupDecoder::Open(codec, *stream->codecpar, stream->time_base,
                                                                    tuning, plan.reduction, plan.threads, error);
    if (!groups) return false;
    parallel_ = std::move(groups);
    info_.reducedBy = plan.reduction;
  } else if (ParallelIntraDecoder::Suits(codec, *stream->codecpar, tuning) &&
             (plan.threads > 1 || !ParallelIntraDecoder::Suits(codec))) {
    // Groups go to fresh decoders at one thread as at many, so that a
    // damaged group's headers reach no other group at any thread count.
    std::unique_ptr<ParallelIntraDecoder> pool =
        ParallelIntraDecoder::Open(codec, *stream->codecpar, stream->time_base, tuning, plan.threads, error);
    if (!pool) return false;
    parallel_ = std::make_unique<ParallelFrameDecoder>(std::move(pool));
  } else if (input_->Decoder()->active_thread_type & FF_THREAD_FRAME) {
    // On a damaged file frame threads alone would make the pictures depend
    // on the thread count and on the threads' timing.
    plan.steady = true;
    parallel_ = std::make_unique<SteadyFrameDecoder>(input_->Decoder(), *decoderErrors_, *stream->codecpar,
                                                     [stream, tuning] { return OpenOneThreadDecoder(*stream, tuning); });
  }
  return true;
}

void MediaReader::StartLoop(const DecoderPlan& plan) {
  const AVCodec& codec = *input_->Decoder()->codec;
  if (plan.tuning.skipNonReference && NonReferencePackets::Reads(codec.id) && (!parallel_ || plan.grouped || plan.steady))
    skippable_.emplace(*input_->Stream()->codecpar);
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.id);
  intraOnly_ = !skippable_ && descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
  auto reader = [this](AVPacket* packet) { return ReadPacket(packet); };
  loop_ = parallel_ ? std::make_unique<DecodeLoop>(parallel_.get(), reader)
                    : std::make_unique<DecodeLoop>(input_->Decoder(), reader);
}

void MediaReader::DescribeStream() {
  const AVStream* stream = input_->Stream();
  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  info_.pixelFormat = info_.reducedBy > 1 ? AV_PIX_FMT_GRAY8 : input_->Decoder()->pix_fmt;
  info_.timeBase = stream->time_base;
  info_.fps = input_->FramesPerSecond();
  info_.codecName = input_->Decoder()->codec->name;
}

void MediaReader::StartQuietGroups(const DecoderTuning& tuning) {
  const AVStream& stream = *input_->Stream();
  const AVCodecID id = stream.codecpar->codec_id;
  // The codecs whose key frames are known to start a group no picture
  // outside it refers to (or that the group's first packets tell).
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC && id != AV_CODEC_ID_MPEG4 &&
      id != AV_CODEC_ID_MPEG2VIDEO && id != AV_CODEC_ID_MPEG1VIDEO)
    return;
  if (static_cast<std::int64_t>(stream.codecpar->width) * stream.codecpar->height > kLargestQuietPicture) return;
  video::media::AvCodecContextPtr decoder = OpenOneThreadDecoder(stream, tuning);
  if (!decoder) return;
  VideoInfo judged = info_;
  judged.lowresShift = decoder->lowres;
  judged.reducedBy = 1;
  judged.pixelFormat = decoder->pix_fmt;
  std::unique_ptr<KeyFrameJudge> judge = quietJudge_(judged, std::move(decoder));
  if (!judge) return;
  auto source = [this](AVPacket* packet) {
    for (;;) {
      const int read = input_->ReadVideoPacket(packet);
      // An empty video chunk is a frame the recorder skipped to keep real time.
      if (read < 0 || packet->size > 0) return read;
      av_packet_unref(packet);
    }
  };
  QuietGroups::FreshStart fresh = [](const AVPacket& packet) { return (packet.flags & AV_PKT_FLAG_KEY) != 0; };
  if (id == AV_CODEC_ID_H264) {
    // A key flag may mark a recovery point; only an IDR picture with its
    // parameter sets lets a decoder start afresh.
    fresh = [starts = std::make_shared<NonReferencePackets>(*stream.codecpar)](const AVPacket& packet) {
      return (packet.flags & AV_PKT_FLAG_KEY) != 0 && starts->FreshStart(packet.data, packet.size);
    };
  }
  QuietLimits limits;
  limits.longestQuietTicks = av_rescale_q(kLongestQuietGroupMs, AVRational{1, 1000}, stream.time_base);
  quiet_ = std::make_unique<QuietGroups>(source, fresh, std::move(judge), limits);
}

std::int64_t MediaReader::QuietGroupsLeftOut() const { return quiet_ ? quiet_->QuietCount() : 0; }
std::int64_t MediaReader::GroupsDecodedWhole() const { return quiet_ ? quiet_->DenseCount() : 0; }

void MediaReader::CountPromises(const std::string& path) {
  const AVFormatContext* format = input_->Format();
  AVStream* stream = input_->Stream();
  const ContainerExtent extent = MeasureContainer(path);
  containerCutShort_ = extent.CutShort();
  if (std::strcmp(format->iformat->name, "avi") == 0) {
    // An AVI header counts every video chunk, the empty ones a capture
    // program writes for dropped frames too; each chunk lasts one tick of
    // the stream's time base, so the count times the tick is the stated
    // duration. The pictures promised are the index's chunks with data
    // (FFmpeg's index leaves the empty ones out); a cut file has no index.
    if (stream->nb_frames > 0)
      info_.durationSeconds = static_cast<double>(stream->nb_frames) * av_q2d(stream->time_base);
    const int entries = avformat_index_get_entries_count(stream);
    std::int64_t pictures = 0;
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      if (entry != nullptr && entry->size > 0) ++pictures;
    }
    if (!containerCutShort_) info_.declaredFrames = pictures;
    return;
  }
  info_.declaredFrames = stream->nb_frames > 0 ? stream->nb_frames : 0;
  // Only a duration the container states is a promise; one guessed from the
  // bit rate or from the timestamps at the file's end is not.
  if (format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && format->duration > 0 && !extent.fragmented)
    info_.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
}

MediaReader::Status MediaReader::Next(DecodedFrame& out, std::string* problem) {
  if (finished_) return Status::End;
  if (!waiting_ && !loopEnded_) {
    video::media::AvFramePtr frame(av_frame_alloc());
    const DecodeLoop::Status status = frame ? loop_->Next(frame.get()) : DecodeLoop::Status::DecodeFailed;
    if (status == DecodeLoop::Status::Frame) {
      waiting_ = std::move(frame);
    } else {
      loopEnded_ = true;
      loopStatus_ = frame ? static_cast<int>(status) : -1;
    }
  }
  NoteLostPictures();
  // A stand-in goes before the first decoded picture that follows it, and
  // those still owed at the end go before the end.
  if (!skippedPts_.empty()) {
    const std::int64_t next = *skippedPts_.begin();
    const std::int64_t decodedPts = waiting_ ? waiting_->best_effort_timestamp : AV_NOPTS_VALUE;
    if (!waiting_ || (decodedPts != AV_NOPTS_VALUE && next < decodedPts)) {
      skippedPts_.erase(skippedPts_.begin());
      // Nothing decoded before it (the picture sent before it was damaged):
      // the picture after it stands in. With none at all (the reading ended
      // without one) the places owed are lost with the pictures.
      const AVFrame* repeated = previous_ ? previous_.get() : waiting_.get();
      if (repeated == nullptr) {
        skippedPts_.clear();
        return Finish(loopStatus_, problem);
      }
      video::media::AvFramePtr standIn(av_frame_alloc());
      // Without memory for a reference to the picture the count cannot stay right: stop there.
      if (!standIn || av_frame_ref(standIn.get(), repeated) != 0) return Finish(-1, problem);
      standIn->pts = standIn->best_effort_timestamp = next;
      standIn->pkt_pos = -1;
      return Deliver(std::move(standIn), true, out);
    }
  }
  if (waiting_) {
    video::media::AvFramePtr frame = std::move(waiting_);
    if (skippable_ || intraOnly_ || quiet_) {
      previous_.reset(av_frame_alloc());
      if (previous_ && av_frame_ref(previous_.get(), frame.get()) != 0) previous_.reset();
    }
    return Deliver(std::move(frame), false, out);
  }
  return Finish(loopStatus_, problem);
}

void MediaReader::NoteLostPictures() {
  if (!intraOnly_) return;
  const std::int64_t next = waiting_ ? waiting_->best_effort_timestamp : std::numeric_limits<std::int64_t>::max();
  if (next == AV_NOPTS_VALUE) return;
  // Intra-only pictures come in the order of their packets.
  while (!awaitedPts_.empty() && awaitedPts_.front() < next) {
    skippedPts_.insert(awaitedPts_.front());
    awaitedPts_.pop_front();
  }
  if (!awaitedPts_.empty() && awaitedPts_.front() == next) awaitedPts_.pop_front();
}

MediaReader::Status MediaReader::Finish(int loopStatus, std::string* problem) {
  // Anything but a clean end is a cut-off or damaged file; the loop has
  // delivered the frames the decoder still held before saying so.
  finished_ = true;
  const int code = loopStatus >= 0 ? loop_->LastCode() : AVERROR(ENOMEM);
  switch (loopStatus >= 0 ? static_cast<DecodeLoop::Status>(loopStatus) : DecodeLoop::Status::DecodeFailed) {
    case DecodeLoop::Status::End:
      return Status::End;
    case DecodeLoop::Status::ReadFailed:
      broken_ = code == AVERROR_EXIT ? "stopped before the end" : "reading stopped: " + video::media::AvErrorText(code);
      break;
    case DecodeLoop::Status::Again:  // a file has its data; a read that waits for more is cut off
      broken_ = "reading stopped: " + video::media::AvErrorText(AVERROR(EAGAIN));
      break;
    default:
      broken_ = "decoding stopped: " + video::media::AvErrorText(code);
      break;
  }
  *problem = broken_;
  return Status::Broken;
}

MediaReader::Status MediaReader::Deliver(video::media::AvFramePtr frame, bool standIn, DecodedFrame& out) {
  const double frameTicks = 1.0 / (info_.fps * av_q2d(info_.timeBase));
  std::int64_t pts = frame ? frame->best_effort_timestamp : AV_NOPTS_VALUE;
  if (pts == AV_NOPTS_VALUE)
    pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + std::max<std::int64_t>(1, std::llround(frameTicks));
  if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
  lastPts_ = pts;
  out.index = framesRead_++;
  out.pts = pts;
  out.timeSeconds = static_cast<double>(pts - firstPts_) * av_q2d(info_.timeBase);
  out.packet = info_.packetsKept && !standIn ? TakePacketOf(*frame) : nullptr;
  out.standIn = standIn;
  out.frame = std::move(frame);
  return Status::Frame;
}

bool MediaReader::SkipPacket(const AVPacket& packet) {
  if (!skippable_ || skipStopped_) return false;
  if (packet.pts == AV_NOPTS_VALUE) {
    // Without a pts a stand-in has no place: from here on every packet is decoded.
    skipStopped_ = true;
    return false;
  }
  if (skippedPts_.count(packet.pts) != 0) return false;
  if (lowestSentPts_ == AV_NOPTS_VALUE || packet.pts <= lowestSentPts_ || !skippable_->Droppable(packet.data, packet.size)) {
    lowestSentPts_ = lowestSentPts_ == AV_NOPTS_VALUE ? packet.pts : std::min(lowestSentPts_, packet.pts);
    return false;
  }
  skippedPts_.insert(packet.pts);
  ++packetsSkipped_;
  return true;
}

void MediaReader::NotePacketEnd(const AVFormatContext& format, const AVPacket& packet) {
  const std::int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts == AV_NOPTS_VALUE) return;
  const AVRational timeBase = format.streams[packet.stream_index]->time_base;
  const std::int64_t end = av_rescale_q(ts + std::max<std::int64_t>(packet.duration, 0), timeBase, AV_TIME_BASE_Q);
  endMicroseconds_ = std::max(endMicroseconds_, end);
}

int MediaReader::ReadPacket(AVPacket* packet) {
  for (;;) {
    const int read = quiet_ ? quiet_->Read(packet, &leftOut_) : input_->ReadVideoPacket(packet);
    if (read < 0) return read;
    for (const std::int64_t pts : leftOut_) skippedPts_.insert(pts);
    packetsSkipped_ += static_cast<std::int64_t>(leftOut_.size());
    quietLeftOut_ += static_cast<std::int64_t>(leftOut_.size());
    leftOut_.clear();
    // An empty video chunk is a frame the recorder skipped to keep real
    // time: an empty packet would tell the decoder the stream is over.
    if (packet->size == 0 || SkipPacket(*packet)) {
      av_packet_unref(packet);
      continue;
    }
    if (intraOnly_) {
      // Without times, a lost picture has no place to keep.
      if (packet->pts == AV_NOPTS_VALUE || (!awaitedPts_.empty() && packet->pts <= awaitedPts_.back())) {
        intraOnly_ = false;
        awaitedPts_.clear();
      } else {
        awaitedPts_.push_back(packet->pts);
      }
    }
    if (info_.packetsKept) {
      // An intra-only decoder gives each picture before the next packet's,
      // so a few are ever waiting here.
      video::media::AvPacketPtr kept(av_packet_alloc());
      if (kept && av_packet_ref(kept.get(), packet) == 0) sent_.push_back(Share(std::move(kept)));
      while (sent_.size() > 64) sent_.pop_front();
    }
    return 0;
  }
}

video::media::AvCodecContextPtr MediaReader::OpenWholeDecoder(std::string* error) const {
  if (!input_) {
    *error = "no decoder";
    return nullptr;
  }
  video::media::DecoderOptions options;
  options.threads = 1;
  options.configure = [](const AVCodec& codec, AVCodecContext* decoder) {
    DecoderTuning whole = TuningFor(ScanDecoding::Exact, codec, 1, 1);
    // A clip keeps what can be made of a damaged frame; the scan counted it.
    whole.damageIsError = false;
    ApplyTuning(whole, codec, decoder);
  };
  video::VideoError failure = video::VideoError::None;
  return video::media::OpenDecoder(*input_->Stream(), options, &failure, error);
}

video::media::AvSharedPacket MediaReader::TakePacketOf(const AVFrame& frame) {
  if (frame.pkt_pos < 0) return nullptr;
  const auto match =
      std::find_if(sent_.begin(), sent_.end(), [&](const video::media::AvSharedPacket& p) { return p->pos == frame.pkt_pos; });
  if (match == sent_.end()) return nullptr;
  video::media::AvSharedPacket packet = *match;
  sent_.erase(sent_.begin(), match + 1);
  return packet;
}

ReadFacts MediaReader::Facts() const {
  ReadFacts facts;
  facts.framesRead = framesRead_;
  if (loop_) {
    const DecodeLoop::Counts& counts = loop_->GetCounts();
    // A picture left out by the scan was read whole; only its decoding was spared.
    facts.picturesRead = counts.packets + packetsSkipped_;
    facts.damagedFrames = counts.brokenPackets + counts.flaggedFrames;
    // An intra-only picture that gave no frame was lost even when the
    // decoder kept quiet about it; one the file marks to be decoded but not
    // shown (an edit list's trim) yields no frame.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(input_->Decoder()->codec_id);
    const bool intraOnly = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
    if (finished_ && intraOnly) facts.damagedFrames = std::max(facts.damagedFrames, counts.packetsShown - counts.frames);
    // A scaled decode runs no error concealment, which is what finds the
    // parts of a predicted picture its damage left out without a word.
    facts.concealmentUnseen = info_.lowresShift > 0 && !intraOnly;
    facts.stillPicturesUndecoded = quietLeftOut_;
  }
  if (input_ && endMicroseconds_ != std::numeric_limits<std::int64_t>::min()) {
    const std::int64_t start = input_->Format()->start_time != AV_NOPTS_VALUE ? input_->Format()->start_time : 0;
    facts.secondsRead = static_cast<double>(std::max<std::int64_t>(endMicroseconds_ - start, 0)) / AV_TIME_BASE;
  }
  facts.frameSeconds = 1.0 / info_.fps;
  facts.framesPromised = info_.declaredFrames;
  facts.secondsPromised = info_.durationSeconds;
  facts.containerCutShort = containerCutShort_;
  facts.readProblem = broken_;
  return facts;
}

}  // namespace batch
