#include "headless/packet_ring.h"

namespace headless {

using video::engine::capture::FrameKind;

bool PacketRing::IsKey(const Held& held) {
  return held.kind == FrameKind::Video && held.packet && (held.packet->flags & AV_PKT_FLAG_KEY) != 0;
}

void PacketRing::Add(Held held) {
  if (!held.packet || (held_.empty() && !IsKey(held))) return;
  bytes_ += held.packet->size;
  held_.push_back(std::move(held));
}

void PacketRing::DropFront() {
  bytes_ -= held_.front().packet->size;
  held_.pop_front();
  ++frontSeq_;
}

void PacketRing::DropGroup() {
  if (held_.empty()) return;
  DropFront();
  while (!held_.empty() && !IsKey(held_.front())) DropFront();
}

void PacketRing::Trim(std::int64_t nowUs, std::int64_t beforeUs, std::int64_t maxBytes) {
  const std::int64_t keepFromUs = nowUs - beforeUs;
  // The last key frame at or before keepFromUs becomes the front.
  std::size_t front = 0;
  for (std::size_t i = 0; i < held_.size() && held_[i].us <= keepFromUs; ++i)
    if (IsKey(held_[i])) front = i;
  for (std::size_t i = 0; i < front; ++i) DropFront();
  // Over the limit: whole groups go, while a newer group remains.
  while (maxBytes > 0 && bytes_ > maxBytes) {
    std::size_t next = 1;
    while (next < held_.size() && !IsKey(held_[next])) ++next;
    if (next >= held_.size()) break;
    DropGroup();
  }
}

PacketRing::Seq PacketRing::KeyAtOrBefore(std::int64_t us) const {
  if (held_.empty()) return -1;
  std::size_t key = 0;
  for (std::size_t i = 0; i < held_.size() && held_[i].us <= us; ++i)
    if (IsKey(held_[i])) key = i;
  return frontSeq_ + static_cast<Seq>(key);
}

std::vector<PacketRing::Held> PacketRing::CopiesThrough(std::int64_t throughUs, Seq* next) const {
  std::vector<Held> copies;
  std::size_t i = *next > frontSeq_ ? static_cast<std::size_t>(*next - frontSeq_) : 0;
  for (; i < held_.size() && held_[i].us <= throughUs; ++i) {
    const Held& held = held_[i];
    // A new reference to the same data: nothing is copied.
    video::media::AvPacketPtr copy(av_packet_clone(held.packet.get()));
    if (copy) copies.push_back({std::move(copy), held.kind, held.us});
  }
  *next = frontSeq_ + static_cast<Seq>(i);
  return copies;
}

std::int64_t PacketRing::UsOf(Seq seq) const {
  if (held_.empty()) return 0;
  if (seq <= frontSeq_) return held_.front().us;
  const auto i = static_cast<std::size_t>(seq - frontSeq_);
  return i < held_.size() ? held_[i].us : held_.back().us;
}

std::deque<PacketRing::Held> PacketRing::TakeAll() {
  std::deque<Held> all = std::move(held_);
  frontSeq_ += static_cast<Seq>(all.size());
  held_.clear();
  bytes_ = 0;
  return all;
}

void PacketRing::Clear() {
  frontSeq_ += static_cast<Seq>(held_.size());
  held_.clear();
  bytes_ = 0;
}

}  // namespace headless
