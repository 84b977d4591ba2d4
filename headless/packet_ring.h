#pragma once
// The packets a motion-only recording keeps while nothing moves, so that an
// event's file can begin some seconds before the motion: from the last key
// frame at or before that moment (a file must begin with one to play), with
// the sound of that time.
//
// The front of the ring is always a video key frame (or the ring is empty);
// sound before it is never kept. Bytes are bounded: beyond the limit whole
// groups of pictures go from the front, and the newest group stays.
//
// Threads: one thread.

#include <cstdint>
#include <deque>
#include <vector>

#include "media/av_owned.h"
#include "capture/capture_device.h"

namespace headless {

class PacketRing {
 public:
  struct Held {
    video::media::AvPacketPtr packet;  // times in microseconds on the source's clock
    video::engine::capture::FrameKind kind = video::engine::capture::FrameKind::Video;
    std::int64_t us = 0;  // the packet's dts
  };

  // Packets are numbered in the order they were added, so that a file fed
  // from the ring while it still fills knows where it left off.
  using Seq = std::int64_t;

  // Keeps the packet (a video packet that is no key frame while the ring
  // is empty is dropped: nothing could decode it).
  void Add(Held held);
  // Forgets what a pre-roll of `beforeUs` up to `nowUs` no longer needs, and
  // whole groups while the ring holds more than maxBytes.
  void Trim(std::int64_t nowUs, std::int64_t beforeUs, std::int64_t maxBytes);
  // Everything held, oldest first; the ring is empty after.
  std::deque<Held> TakeAll();
  // The number of the last video key frame at or before `us` (the front's
  // when none is; -1 when the ring is empty).
  Seq KeyAtOrBefore(std::int64_t us) const;
  // New references to the packets numbered from *next on whose time is at
  // most throughUs, in order, stopping at the first later one; *next moves
  // past them. Packets already trimmed away are skipped.
  std::vector<Held> CopiesThrough(std::int64_t throughUs, Seq* next) const;
  // The time of the packet numbered `seq`; of the newest when it is not
  // held yet, of the oldest when it is gone (0 when empty).
  std::int64_t UsOf(Seq seq) const;
  void Clear();
  bool Empty() const { return held_.empty(); }
  std::int64_t Bytes() const { return bytes_; }
  // The time of the oldest packet held (its dts); 0 when empty.
  std::int64_t FirstUs() const { return held_.empty() ? 0 : held_.front().us; }

 private:
  static bool IsKey(const Held& held);
  void DropFront();
  // Drops from the front up to (not including) the first video key frame
  // after the front.
  void DropGroup();

  std::deque<Held> held_;
  Seq frontSeq_ = 0;  // the number of held_.front()
  std::int64_t bytes_ = 0;
};

}  // namespace headless
