#pragma once
// Owning handles for the FFmpeg objects of the capture side: the engine's
// own (av_owned.h) under the names this side uses, plus the resampler.

extern "C" {
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstdint>

#include "video/engine/av_owned.h"

namespace video::engine::capture {

struct SwrDeleter {
  void operator()(SwrContext* c) const { swr_free(&c); }
};

using FramePtr = AvFramePtr;
using PacketPtr = AvPacketPtr;
using CodecContextPtr = AvCodecContextPtr;
using InputContextPtr = AvInputPtr;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using engine::AvErrorText;
using engine::SwsPtr;

inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr MakePacket() { return PacketPtr(av_packet_alloc()); }

// A decoder for the stream, opened; null when there is none or it fails.
inline CodecContextPtr OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return {};
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return {};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};
  return context;
}

// The capture clock: a monotonic microsecond count that every source stamps
// its pictures with and the writer derives timestamps from.
inline std::int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace video::engine::capture
