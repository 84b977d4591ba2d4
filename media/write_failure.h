#pragma once
// The one way every writer of the media core names a failure: a full disk
// (ENOSPC, EDQUOT, EFBIG, or a write that takes nothing), no permission, any
// other I/O error, or the encoder. The code is what the video control
// reports through LastError(); the text is for messages and reports.

#include <string>

#include "video/video_errors.h"

namespace video::media {

struct WriteFailure {
  VideoError code = VideoError::None;
  int averror = 0;  // the FFmpeg or system error behind it; 0 when none

  bool Failed() const { return code != VideoError::None; }
  // "the disk is full", "no permission to write the file", ...
  std::string Text() const;
};

// What a failed write or open (a negative AVERROR) means for the user.
WriteFailure WriteFailureOf(int averror);

}  // namespace video::media
