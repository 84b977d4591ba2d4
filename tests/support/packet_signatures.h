#pragma once
// What a file's packets are, read back with libavformat, so that a copy can
// be held to its source packet by packet.
//
// H.264 and HEVC packets are compared by their NAL units: a transport
// stream carries them with start codes, MKV and MP4 with length prefixes,
// and FFmpeg's muxers rewrite the one into the other without touching a
// unit's bytes. Every other codec's packet is compared as it is.

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct PacketSignature {
  std::uint64_t hash = 0;  // of the packet's data (its NAL units, see above)
  int bytes = 0;
  bool key = false;
  std::int64_t ptsUs = 0;  // AV_NOPTS_VALUE when the file has none
  std::int64_t dtsUs = 0;
  bool operator==(const PacketSignature& o) const { return hash == o.hash && bytes == o.bytes && key == o.key; }
};

// The packets of the file's first stream of this kind ("video", "audio"),
// in the file's order; empty with *error set when it cannot be read.
std::vector<PacketSignature> ReadPacketSignatures(const std::string& path, const std::string& kind,
                                                  std::string* error);

// Copies every stream of `from` into `to` (the container from its
// extension, such as ".ts") without decoding; false with *error set.
bool Remux(const std::string& from, const std::string& to, std::string* error);

}  // namespace test
