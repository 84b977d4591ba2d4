#pragma once
// The container a stream-copied clip goes into when none is asked for: MP4
// when the source's video is one a browser plays (H.264, HEVC, VP9, AV1)
// and MP4 takes every audio stream as it is, so that the clip plays in the
// review page; otherwise the source's own container, which holds its codecs
// already.

#include <string>

namespace batch {

// "mp4", or "" for the source's own container (also when the file cannot be
// opened: the copy itself then says why).
std::string FittingCopyContainer(const std::string& inputPath);

// Whether `container` (a muxer's name or extension: mp4, mkv) takes the
// source's video and every audio stream as they are; true when the file
// cannot be opened (the copy then says why).
bool ContainerTakes(const std::string& inputPath, const std::string& container);

// Whether `container` (avi, mkv, mp4) is a container name this program
// writes clips in.
bool KnownClipContainer(const std::string& container);

}  // namespace batch
