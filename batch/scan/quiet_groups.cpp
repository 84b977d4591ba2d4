#include "batch/scan/quiet_groups.h"

#include <algorithm>

namespace batch {

namespace {

// Packets summed per window: a run of B-pictures and the P-picture they lean
// on count as one, so that their very different sizes are not growth.
constexpr std::size_t kWindowPackets = 4;
// Bytes a window may grow by in any case: the predicted pictures of a still
// scene are a few dozen bytes, and their noise is not motion.
constexpr std::int64_t kWindowSlackBytes = 96 * static_cast<std::int64_t>(kWindowPackets);
// The packets after a key frame that are not compared, a quarter of the
// group and at most ten: an encoder spends more on the first pictures after
// one (on a noisy picture x264 makes about nine of them two to four times
// the size of the rest).
constexpr std::size_t kSettlingDivisor = 4;
constexpr std::size_t kMaxSettlingPackets = 10;

}  // namespace

QuietGroups::QuietGroups(Source source, FreshStart freshStart, std::unique_ptr<KeyFrameJudge> judge,
                         QuietLimits limits)
    : source_(std::move(source)), freshStart_(std::move(freshStart)), judge_(std::move(judge)), limits_(limits) {}

int QuietGroups::Read(AVPacket* packet, std::vector<std::int64_t>* leftOut) {
  if (ready_.empty()) Fill();
  if (ready_.empty()) {
    if (givenUp_ && !ended_) return source_(packet);
    return ended_.value_or(AVERROR_EOF);
  }
  Ready next = std::move(ready_.front());
  ready_.pop_front();
  av_packet_move_ref(packet, next.packet.get());
  leftOut->insert(leftOut->end(), next.leftOut.begin(), next.leftOut.end());
  return 0;
}

bool QuietGroups::ReadOne() {
  if (ended_) return false;
  video::media::AvPacketPtr packet(av_packet_alloc());
  if (!packet) {
    ended_ = AVERROR(ENOMEM);
    return false;
  }
  const int read = source_(packet.get());
  if (read < 0) {
    ended_ = read;
    return false;
  }
  const bool fresh = freshStart_(*packet);
  heldBytes_ += packet->size;
  held_.push_back({std::move(packet), fresh});
  return true;
}

void QuietGroups::Fill() {
  while (ready_.empty()) {
    if (givenUp_) {
      SendGroup(held_.size(), false);
      return;
    }
    if (held_.empty() && !ReadOne()) return;
    // What comes before the first key frame cannot be decoded alone.
    if (!held_.front().fresh) {
      SendGroup(1, false);
      continue;
    }
    // Every later key frame is judged as the end of the group before it.
    if (!firstKeyJudged_) {
      stillAtStart_ = judge_->StillAt(*held_.front().packet, 0);
      firstKeyJudged_ = true;
    }
    // Group n: up to the next key frame, and the packet after that.
    std::size_t next = 0;
    for (std::size_t i = 1; i < held_.size(); ++i)
      if (held_[i].fresh) {
        next = i;
        break;
      }
    while (next == 0 || held_.size() < next + 2) {
      if (held_.size() > QuietLimits::kMaxGroupPackets || heldBytes_ > QuietLimits::kMaxGroupBytes) {
        GiveUp();
        break;
      }
      if (!ReadOne()) break;
      if (next == 0 && held_.back().fresh) next = held_.size() - 1;
    }
    if (givenUp_) continue;
    if (next == 0) {  // the last group: nothing after it to compare with
      SendGroup(held_.size(), false);
      return;
    }
    const AVPacket& key = *held_[next].packet;
    const bool stillAtNext = judge_->StillAt(key, static_cast<std::int64_t>(next) - 1);
    // A picture after the key frame that is shown before it refers to the
    // group before: that group must then always be decoded.
    if (held_.size() > next + 1 && !held_[next + 1].fresh) {
      const AVPacket& after = *held_[next + 1].packet;
      if (key.pts == AV_NOPTS_VALUE || after.pts == AV_NOPTS_VALUE || after.pts < key.pts) {
        GiveUp();
        continue;
      }
    }
    const bool quiet = !firstGroup_ && stillAtStart_ && stillAtNext && Placed(next) && Steady(next);
    SendGroup(next, quiet);
    firstGroup_ = false;
    stillAtStart_ = stillAtNext;
  }
}

void QuietGroups::GiveUp() {
  givenUp_ = true;
  judge_.reset();  // its decoder's pictures are not needed again
  SendGroup(held_.size(), false);
}

void QuietGroups::SendGroup(std::size_t end, bool quiet) {
  if (end == 0) return;
  if (quiet) {
    ++quietGroups_;
  } else if (held_.front().fresh) {
    ++denseGroups_;
  }
  for (std::size_t i = 0; i < end; ++i) {
    Held held = std::move(held_.front());
    held_.pop_front();
    heldBytes_ -= held.packet->size;
    if (i == 0 || !quiet) {
      ready_.push_back({std::move(held.packet), {}});
    } else {
      ready_[ready_.size() - 1].leftOut.push_back(held.packet->pts);
    }
  }
}

bool QuietGroups::Placed(std::size_t end) const {
  const std::int64_t keyPts = held_.front().packet->pts;
  if (keyPts == AV_NOPTS_VALUE) return false;
  const std::int64_t nextKeyPts = end < held_.size() ? held_[end].packet->pts : AV_NOPTS_VALUE;
  if (limits_.longestQuietTicks > 0 &&
      (nextKeyPts == AV_NOPTS_VALUE || nextKeyPts - keyPts > limits_.longestQuietTicks))
    return false;
  for (std::size_t i = 1; i < end; ++i) {
    const std::int64_t pts = held_[i].packet->pts;
    if (pts == AV_NOPTS_VALUE || pts <= keyPts) return false;
  }
  return true;
}

bool QuietGroups::Steady(std::size_t end) const {
  const std::size_t first = 1 + std::clamp<std::size_t>(end / kSettlingDivisor, 1, kMaxSettlingPackets);
  if (end < first + kWindowPackets) return true;
  std::vector<std::int64_t> windows;
  for (std::size_t i = first; i + kWindowPackets <= end; ++i) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < kWindowPackets; ++k) sum += held_[i + k].packet->size;
    windows.push_back(sum);
  }
  const std::int64_t largest = *std::max_element(windows.begin(), windows.end());
  // The usual window is the lower quartile: motion through most of the
  // group cannot raise the measure it is compared with.
  const std::size_t quartile = windows.size() / 4;
  std::nth_element(windows.begin(), windows.begin() + static_cast<long>(quartile), windows.end());
  const double usual = static_cast<double>(windows[quartile]);
  return static_cast<double>(largest) <= usual * limits_.packetGrowth + static_cast<double>(kWindowSlackBytes);
}

}  // namespace batch
