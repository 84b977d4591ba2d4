#include "batch/scan/parallel_intra_decoder.h"

#include <algorithm>
#include <cerrno>

#include "media/packet_decoder.h"

namespace batch {

namespace {

// Pictures kept decoded for the reader, at most, when groups are decoded
// side by side: enough for a group of several seconds per worker at a
// quarter of 640 x 480, a few at a quarter of 1080p.
constexpr std::size_t kGroupedPictureBytes = 24u << 20;
constexpr std::size_t kMaxGroupedPictures = 1024;

// The coding type of an MPEG-4 part 2 packet's first picture: the VOP start
// code, then two bits (0 intra, 1 predicted, 2 bidirectional, 3 sprite); -1
// when the packet holds none. The container's key flags are not trusted for
// this: a muxer may set them on every packet.
constexpr int kIntraVop = 0;
constexpr int kBidirectionalVop = 2;
int FirstVopType(const AVPacket& packet) {
  for (int i = 0; i + 4 < packet.size; ++i) {
    if (packet.data[i] == 0 && packet.data[i + 1] == 0 && packet.data[i + 2] == 1 && packet.data[i + 3] == 0xB6)
      return packet.data[i + 4] >> 6;
  }
  return -1;
}

}  // namespace

bool ParallelIntraDecoder::Suits(const AVCodec& codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.id);
  if (descriptor == nullptr || !(descriptor->props & AV_CODEC_PROP_INTRA_ONLY)) return false;
  return !(codec.capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_DELAY));
}

bool ParallelIntraDecoder::Suits(const AVCodec& codec, const AVCodecParameters& parameters,
                                 const DecoderTuning& tuning) {
  if (Suits(codec)) return true;
  return codec.id == AV_CODEC_ID_MPEG4 && parameters.video_delay == 0 && tuning.lowresShift > 0;
}

std::unique_ptr<ParallelIntraDecoder> ParallelIntraDecoder::Open(const AVCodec& codec,
                                                                 const AVCodecParameters& parameters,
                                                                 AVRational packetTimeBase,
                                                                 const DecoderTuning& tuning, int threads,
                                                                 std::string* error) {
  std::unique_ptr<ParallelIntraDecoder> pool(new ParallelIntraDecoder);
  DecoderTuning single = tuning;
  single.decoderThreads = 1;
  // Which decoder takes a packet depends on the threads: what a damaged
  // packet leaves undecoded must not depend on it.
  single.blankPictures = true;
  std::shared_ptr<AVCodecParameters> copy(avcodec_parameters_alloc(),
                                          [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  if (!copy || avcodec_parameters_copy(copy.get(), &parameters) < 0) {
    *error = "out of memory";
    return nullptr;
  }
  pool->open_ = [codec = &codec, single, packetTimeBase, copy](std::string* why) {
    video::media::AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
      *why = "out of memory";
      return video::media::AvCodecContextPtr();
    }
    avcodec_parameters_to_context(decoder.get(), copy.get());
    ApplyTuning(single, *codec, decoder.get());
    decoder->pkt_timebase = packetTimeBase;
    const int opened = avcodec_open2(decoder.get(), codec, nullptr);
    if (opened < 0) {
      *why = std::string("cannot open the ") + codec->name + " decoder: " + video::media::AvErrorText(opened);
      return video::media::AvCodecContextPtr();
    }
    return decoder;
  };
  for (int i = 0; i < std::max(threads, 1); ++i) {
    video::media::AvCodecContextPtr decoder = pool->open_(error);
    if (!decoder) return nullptr;
    pool->decoders_.push_back(std::move(decoder));
  }
  // Two pictures per worker keep each busy while the reader collects. Side
  // by side groups need a group's worth ahead, within a memory budget.
  pool->capacity_ = pool->decoders_.size() * 2;
  pool->grouped_ = !Suits(codec);
  if (pool->grouped_) {
    const int shift = std::clamp(tuning.lowresShift, 0, static_cast<int>(codec.max_lowres));
    const auto scaled = [shift](int size) { return static_cast<std::size_t>(-(-size >> shift)); };
    const std::size_t pictureBytes = std::max<std::size_t>(1, scaled(parameters.width) * scaled(parameters.height) * 3 / 2);
    pool->capacity_ = std::clamp(kGroupedPictureBytes / pictureBytes, pool->capacity_, kMaxGroupedPictures);
  }
  for (std::size_t slot = 0; slot < pool->decoders_.size(); ++slot)
    pool->workers_.emplace_back([p = pool.get(), slot] { p->Work(slot); });
  return pool;
}

ParallelIntraDecoder::~ParallelIntraDecoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workWaiting_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

int ParallelIntraDecoder::Send(const AVPacket* packet) {
  std::lock_guard lock(mutex_);
  if (flushing_) return AVERROR_EOF;
  if (packet == nullptr) {
    // A decoder that met B-frames holds its last picture until it is
    // drained: the end goes to it as one more packet of its group.
    if (grouped_ && bidirectionalSeen_) {
      pending_.emplace(nextIn_, Pending{nullptr, lastGroup_});
      results_[nextIn_];
      ++nextIn_;
    }
    flushing_ = true;
    workWaiting_.notify_all();  // every group is complete now
    return 0;
  }
  if (static_cast<std::size_t>(nextIn_ - nextOut_) >= capacity_) return AVERROR(EAGAIN);
  video::media::AvPacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), packet) < 0) return AVERROR(ENOMEM);
  // Packets before the first intra picture form a group of their own, as a
  // single decoder would meet them with nothing to refer to either. B-frames
  // that the stream's parameters did not show end the splitting: they may
  // refer across an intra picture, and their decoder holds a picture back,
  // so from there on one decoder takes everything.
  const int vopType = grouped_ ? FirstVopType(*packet) : -1;
  if (vopType == kBidirectionalVop) bidirectionalSeen_ = true;
  if (!grouped_ || lastGroup_ < 0 || (vopType == kIntraVop && !bidirectionalSeen_))
    groupStarts_.emplace(++lastGroup_, nextIn_);
  pending_.emplace(nextIn_, Pending{std::move(copy), lastGroup_});
  results_[nextIn_];
  ++nextIn_;
  // A new group may free a worker waiting at the end of its own.
  workWaiting_.notify_all();
  return 0;
}

int ParallelIntraDecoder::Receive(AVFrame* frame) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (nextOut_ == nextIn_) return flushing_ ? AVERROR_EOF : AVERROR(EAGAIN);
    auto it = results_.find(nextOut_);
    if (it->second.done) {
      Result result = std::move(it->second);
      results_.erase(it);
      ++nextOut_;
      if (result.error != 0) return result.error;
      if (!result.frame) continue;  // a packet without a picture, as one decoder would skip it
      av_frame_move_ref(frame, result.frame.get());
      return 0;
    }
    // The oldest is still being decoded: take more packets while there is room.
    if (!flushing_ && static_cast<std::size_t>(nextIn_ - nextOut_) < capacity_) return AVERROR(EAGAIN);
    resultReady_.wait(lock);
  }
}

void ParallelIntraDecoder::Work(std::size_t slot) {
  auto packets = std::make_unique<video::media::PacketDecoder>(decoders_[slot].get());
  std::int64_t group = -1;  // the group this worker decodes; -1: none
  std::int64_t sequence = -1;
  for (;;) {
    video::media::AvPacketPtr packet;
    bool freshStart = false;
    if (!TakePacket(&group, &sequence, &packet, &freshStart)) return;
    // Pictures of the group before are no reference for this one, and what
    // its headers set (damaged ones too) must not reach it: which groups a
    // decoder met depends on the threads. A decoder that cannot be opened
    // again is flushed instead.
    if (freshStart) {
      std::string ignored;
      if (video::media::AvCodecContextPtr fresh = open_(&ignored)) {
        decoders_[slot] = std::move(fresh);
        packets = std::make_unique<video::media::PacketDecoder>(decoders_[slot].get());
      } else {
        packets->Restart();
      }
    }
    Result result = DecodeOne(*packets, packet.get());
    {
      std::lock_guard lock(mutex_);
      results_[sequence] = std::move(result);
    }
    resultReady_.notify_all();
  }
}

bool ParallelIntraDecoder::TakePacket(std::int64_t* group, std::int64_t* sequence, video::media::AvPacketPtr* packet,
                                      bool* freshStart) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return false;
    if (*group >= 0) {
      // A group's packets are consecutive: its next one follows the last.
      if (auto mine = pending_.find(*sequence + 1); mine != pending_.end() && mine->second.group == *group) {
        *sequence = mine->first;
        *packet = std::move(mine->second.packet);
        pending_.erase(mine);
        return true;
      }
      if (!GroupClosed(*group)) {
        workWaiting_.wait(lock);
        continue;
      }
      *group = -1;  // finished: the next group starts on a clean decoder
      *freshStart = grouped_;
    }
    auto start = groupStarts_.find(nextFreeGroup_);
    if (start == groupStarts_.end()) {
      workWaiting_.wait(lock);
      continue;
    }
    *group = nextFreeGroup_++;
    *sequence = start->second;
    groupStarts_.erase(start);
    auto first = pending_.find(*sequence);
    *packet = std::move(first->second.packet);
    pending_.erase(first);
    return true;
  }
}

ParallelIntraDecoder::Result ParallelIntraDecoder::DecodeOne(video::media::PacketDecoder& decoder,
                                                             const AVPacket* packet) {
  using Status = video::media::DecodeLoop::Status;
  Result result;
  result.done = true;
  video::media::AvFramePtr frame(av_frame_alloc());
  if (!frame) {
    result.error = AVERROR(ENOMEM);
    return result;
  }
  const video::media::PacketDecoder::Outcome outcome = decoder.Decode(packet, frame.get());
  if (outcome.status == Status::Frame) {
    // A packet refused as damaged may still have left its picture: it comes
    // out marked as damaged, one count for the packet as a single decoder's
    // refusal is, and the decoding goes on from it as a single decoder's does.
    if (outcome.refused > 0) frame->decode_error_flags |= FF_DECODE_ERROR_INVALID_BITSTREAM;
    result.frame = std::move(frame);
  } else if (outcome.refused > 0 || outcome.status == Status::DecodeFailed) {
    result.error = outcome.code;
  }
  return result;
}

}  // namespace batch
