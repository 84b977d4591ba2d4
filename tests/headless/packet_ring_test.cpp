// The motion-only pre-roll as packets: it always begins at a key frame at
// or before the --before moment, keeps the sound of that time, and stays
// within its bytes by whole groups.
#include <gtest/gtest.h>

#include <string>

#include "headless/packet_ring.h"

namespace {

using headless::PacketRing;
using video::engine::capture::FrameKind;

// "K" a key frame, "p" another picture, "a" sound; one per 100 ms, 1000
// bytes each.
void Feed(PacketRing& ring, const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    video::media::AvPacketPtr packet(av_packet_alloc());
    av_new_packet(packet.get(), 1000);
    packet->flags = pattern[i] == 'K' ? AV_PKT_FLAG_KEY : 0;
    const std::int64_t us = static_cast<std::int64_t>(i) * 100'000;
    packet->dts = us;
    ring.Add({std::move(packet), pattern[i] == 'a' ? FrameKind::Audio : FrameKind::Video, us});
  }
}

std::string Held(PacketRing& ring) {
  std::string held;
  for (const PacketRing::Held& h : ring.TakeAll())
    held += h.kind == FrameKind::Audio ? 'a' : (h.packet->flags & AV_PKT_FLAG_KEY) ? 'K' : 'p';
  return held;
}

TEST(PacketRing, KeepsFromTheLastKeyFrameBeforeThePreRoll) {
  struct Case {
    const char* name;
    const char* fed;
    std::int64_t beforeUs;
    std::int64_t maxBytes;
    const char* held;
  } cases[] = {
      {"no key frame yet: nothing", "ppap", 1'000'000, 0, ""},
      {"from the first key frame", "ppKpap", 1'000'000, 0, "Kpap"},
      // Now 0.9 s, before 0.35 s: from 0.55 s, whose last key frame is at 0.4 s.
      {"the key frame before the moment", "KppaKpppap", 350'000, 0, "Kpppap"},
      {"a key frame at the moment itself", "KppKppp", 300'000, 0, "Kppp"},
      {"nothing before: the newest group", "KpKp", 0, 0, "Kp"},
      {"bytes: whole groups go, the newest stays", "KpppKpKpp", 10'000'000, 3500, "Kpp"},
      {"bytes: the newest group is kept whole", "Kppppp", 10'000'000, 1000, "Kppppp"},
  };
  for (const Case& c : cases) {
    PacketRing ring;
    Feed(ring, c.fed);
    const std::int64_t nowUs = (static_cast<std::int64_t>(std::string(c.fed).size()) - 1) * 100'000;
    ring.Trim(nowUs, c.beforeUs, c.maxBytes);
    const std::int64_t bytes = ring.Bytes();
    const std::string held = Held(ring);
    EXPECT_EQ(held, c.held) << c.name;
    EXPECT_EQ(bytes, static_cast<std::int64_t>(held.size()) * 1000) << c.name;
    EXPECT_TRUE(ring.Empty()) << c.name;
  }
}

}  // namespace

// A file fed from the ring while it still fills: it starts at a key frame,
// takes each packet once in order however the ring is trimmed meanwhile,
// and goes no further than it is told.
TEST(PacketRing, CopiesThroughTakeEachPacketOnceFromTheirKeyFrame) {
  PacketRing ring;
  Feed(ring, "KppKpapKpp");  // one per 100 ms
  PacketRing::Seq next = ring.KeyAtOrBefore(500'000);
  EXPECT_EQ(ring.UsOf(next), 300'000);
  std::string copied;
  auto take = [&](std::int64_t throughUs) {
    for (const PacketRing::Held& h : ring.CopiesThrough(throughUs, &next))
      copied += h.kind == FrameKind::Audio ? 'a' : (h.packet->flags & AV_PKT_FLAG_KEY) ? 'K' : 'p';
  };
  take(500'000);
  EXPECT_EQ(copied, "Kpa");
  take(500'000);
  EXPECT_EQ(copied, "Kpa") << "nothing new up to the same time";
  take(700'000);
  EXPECT_EQ(copied, "KpapK");
  ring.Trim(ring.UsOf(next), 0, 0);  // the front moves up to what is not copied yet
  take(1'000'000);
  EXPECT_EQ(copied, "KpapKpp");
  EXPECT_EQ(Held(ring), "Kpp") << "copies leave the ring's packets in place";
}
