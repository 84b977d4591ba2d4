#pragma once
// Owning handles for the FFmpeg objects of the capture side: the media
// core's own (media/av_owned.h) under the names this side uses, plus the
// resampler.

extern "C" {
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstdint>

#include "media/av_owned.h"
#include "media/media_input.h"

namespace video::engine::capture {

struct SwrDeleter {
  void operator()(SwrContext* c) const { swr_free(&c); }
};

using FramePtr = media::AvFramePtr;
using PacketPtr = media::AvPacketPtr;
using CodecContextPtr = media::AvCodecContextPtr;
using InputContextPtr = media::AvInputPtr;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using media::AvErrorText;
using media::SwsPtr;

inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr MakePacket() { return PacketPtr(av_packet_alloc()); }

// A decoder for a live stream, opened by the media core on the calling
// thread (frame threads would hold pictures back); null when there is none
// or it fails.
inline CodecContextPtr OpenDecoder(const AVStream* stream) {
  VideoError error = VideoError::None;
  std::string detail;
  return media::OpenDecoder(*stream, media::DecoderOptions{1}, &error, &detail);
}

// The capture clock: a monotonic microsecond count that every source stamps
// its pictures with and the writer derives timestamps from.
inline std::int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace video::engine::capture
