#include "media/write_failure.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

#include "media/av_owned.h"

namespace video::media {

WriteFailure WriteFailureOf(int averror) {
  // A file past the file system's size limit is as full as a full disk: the
  // user's remedy is the same (another place, or room made).
  if (averror == AVERROR(ENOSPC) || averror == AVERROR(EDQUOT) || averror == AVERROR(EFBIG))
    return {VideoError::DiskFull, averror};
  return {VideoError::CannotWrite, averror};
}

std::string WriteFailure::Text() const {
  switch (code) {
    case VideoError::None: return {};
    case VideoError::DiskFull: return "the disk is full";
    case VideoError::EncoderFailed: return "the encoder failed";
    case VideoError::AudioFailed: return "the sound encoder failed";
    case VideoError::OutOfMemory: return "out of memory";
    default: break;
  }
  if (averror == AVERROR(EACCES) || averror == AVERROR(EPERM)) return "no permission to write the file";
  if (averror == AVERROR(EROFS)) return "the disk is read-only";
  if (averror < 0) return "cannot write the file: " + AvErrorText(averror);
  return "cannot write the file";
}

}  // namespace video::media
