#pragma once
// Which H.264 packets no other picture is predicted from. A slice whose
// NAL header says nal_ref_idc 0 is never a reference, so a scan may leave
// such a packet out and every other picture still decodes the same. Only
// the NAL headers are read: the packet's NAL units are found by their
// length prefixes (the MP4 and Matroska layout, told by the stream's
// extradata) or by their start codes (a raw or transport stream).

#include <cstdint>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace batch {

class NonReferencePackets {
 public:
  explicit NonReferencePackets(const AVCodecParameters& parameters);

  // True only when the packet holds at least one slice, every slice has
  // nal_ref_idc 0, and nothing else in it could matter to a later picture
  // (parameter sets, an IDR, data partitions, a NAL of an extension). False
  // when unsure: a packet that does not parse, or a length layout this does
  // not read.
  bool Droppable(const std::uint8_t* data, int size) const;

  // What a packet holds that tells whether a decoder may start afresh at
  // it: an IDR slice (no later picture refers to one before it) and
  // parameter sets of its own.
  struct Starts {
    bool idr = false;
    bool parameterSets = false;  // a sequence parameter set
  };
  // False when the packet does not parse.
  bool Read(const std::uint8_t* data, int size, Starts* starts) const;

  // Whether a decoder opened on the stream's parameters (or flushed) may
  // start afresh at this packet: an IDR picture, with the parameter sets it
  // needs. Once parameter sets come in the packets, only an IDR packet that
  // brings its own is a fresh start, so that no new decoder misses a change
  // of them. To be asked of every packet of the stream, in order.
  bool FreshStart(const std::uint8_t* data, int size);

 private:
  // Calls visit(nal, size) for each NAL unit of the packet, in order, until
  // it answers false. False when the packet does not parse or visit stopped.
  template <typename Visit>
  bool ForEachNal(const std::uint8_t* data, int size, Visit visit) const;

  enum class Layout { AnnexB, LengthPrefixed, Unknown };
  Layout layout_ = Layout::AnnexB;
  int lengthBytes_ = 0;  // LengthPrefixed: 1, 2 or 4
  bool parametersOutOfBand_ = false;  // the stream's extradata holds its parameter sets
  bool parametersInBand_ = false;     // a packet carried a sequence parameter set
};

}  // namespace batch
