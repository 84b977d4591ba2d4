#pragma once
// The decoder of a live source's stream.

#include "media/av_owned.h"
#include "media/media_input.h"
#include "video/video_errors.h"

namespace video::engine::capture {

// Opened by the media core on the calling thread (frame threads would hold
// pictures back); null when there is none or it fails.
inline media::AvCodecContextPtr OpenDecoder(const AVStream* stream) {
  VideoError error = VideoError::None;
  std::string detail;
  return media::OpenDecoder(*stream, media::DecoderOptions{1}, &error, &detail);
}

}  // namespace video::engine::capture
