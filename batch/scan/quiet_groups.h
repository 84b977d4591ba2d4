#pragma once
// Leaves out the pictures of a quiet group of pictures (a key frame and the
// pictures up to the next one) before they reach the decoder, so that a
// scan of a still scene decodes its key frames only.
//
// It reads one group ahead: the packets from key frame K(n) up to the next
// key frame K(n+1) and the packet after that are held, and only then is
// group n sent on, whole or as its key frame alone. So the choice depends
// on the packets alone (the same on every run, at any decoder thread count)
// and the decoder always starts the group it is sent from its key frame, the
// last picture looked at before anything may have changed.
//
// A group goes as its key frame alone when all of these hold:
//   - the judge (a detector of its own that sees the key frames only, the
//     time between them passing as it does for the scan) finds the scene
//     still at K(n) and at K(n+1);
//   - no packet of the group is much larger than the group's usual one (a
//     predicted picture grows with what moved since the one before it: this
//     is what finds motion that begins and ends between two key frames);
//   - every packet has a presentation time (its stand-in needs a place) and
//     none after a key frame is shown before it (such a picture refers to
//     the group before, which may not have been decoded);
//   - the group is not the first (the detector is still learning the scene),
//     lasts no longer than QuietLimits::longestQuietTicks, and holds no more
//     than kMaxGroupPackets packets or kMaxGroupBytes.
// Otherwise it is sent whole, as a scan that looks at every picture sends it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media/av_owned.h"

namespace batch {

// Looks at key frames for QuietGroups. One per stream; called on the reading thread.
class KeyFrameJudge {
 public:
  virtual ~KeyFrameJudge() = default;
  // The key frame's packet, after framesBefore pictures that were not shown
  // to the judge since its last key frame: true when the scene is still
  // there, as far as the judge can tell. False when it cannot tell (a packet
  // that does not decode).
  virtual bool StillAt(const AVPacket& key, std::int64_t framesBefore) = 0;
};

struct QuietLimits {
  // A group's packet counts as grown when it is this many times the group's
  // median size (over a short window, so that B- and P-pictures are
  // compared as they come).
  double packetGrowth = 3.0;
  // A group longer than this (in the packets' time base; 0: any length) is
  // always decoded whole: motion shorter than a group may lie between its
  // key frames, and this bounds how long it can be.
  std::int64_t longestQuietTicks = 0;
  static constexpr std::size_t kMaxGroupPackets = 1200;
  static constexpr std::int64_t kMaxGroupBytes = 96ll << 20;
};

class QuietGroups {
 public:
  // The next packet from the file (0, or FFmpeg's error / AVERROR_EOF).
  using Source = std::function<int(AVPacket*)>;
  // Tells which packets are key frames a decoder may start afresh at;
  // asked of every packet in order.
  using FreshStart = std::function<bool(const AVPacket&)>;

  QuietGroups(Source source, FreshStart freshStart, std::unique_ptr<KeyFrameJudge> judge, QuietLimits limits = {});

  // The next packet to decode, as Source answers: 0 with *packet filled, or
  // the source's error once every packet held before it has gone. When a
  // quiet group's key frame goes, *leftOut receives the presentation times
  // of the group's other pictures (the caller owes a stand-in for each).
  int Read(AVPacket* packet, std::vector<std::int64_t>* leftOut);

  // Groups sent as their key frame alone, and in whole, so far.
  std::int64_t QuietCount() const { return quietGroups_; }
  std::int64_t DenseCount() const { return denseGroups_; }

 private:
  struct Held {
    video::media::AvPacketPtr packet;
    bool fresh = false;  // a key frame a decoder may start at
  };
  // Reads until group n is complete (the next key frame and the packet
  // after it are held) or the source ends; then sends it on.
  void Fill();
  // False when the source has ended (ended_ set).
  bool ReadOne();
  // Moves held_[0, end) to ready_: whole, or its key frame alone.
  void SendGroup(std::size_t end, bool quiet);
  void GiveUp();
  // Whether the packets of held_[0, end) leave a stand-in's place known
  // and the group is short enough to be left out.
  bool Placed(std::size_t end) const;
  // Whether no window of the group's packets grew beyond its usual size.
  bool Steady(std::size_t end) const;

  Source source_;
  FreshStart freshStart_;
  std::unique_ptr<KeyFrameJudge> judge_;
  QuietLimits limits_;

  struct Ready {
    video::media::AvPacketPtr packet;
    std::vector<std::int64_t> leftOut;  // a quiet group's key frame: its other pictures' times
  };

  std::deque<Held> held_;    // group n from its key frame on, then what was read after it
  std::deque<Ready> ready_;  // decided, in order
  std::optional<int> ended_;         // the source's last answer, once it stopped
  std::int64_t heldBytes_ = 0;
  bool firstGroup_ = true;
  bool firstKeyJudged_ = false;
  bool stillAtStart_ = false;        // the judge's verdict on held_'s key frame
  bool givenUp_ = false;             // a leading picture or an oversized group: every group goes whole from here
  std::int64_t quietGroups_ = 0;
  std::int64_t denseGroups_ = 0;
};

}  // namespace batch
