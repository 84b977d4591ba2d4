#pragma once
// The file formats the media core's writer can produce, and what each one
// needs to survive a writer that is killed.
//
// AVI: its header's lengths are patched in place while writing (the
// AviLengthPatcher). Matroska: clusters of at most a second, closed at every
// refresh; FFmpeg writes the cues only with the trailer, so a killed file
// has none and is read cluster by cluster to its last one. MP4:
// fragmented (an empty moov, then a fragment at every refresh), so a killed
// file holds every fragment written. A writer whose writes fail (a full
// disk) cuts a Matroska or MP4 file back to its last refresh, so that it
// ends with a whole cluster or fragment.

#include <optional>
#include <string>

extern "C" {
struct AVCodecParameters;
struct AVDictionary;
}

namespace video::media {

enum class Container { Avi, Matroska, Mp4 };

// FFmpeg's muxer name ("avi", "matroska", "mp4").
const char* MuxerName(Container container);
// The file name's extension, without the dot ("avi", "mkv", "mp4").
const char* ExtensionOf(Container container);
// "avi", "mkv" (or "matroska"), "mp4", in any case; nothing for others.
std::optional<Container> ContainerByName(const std::string& name);
// The muxer options that give the container its crash safety; the caller
// frees the dictionary.
AVDictionary* CrashSafeMuxerOptions(Container container);
// True when the container holds packets of this codec as they are, with
// their order and times: AVI stores no presentation times, so it takes only
// codecs whose pictures are never reordered (intra-only ones such as MJPEG,
// and sound); MKV and MP4 take whatever their muxer accepts.
bool HoldsCopiedStream(Container container, const AVCodecParameters& parameters);

}  // namespace video::media
