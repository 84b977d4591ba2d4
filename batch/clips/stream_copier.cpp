#include "batch/clips/stream_copier.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "media/av_owned.h"
#include "media/packet_muxer.h"
#include "batch/scan/media_reader.h"

namespace batch {

namespace {

using video::media::MuxFormat;
using video::media::PacketMuxer;

struct Source {
  video::media::AvInputPtr input;
  int video = -1;
};

bool OpenSource(const std::string& path, Source& source, std::string* error, const std::atomic<bool>* cancel) {
  if (std::string refused = RefusedInput(path); !refused.empty()) {
    *error = refused;
    return false;
  }
  int result = OpenRecordingFile(path, cancel, &source.input);
  if (result < 0) {
    *error = "cannot open: " + video::media::AvErrorText(result);
    return false;
  }
  AVFormatContext* raw = source.input.get();
  if ((result = avformat_find_stream_info(raw, nullptr)) < 0) {
    *error = "cannot read the stream information: " + video::media::AvErrorText(result);
    return false;
  }
  // Among the streams a decoder can read, as the scan chose it: a damaged
  // header may declare a huge picture of an unknown codec.
  const AVCodec* decoder = nullptr;
  source.video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (source.video < 0) {
    *error = "no video stream";
    return false;
  }
  return true;
}

// What becomes of one input stream, as it was when the file was opened.
struct StreamSlot {
  int out = -1;  // output stream index; -1: left out
  AVCodecID codec = AV_CODEC_ID_NONE;
};

// An audio stream declared before any of its packets came (a programme
// whose audio starts later) has no sample rate or channels yet, and no
// muxer takes it: it is left out, as FFmpeg's own stream copy leaves out
// what it could not identify.
bool CopyableAudio(const AVCodecParameters& par) {
  return par.codec_type == AVMEDIA_TYPE_AUDIO && par.codec_id != AV_CODEC_ID_NONE && par.sample_rate > 0 &&
         par.ch_layout.nb_channels > 0;
}

bool AddOutputStream(PacketMuxer& out, const AVStream& in, StreamSlot* slot, std::string* error) {
  const AVCodecParameters* par = in.codecpar;
  const int index = out.AddStream(*par, in.time_base);
  if (index < 0) {
    *error = "out of memory";
    return false;
  }
  AVStream& stream = out.Stream(index);
  // The tag belongs to the source container; the muxer picks its own.
  stream.codecpar->codec_tag = 0;
  // An AVI's block alignment for AC3 (and for MP3, its frame size) would
  // make a muxer write the audio as fixed-size samples, which readers then
  // time by bytes, not by frames.
  if (par->codec_id == AV_CODEC_ID_AC3 ||
      (par->codec_id == AV_CODEC_ID_MP3 &&
       (par->block_align == 1 || par->block_align == 576 || par->block_align == 1152)))
    stream.codecpar->block_align = 0;
  stream.avg_frame_rate = in.avg_frame_rate;
  stream.r_frame_rate = in.r_frame_rate;
  slot->out = index;
  slot->codec = par->codec_id;
  return true;
}

// The clip file with its streams and header written; the slots say which
// input stream goes where.
std::unique_ptr<PacketMuxer> OpenClip(const Source& source, const std::string& outputPath,
                                      const std::string& containerName, std::vector<StreamSlot>* slots,
                                      std::string* error) {
  int result = 0;
  std::unique_ptr<PacketMuxer> out = PacketMuxer::Create(MuxFormat::Clip(containerName), &result);
  if (!out) {
    *error = "no container for " + containerName + ": " + video::media::AvErrorText(result);
    return nullptr;
  }
  const AVFormatContext* in = source.input.get();
  slots->assign(in->nb_streams, StreamSlot{});
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const bool wanted = static_cast<int>(i) == source.video || CopyableAudio(*in->streams[i]->codecpar);
    if (wanted && !AddOutputStream(*out, *in->streams[i], &(*slots)[i], error)) return nullptr;
  }
  PacketMuxer::Step step = PacketMuxer::Step::CreateFile;
  if ((result = out->Begin(outputPath, nullptr, &step)) < 0) {
    switch (step) {
      case PacketMuxer::Step::CreateFile:
        *error = "cannot create " + outputPath + ": " + video::media::AvErrorText(result);
        break;
      case PacketMuxer::Step::OutputBuffer: *error = "out of memory"; break;
      case PacketMuxer::Step::WriteHeader:
      case PacketMuxer::Step::AviHeader:
        *error = "cannot write the clip's header (the source's codecs may not fit this container): " +
                 video::media::AvErrorText(result);
        break;
    }
    return nullptr;
  }
  return out;
}

// How far before a frame's byte position a pass by position begins, and
// how far past it the frame is given up for.
constexpr std::int64_t kBytePositionSlack = 512 * 1024;

// Where one pass over the source begins.
enum class Start {
  AtBytePosition,  // at the first frame's own packet
  FromBytePosition,  // somewhere at or before the first frame's packet, in decode order
  Seeked,          // a seek to some time at or before the first frame
  FileStart,       // the file's first packet
};

enum class Pass { Done, StartedTooLate, Failed };

// One pass: finds the clip's first key frame in the packets read and
// copies from there to the range's end.
class StretchPass {
 public:
  // restartsToPass: how often the video's timestamps step back, from where
  // the pass begins, before the stretch's own recording; -1: not counted.
  StretchPass(AVFormatContext* in, int video, PacketMuxer* out, const std::vector<StreamSlot>& slots,
              const CopyRange& range, Start start, int restartsToPass)
      : in_(in), video_(video), out_(out), slots_(slots), range_(range), start_(start),
        restartsToPass_(restartsToPass),
        videoBase_(in->streams[video]->time_base), lastDts_(slots.size(), AV_NOPTS_VALUE),
        lastDuration_(slots.size(), 0) {}

  Pass Run(const std::atomic<bool>* cancel, std::string* error);

 private:
  enum class Step { Next, Stop, TooLate, Failed };
  Step BeforeAnchor(video::media::AvPacketPtr packet);
  std::optional<Step> InOtherRecording(const AVPacket& packet);
  Step AfterAnchor(AVPacket* packet);
  Step Anchor();
  bool Write(AVPacket* packet);
  bool WithParameterSets(AVPacket* packet) const;
  bool IsFirstFrame(std::int64_t pts) const;
  double Seconds(const AVPacket& packet) const;
  double AnchorSeconds() const { return static_cast<double>(anchorPts_) * av_q2d(videoBase_); }

  AVFormatContext* in_;
  int video_;
  PacketMuxer* out_;
  const std::vector<StreamSlot>& slots_;
  const CopyRange& range_;
  Start start_;
  int restartsToPass_;
  int restartsSeen_ = 0;
  std::int64_t lastReadDts_ = AV_NOPTS_VALUE;  // of the video packets read before the anchor
  AVRational videoBase_;
  // Packets from the last key frame at or before firstPts, held until it is
  // certain no later key frame still qualifies.
  std::vector<video::media::AvPacketPtr> held_;
  bool anchored_ = false;  // the key frame to start from has been found and written
  std::int64_t anchorPts_ = 0;
  bool videoDone_ = false;    // a packet at or past the range's end was read
  bool videoClosed_ = false;  // and no more pictures are written
  std::int64_t videoWritten_ = 0;
  std::int64_t videoRead_ = 0;  // before the anchor, in a pass from the file's start
  bool timestamped_ = false;    // a video packet of this pass had a timestamp
  bool parameterSetsWritten_ = false;
  std::int64_t furthestVideoPts_ = AV_NOPTS_VALUE;  // as read, of the video packets written
  std::int64_t lastVideoDts_ = AV_NOPTS_VALUE;  // as read, of the video packets written
  // Per input stream: the last dts written and its duration, in that
  // stream's time base.
  std::vector<std::int64_t> lastDts_;
  std::vector<std::int64_t> lastDuration_;
  std::string error_;
};

Pass StretchPass::Run(const std::atomic<bool>* cancel, std::string* error) {
  video::media::AvPacketPtr packet(av_packet_alloc());
  while (av_read_frame(in_, packet.get()) >= 0) {
    if (cancel != nullptr && *cancel) break;
    video::media::AvPacketPtr current(av_packet_clone(packet.get()));
    av_packet_unref(packet.get());
    // A stream that appeared after the open has no place in the clip.
    if (!current || current->stream_index < 0 || static_cast<std::size_t>(current->stream_index) >= slots_.size() ||
        slots_[static_cast<std::size_t>(current->stream_index)].out < 0)
      continue;
    if (in_->streams[current->stream_index]->codecpar->codec_id !=
        slots_[static_cast<std::size_t>(current->stream_index)].codec) {
      *error = "stream " + std::to_string(current->stream_index) + " changes its codec part way; it cannot be copied";
      return Pass::Failed;
    }
    const Step step = anchored_ ? AfterAnchor(current.get()) : BeforeAnchor(std::move(current));
    if (step == Step::Stop) break;
    if (step == Step::TooLate && start_ != Start::FileStart) return Pass::StartedTooLate;
    if (step == Step::TooLate) {
      *error = "the clip's first frame is not in the file";
      return Pass::Failed;
    }
    if (step == Step::Failed) {
      *error = error_;
      return Pass::Failed;
    }
  }
  if (cancel != nullptr && *cancel) {
    *error = "stopped before the end";
    return Pass::Failed;
  }
  if (!anchored_ && held_.empty()) {
    if (start_ != Start::FileStart) return Pass::StartedTooLate;
    *error = "no video frame to start the clip from";
    return Pass::Failed;
  }
  // The stretch reaches the end of the file before a later frame showed up.
  for (video::media::AvPacketPtr& h : held_)
    if (!Write(h.get())) {
      *error = error_;
      return Pass::Failed;
    }
  return Pass::Done;
}

bool StretchPass::IsFirstFrame(std::int64_t pts) const { return pts == range_.firstPts; }

// Counts the video's steps back while the pass has not begun the clip: the
// step for a packet of a recording before the stretch's (Next) or after it
// (the clip is then what was held); none for one of the stretch's own.
std::optional<StretchPass::Step> StretchPass::InOtherRecording(const AVPacket& packet) {
  if (restartsToPass_ < 0) return std::nullopt;
  if (packet.stream_index == video_ && packet.dts != AV_NOPTS_VALUE) {
    if (lastReadDts_ != AV_NOPTS_VALUE && packet.dts <= lastReadDts_) ++restartsSeen_;
    lastReadDts_ = packet.dts;
  }
  if (restartsSeen_ < restartsToPass_) return Step::Next;
  if (restartsSeen_ == restartsToPass_) return std::nullopt;
  // The recording ended before a frame past the first one came: the
  // stretch is what was held.
  if (held_.empty()) return Step::TooLate;
  const Step anchored = Anchor();
  return anchored == Step::Next ? Step::Stop : anchored;
}

StretchPass::Step StretchPass::BeforeAnchor(video::media::AvPacketPtr current) {
  if (const std::optional<Step> other = InOtherRecording(*current)) return *other;
  const bool isVideo = current->stream_index == video_;
  const std::int64_t pts = current->pts != AV_NOPTS_VALUE ? current->pts : current->dts;
  if (isVideo && pts != AV_NOPTS_VALUE) timestamped_ = true;
  if (isVideo && pts == AV_NOPTS_VALUE && !timestamped_) {
    // No timestamps (a raw stream): the frame is counted from the file's
    // start. A key frame has as many pictures before it in decode order as
    // before it on screen. After a seek, the rest of a packet cut by it
    // comes without them too, and is passed over.
    if (start_ != Start::FileStart) return Step::Next;
    if (videoRead_++ != range_.firstFrameIndex) return Step::Next;
    anchorPts_ = 0;
    held_.push_back(std::move(current));
    return Anchor();
  }
  if (start_ == Start::AtBytePosition) {
    // Read from a little before the position, as a seek by bytes lands on
    // the next packet that begins after it; a frame with this pts elsewhere
    // is another recording's.
    if (!isVideo) return Step::Next;
    const bool here = current->pos < 0 || current->pos == range_.firstBytePos;
    if (!IsFirstFrame(pts) || !here || !(current->flags & AV_PKT_FLAG_KEY)) {
      const bool past = current->pos >= 0 && current->pos > range_.firstBytePos + kBytePositionSlack;
      return past ? Step::TooLate : Step::Next;
    }
    anchorPts_ = pts;
    held_.push_back(std::move(current));
    return Anchor();
  }
  // A seek may land in the middle of a picture, whose rest then comes with
  // the picture's pts: only a packet flagged key begins a clip, and only
  // one with a time (a damaged one may have none).
  if (isVideo && (current->flags & AV_PKT_FLAG_KEY) && pts != AV_NOPTS_VALUE && pts <= range_.firstPts) {
    held_.clear();
    anchorPts_ = pts;
    held_.push_back(std::move(current));
    return Step::Next;
  }
  if (!isVideo || pts <= range_.firstPts) {
    if (!held_.empty()) held_.push_back(std::move(current));
    return Step::Next;
  }
  if (held_.empty()) {
    // No key frame at or before the start was read: from earlier, or, from
    // the file's start, begin at the next key frame.
    if (start_ != Start::FileStart) return Step::TooLate;
    if (!(current->flags & AV_PKT_FLAG_KEY)) return Step::Next;
    anchorPts_ = pts;
  }
  const Step anchored = Anchor();
  return anchored == Step::Next ? AfterAnchor(current.get()) : anchored;
}

StretchPass::Step StretchPass::Anchor() {
  anchored_ = true;
  for (video::media::AvPacketPtr& h : held_) {
    const bool heldVideo = h->stream_index == video_;
    if (!heldVideo && Seconds(*h) < AnchorSeconds()) continue;
    if (heldVideo) {
      const std::int64_t pts = h->pts != AV_NOPTS_VALUE ? h->pts : h->dts;
      if (pts != AV_NOPTS_VALUE && pts < anchorPts_) continue;  // leading frames of an open GOP
      lastVideoDts_ = h->dts;
      furthestVideoPts_ = std::max(furthestVideoPts_, pts);
      ++videoWritten_;
    }
    if (!Write(h.get())) return Step::Failed;
  }
  held_.clear();
  return Step::Next;
}

StretchPass::Step StretchPass::AfterAnchor(AVPacket* current) {
  const std::int64_t pts = current->pts != AV_NOPTS_VALUE ? current->pts : current->dts;
  if (current->stream_index == video_) {
    // Timestamps that step back belong to another recording joined on, or
    // to a camera that restarted: the clip ends before them.
    if (current->dts != AV_NOPTS_VALUE && lastVideoDts_ != AV_NOPTS_VALUE && current->dts <= lastVideoDts_)
      return Step::Stop;
    // Decode order: once a packet's dts reaches the end, every later frame
    // shows after it.
    const std::int64_t dts = current->dts != AV_NOPTS_VALUE ? current->dts : pts;
    if (range_.endPts && dts >= *range_.endPts) videoDone_ = true;
    if (pts == AV_NOPTS_VALUE && range_.frameCount > 0 &&
        videoWritten_ >= range_.frameCount + std::max(0, in_->streams[video_]->codecpar->video_delay))
      videoDone_ = videoClosed_ = true;
    if (pts != AV_NOPTS_VALUE && pts < anchorPts_) return Step::Next;  // leading frames of an open GOP
    if (videoDone_) {
      // A picture after the end may have been written as a reference of
      // one before it; the pictures shown between them complete the clip,
      // so it holds no gap.
      if (videoClosed_ || pts > furthestVideoPts_) {
        videoClosed_ = true;
        return Step::Next;
      }
    }
    if (current->dts != AV_NOPTS_VALUE) lastVideoDts_ = current->dts;
    furthestVideoPts_ = std::max(furthestVideoPts_, pts);
    ++videoWritten_;
    return Write(current) ? Step::Next : Step::Failed;
  }
  const double at = Seconds(*current);
  if (range_.endPts && at >= static_cast<double>(*range_.endPts) * av_q2d(videoBase_))
    return videoDone_ ? Step::Stop : Step::Next;
  if (at < AnchorSeconds()) return Step::Next;
  return Write(current) ? Step::Next : Step::Failed;
}

double StretchPass::Seconds(const AVPacket& packet) const {
  const std::int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  return static_cast<double>(ts) * av_q2d(in_->streams[packet.stream_index]->time_base);
}

bool StretchPass::Write(AVPacket* p) {
  const std::size_t index = static_cast<std::size_t>(p->stream_index);
  const AVStream* sin = in_->streams[p->stream_index];
  const int sout = slots_[index].out;
  const std::int64_t offset = av_rescale_q(anchorPts_, videoBase_, sin->time_base);
  if (p->pts != AV_NOPTS_VALUE) p->pts -= offset;
  if (p->dts != AV_NOPTS_VALUE) p->dts -= offset;
  std::int64_t& last = lastDts_[index];
  if (p->dts == AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE && p->stream_index != video_) p->dts = p->pts;
  if (p->dts == AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE && last == AV_NOPTS_VALUE) {
    // The first pictures after a seek in Matroska have no dts (the demuxer
    // works it out from pictures it has not read): as FFmpeg's own stream
    // copy does, the first one decodes as many frames before it shows as
    // the stream reorders.
    const std::int64_t frame =
        p->duration > 0 ? p->duration
                        : std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(sin->avg_frame_rate), sin->time_base));
    p->dts = p->pts - std::max(0, sin->codecpar->video_delay) * frame;
  }
  if (last != AV_NOPTS_VALUE && (p->dts == AV_NOPTS_VALUE || p->dts <= last)) {
    const std::int64_t next = last + std::max<std::int64_t>(1, lastDuration_[index]);
    if (p->pts != AV_NOPTS_VALUE && p->pts == p->dts) p->pts = next;
    p->dts = next;
    if (p->pts != AV_NOPTS_VALUE && p->pts < p->dts) p->pts = p->dts;
  }
  // A damaged picture without a pts would fail the clip in a muxer that
  // needs one on every packet (Matroska): it shows at its decode time.
  if (p->pts == AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && !out_->KeepsNoTimes())
    p->pts = p->dts;
  if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && p->pts < p->dts) {
    // A damaged packet that shows before it decodes: both become the middle
    // one of pts, dts and the next free dts, as FFmpeg's own stream copy
    // mends it, rather than fail the clip in the muxer.
    const std::int64_t next = last == AV_NOPTS_VALUE ? p->dts : last + 1;
    const std::int64_t middle = std::max(std::min(p->pts, p->dts), std::min(std::max(p->pts, p->dts), next));
    p->pts = p->dts = std::max(middle, next);
  }
  if (p->dts != AV_NOPTS_VALUE) last = p->dts;
  lastDuration_[index] = p->duration;
  av_packet_rescale_ts(p, sin->time_base, out_->TimeBase(sout));
  p->stream_index = sout;
  p->pos = -1;
  if (!parameterSetsWritten_ && p->stream_index == slots_[static_cast<std::size_t>(video_)].out) {
    parameterSetsWritten_ = true;
    if (!WithParameterSets(p)) {
      error_ = "out of memory";
      return false;
    }
  }
  const int written = out_->Write(*p);
  if (written < 0) {
    error_ = "cannot write the clip: " + video::media::AvErrorText(written);
    return false;
  }
  return true;
}

// A raw stream holds no header: an encoder that sent its parameter sets
// only once, at the start, leaves a clip from a later key frame without
// them. They go before its first picture, as the demuxer found them.
bool StretchPass::WithParameterSets(AVPacket* packet) const {
  if (!out_->KeepsNoTimes()) return true;
  const AVCodecParameters* par = in_->streams[video_]->codecpar;
  const bool annexB = par->extradata_size > 4 && par->extradata[0] == 0 && par->extradata[1] == 0 &&
                      (par->extradata[2] == 1 || (par->extradata[2] == 0 && par->extradata[3] == 1));
  if (!annexB) return true;
  video::media::AvPacketPtr joined(av_packet_alloc());
  if (!joined || av_new_packet(joined.get(), par->extradata_size + packet->size) < 0 ||
      av_packet_copy_props(joined.get(), packet) < 0)
    return false;
  std::copy_n(par->extradata, par->extradata_size, joined->data);
  std::copy_n(packet->data, packet->size, joined->data + par->extradata_size);
  joined->stream_index = packet->stream_index;
  av_packet_unref(packet);
  av_packet_move_ref(packet, joined.get());
  return true;
}

// Where a pass by position begins: a little before the frame's position,
// as a seek by bytes lands on the next packet that begins after it.
std::int64_t SeekPointFor(const CopyRange& range) {
  return std::max<std::int64_t>(0, range.firstBytePos - kBytePositionSlack);
}

// Places the source for a pass; false when it cannot be placed so.
bool Place(Source& source, Start start, double backSeconds, std::int64_t seekByte, const CopyRange& range) {
  AVFormatContext* in = source.input.get();
  if (start == Start::AtBytePosition || start == Start::FromBytePosition)
    return av_seek_frame(in, -1, seekByte, AVSEEK_FLAG_BYTE) >= 0;
  const AVRational base = in->streams[source.video]->time_base;
  const std::int64_t back = static_cast<std::int64_t>(backSeconds / av_q2d(base));
  return av_seek_frame(in, source.video, range.firstPts - back, AVSEEK_FLAG_BACKWARD) >= 0;
}

// Seeking in a container without an index (MPEG-TS, MPEG-PS) lands on some
// packet near the time asked for, often past the key frame wanted: each
// pass that starts too late is followed by one that starts further back.
constexpr double kSeekBackSeconds[] = {0.0, 2.0, 10.0, 60.0, 600.0};

}  // namespace

bool CopyStretch(const std::string& inputPath, const CopyRange& range, const std::string& outputPath,
                 const std::string& containerName, std::string* error, const std::atomic<bool>* cancel) {
  Source source;
  if (!OpenSource(inputPath, source, error, cancel)) return false;
  std::vector<StreamSlot> slots;
  const std::unique_ptr<PacketMuxer> out = OpenClip(source, outputPath, containerName, &slots, error);
  if (!out) return false;

  struct Attempt {
    Start start;
    double backSeconds = 0.0;
    CopyRange range;           // AtBytePosition: firstBytePos as this demuxer places the packet
    std::int64_t seekByte = 0;  // AtBytePosition, FromBytePosition
    int restartsToPass = -1;    // counted from where the pass begins; -1: not counted
  };
  std::vector<Attempt> attempts;
  const AVInputFormat* format = source.input->iformat;
  // Timestamps that may restart make a frame's pts ambiguous: its position
  // in the file tells which one is meant.
  if (std::strcmp(format->name, "mpeg") == 0) {
    // MPEG-PS gives a position and a pts only to the first picture that
    // begins in each of its packs, and a seek by time there assumes times
    // that never restart: the clip is found in decode order from a place
    // known to be early enough, its recording told by the steps back.
    if (range.passBytePos >= 0)
      attempts.push_back({Start::FromBytePosition, 0.0, range, range.passBytePos,
                          std::max(0, range.restartsBefore - range.passRestarts)});
    attempts.push_back({Start::FileStart, 0.0, range, 0, range.restartsBefore});
  } else if (range.firstBytePos >= 0 && std::strcmp(format->name, "mpegts") == 0) {
    attempts.push_back({Start::AtBytePosition, 0.0, range, SeekPointFor(range)});
  }
  if (attempts.empty() || attempts.back().start != Start::FileStart) {
    for (const double back : kSeekBackSeconds) attempts.push_back({Start::Seeked, back, range});
    attempts.push_back({Start::FileStart, 0.0, range});
  }

  for (const Attempt& attempt : attempts) {
    if (attempt.start == Start::FileStart) {
      // Opened again: a seek to the start is not exact in every container.
      source = Source{};
      if (!OpenSource(inputPath, source, error, cancel)) return false;
    } else if (!Place(source, attempt.start, attempt.backSeconds, attempt.seekByte, range)) {
      continue;
    }
    StretchPass pass(source.input.get(), source.video, out.get(), slots, attempt.range, attempt.start,
                     attempt.restartsToPass);
    const Pass outcome = pass.Run(cancel, error);
    if (outcome == Pass::Failed) return false;
    if (outcome == Pass::Done) break;
  }
  const int result = out->Finish();
  if (result < 0) {
    *error = "cannot finish the clip: " + video::media::AvErrorText(result);
    return false;
  }
  return true;
}

}  // namespace batch
