#pragma once
// The FFmpeg handles of this program: the media core's owning handles, plus a
// shared handle for decoded frames that several threads hold at once.

#include <memory>

#include "media/av_owned.h"

namespace batch {

using video::media::AvErrorText;
using InputContext = video::media::AvInputPtr;
using OutputContext = video::media::AvOutputPtr;
using CodecContext = video::media::AvCodecContextPtr;
using FramePtr = video::media::AvFramePtr;
using PacketPtr = video::media::AvPacketPtr;

// A decoded frame shared between the analysis, the pre-roll buffer and the
// clip writer; freed when the last of them lets go.
using SharedFrame = std::shared_ptr<const AVFrame>;

// A compressed picture kept beside its decoded frame, for a clip writer that
// decodes it again in full; freed when the last holder lets go.
using SharedPacket = std::shared_ptr<const AVPacket>;

inline SharedPacket Share(PacketPtr packet) {
  return SharedPacket(packet.release(), video::media::AvPacketDeleter{});
}

inline SharedFrame Share(FramePtr frame) { return SharedFrame(frame.release(), video::media::AvFrameDeleter{}); }

}  // namespace batch
