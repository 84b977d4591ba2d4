#pragma once
// Recordings damaged the ways real ones are: cut off part way, with packets
// that no longer decode, with empty chunks where a capture program dropped
// frames. Each is made from a good file, which is left as it was.

#include <string>
#include <vector>

namespace batch::test_support {

// Runs the ffmpeg program with -v error -y and these arguments; false with
// what it said.
bool RunFfmpeg(const std::vector<std::string>& arguments, std::string* error);

// The first `fraction` of source's bytes, as a file cut off in a copy.
bool CutCopy(const std::string& source, const std::string& target, double fraction, std::string* error);

// Copies source to target with the data of the given video packets (0-based,
// in file order) overwritten by zeros: pictures no decoder can read.
bool ZeroVideoPackets(const std::string& source, const std::string& target, const std::vector<int>& packets,
                      std::string* error);

// The AVI source (one picture per tick of its time base) with every picture
// `spacing` ticks after the one before and empty chunks in between, as a
// capture program writes frames it dropped to keep real time: its header
// counts (pictures - 1) * spacing + 1 frames, its index holds the pictures.
bool SpreadWithDroppedFrames(const std::string& source, const std::string& target, int spacing, std::string* error);

// Copies an H.264 MP4 or Matroska file (4-byte NAL lengths) into a Matroska
// file whose every video packet starts with a filler NAL unit of
// fillerBytes bytes (a NAL unit decoders pass over), then holds its own.
bool PrefixFillerNals(const std::string& source, const std::string& target, int fillerBytes, std::string* error);

// Copies source to target with `bytes` bytes in the middle of each given
// video packet (0-based, in file order) overwritten by fixed pseudo-random
// bytes, as a disk or a link damages a recording: the packets are there and
// in place, their data no longer decodes cleanly.
bool ScrambleVideoPackets(const std::string& source, const std::string& target, const std::vector<int>& packets,
                          int bytes, std::string* error);

}  // namespace batch::test_support
