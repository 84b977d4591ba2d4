#include "batch/scan/steady_frame_decoder.h"

#include <algorithm>
#include <cerrno>

namespace batch {

namespace {

// Pictures a stream may hold back for reordering, and more: H.264 holds at
// most 16. More pictures waiting means a packet gave none.
constexpr std::size_t kMaxWaiting = 48;
// A damaged picture that later ones are predicted from may show no sign
// until a few packets after it: pictures are given this many packets
// behind. (On mutated H.264 files at 2 to 16 threads, 8 still let a
// damaged picture through now and then; 16 never did.) At full size the
// pictures waiting cost memory: about 32 frames of 1080p, 100 MB.
constexpr std::int64_t kGiveLag = 16;

// ReceiveFrame's own: the decoding went over to one thread; ask again.
constexpr int kModeChanged = 1;

bool ShowsDamage(const AVFrame& picture) {
  return picture.decode_error_flags != 0 || (picture.flags & AV_FRAME_FLAG_CORRUPT);
}

}  // namespace

SteadyFrameDecoder::SteadyFrameDecoder(AVCodecContext* threaded, const DecoderErrorWatch& errors,
                                       const AVCodecParameters& parameters, SingleOpener openSingle)
    : threaded_(threaded), errors_(errors), openSingle_(std::move(openSingle)) {
  errorsSeen_ = errors_.Errors();
  if (parameters.codec_id == AV_CODEC_ID_H264) h264_.emplace(parameters);
}

SteadyFrameDecoder::~SteadyFrameDecoder() = default;

bool SteadyFrameDecoder::IsFreshStart(const AVPacket& packet) {
  if (h264_) return h264_->FreshStart(packet.data, packet.size);
  return (packet.flags & AV_PKT_FLAG_KEY) != 0;
}

int SteadyFrameDecoder::SendPacket(const AVPacket* packet) {
  if (failed_) return AVERROR(ENOMEM);
  if (flushing_) return AVERROR_EOF;
  if (packet == nullptr) {
    flushing_ = true;
    if (!onOneThread_) {
      // The threads may report an earlier packet's failure here, as the
      // timing falls; it is logged, so the next receive goes over to one
      // thread, whose decoding of that packet gives (and counts) the error.
      const int flushed = avcodec_send_packet(threaded_, nullptr);
      return flushed == AVERROR(ENOMEM) || flushed == AVERROR_EOF ? flushed : 0;
    }
    // The one-thread loop reads it once the packets to decode again are in.
    return 0;
  }
  const std::int64_t tag = nextTag_;
  if (!onOneThread_) {
    const int sent = SendThreaded(*packet, tag, IsFreshStart(*packet) || nextIsStart_);
    if (sent != AVERROR(EAGAIN)) ++nextTag_;
    return sent;
  }
  // The loop takes packets as the decoder asks for them: this one waits for
  // it, after those to decode again.
  if (!replay_.empty() || incoming_.packet) return AVERROR(EAGAIN);
  video::media::AvPacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), packet) < 0) return AVERROR(ENOMEM);
  incoming_ = Kept{tag, std::move(copy), false};
  ++nextTag_;
  return 0;
}

int SteadyFrameDecoder::SendThreaded(const AVPacket& packet, std::int64_t tag, bool freshStart) {
  video::media::AvPacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), &packet) < 0) return AVERROR(ENOMEM);
  threaded_->reordered_opaque = tag;
  const int sent = avcodec_send_packet(threaded_, &packet);
  if (sent == AVERROR(EAGAIN)) return sent;
  nextIsStart_ = false;
  keptBytes_ += static_cast<std::size_t>(copy->size);
  if (freshStart) freshTags_.push_back(tag);
  kept_.push_back({tag, std::move(copy), freshStart});
  // A refused packet is sent again to the one-thread decoder, whose error counts.
  if ((sent < 0 || keptBytes_ > kKeptBytes) && !FallBack()) return AVERROR(ENOMEM);
  return 0;
}

int SteadyFrameDecoder::ReceiveFrame(AVFrame* frame) {
  for (;;) {
    if (failed_) return AVERROR(ENOMEM);
    const int received = onOneThread_ ? ReceiveSingle(frame) : ReceiveThreaded(frame);
    if (received != kModeChanged) return received;
  }
}

int SteadyFrameDecoder::ReceiveThreaded(AVFrame* frame) {
  for (;;) {
    if (GiveWaiting(frame)) return 0;
    if (threadedDrained_) {
      // The end, with pictures still waiting for one that never came.
      if (waiting_.empty() && firstMissing_ == nextTag_) return AVERROR_EOF;
      return FallBack() ? kModeChanged : AVERROR(ENOMEM);
    }
    video::media::AvFramePtr picture(av_frame_alloc());
    if (!picture) return AVERROR(ENOMEM);
    const int received = avcodec_receive_frame(threaded_, picture.get());
    if (received == AVERROR(EAGAIN)) return received;
    if (received == AVERROR_EOF) {
      threadedDrained_ = true;
      if (errors_.Errors() != errorsSeen_) return FallBack() ? kModeChanged : AVERROR(ENOMEM);
      continue;
    }
    // Every packet up to this picture's has been decoded: their errors are in.
    const bool errorsLogged = errors_.Errors() != errorsSeen_;
    if (received < 0 || errorsLogged || !TakeThreaded(std::move(picture)))
      return FallBack() ? kModeChanged : AVERROR(ENOMEM);
  }
}

bool SteadyFrameDecoder::TakeThreaded(video::media::AvFramePtr picture) {
  const std::int64_t tag = picture->reordered_opaque;
  if (ShowsDamage(*picture)) return false;
  // A picture twice, or of no packet sent: not what one thread would give.
  if (tag < firstMissing_ || tag >= nextTag_ || cameOut_.count(tag) != 0) return false;
  cameOut_.insert(tag);
  while (!cameOut_.empty() && *cameOut_.begin() == firstMissing_) {
    cameOut_.erase(cameOut_.begin());
    ++firstMissing_;
  }
  waiting_.push_back(std::move(picture));
  return waiting_.size() <= kMaxWaiting;
}

bool SteadyFrameDecoder::GiveWaiting(AVFrame* frame) {
  // Every packet before the first waiting picture's has given its picture,
  // clean, and so have the next few, or the stream has ended cleanly.
  const std::int64_t lag = threadedDrained_ ? 0 : kGiveLag;
  if (waiting_.empty() || waiting_.front()->reordered_opaque + lag >= firstMissing_) return false;
  video::media::AvFramePtr picture = std::move(waiting_.front());
  waiting_.pop_front();
  given_.insert(picture->reordered_opaque);
  TrimKept();
  av_frame_move_ref(frame, picture.get());
  return true;
}

std::int64_t SteadyFrameDecoder::OldestNotGiven() const {
  std::int64_t oldest = firstMissing_;
  for (const video::media::AvFramePtr& picture : waiting_) oldest = std::min(oldest, picture->reordered_opaque);
  return oldest;
}

void SteadyFrameDecoder::TrimKept() {
  // Decoding again starts at the fresh start before the last one at or
  // before the oldest picture not given: that one may be the damaged
  // picture, which one decoder would conceal from the pictures before it,
  // and a key frame of another codec than H.264 may have pictures after it
  // that refer to pictures before it.
  const std::size_t back = 1;
  const std::int64_t oldest = OldestNotGiven();
  while (freshTags_.size() > back + 1 && freshTags_[back + 1] <= oldest) freshTags_.pop_front();
  if (freshTags_.size() <= back || freshTags_[back] > oldest) return;
  const std::int64_t from = freshTags_.front();
  while (!kept_.empty() && kept_.front().tag < from) {
    keptBytes_ -= static_cast<std::size_t>(kept_.front().packet->size);
    kept_.pop_front();
  }
  given_.erase(given_.begin(), given_.lower_bound(from));
}

bool SteadyFrameDecoder::FallBack() {
  ++fallbacks_;
  if (!single_) single_ = openSingle_();
  if (!single_) {
    failed_ = true;
    return false;
  }
  if (!singleLoop_)
    singleLoop_ = std::make_unique<video::media::DecodeLoop>(
        single_.get(), [this](AVPacket* packet) { return ReadSingle(packet); });
  singleLoop_->Restart();  // flushes the one decoder
  avcodec_flush_buffers(threaded_);  // drops what its threads hold
  // kept_ starts at the fresh start chosen by TrimKept (or the stream's start).
  replay_ = std::move(kept_);
  kept_.clear();
  freshTags_.clear();
  keptBytes_ = 0;
  waiting_.clear();
  cameOut_.clear();
  threadedDrained_ = false;
  onOneThread_ = true;
  return true;
}

int SteadyFrameDecoder::ReadSingle(AVPacket* packet) {
  Kept next;
  if (!replay_.empty()) {
    next = std::move(replay_.front());
    replay_.pop_front();
  } else if (incoming_.packet) {
    next = std::move(incoming_);
    incoming_ = Kept{};
  } else {
    return flushing_ ? AVERROR_EOF : AVERROR(EAGAIN);
  }
  // The loop sends the packet right after: its picture carries the tag.
  single_->reordered_opaque = next.tag;
  av_packet_move_ref(packet, next.packet.get());
  return 0;
}

int SteadyFrameDecoder::ReceiveSingle(AVFrame* frame) {
  using Status = video::media::DecodeLoop::Status;
  for (;;) {
    // A packet the one decoder refused is given as that packet's error, as
    // one decoder gives it, before the pictures that came after it.
    if (owedErrors_ > 0) {
      --owedErrors_;
      return owedCode_;
    }
    if (held_) {
      av_frame_move_ref(frame, held_.get());
      held_.reset();
      return 0;
    }
    const std::int64_t brokenBefore = singleLoop_->BrokenPackets();
    const Status status = singleLoop_->Next(frame);
    owedErrors_ += singleLoop_->BrokenPackets() - brokenBefore;
    if (owedErrors_ > 0) owedCode_ = singleLoop_->LastCode();
    switch (status) {
      case Status::Frame:
        if (given_.count(frame->reordered_opaque) != 0) {
          av_frame_unref(frame);  // given by the threads before the damage
          continue;
        }
        if (owedErrors_ == 0) return 0;
        held_.reset(av_frame_alloc());
        if (!held_) return AVERROR(ENOMEM);
        av_frame_move_ref(held_.get(), frame);
        continue;
      case Status::Again:
        if (owedErrors_ > 0) continue;
        return AVERROR(EAGAIN);
      case Status::End:
        if (owedErrors_ > 0) continue;
        return AVERROR_EOF;
      default:
        // The one decoder gave up (out of memory, or failing for ever).
        return singleLoop_->LastCode() != 0 ? singleLoop_->LastCode() : AVERROR_BUG;
    }
  }
}

void SteadyFrameDecoder::Flush() {
  avcodec_flush_buffers(threaded_);
  if (singleLoop_) singleLoop_->Restart();
  onOneThread_ = false;
  kept_.clear();
  freshTags_.clear();
  keptBytes_ = 0;
  waiting_.clear();
  cameOut_.clear();
  given_.clear();
  replay_.clear();
  firstMissing_ = nextTag_;
  errorsSeen_ = errors_.Errors();
  nextIsStart_ = true;
  threadedDrained_ = false;
  flushing_ = false;
  incoming_ = Kept{};
  owedErrors_ = 0;
  held_.reset();
}

}  // namespace batch
