#pragma once
// Which packets no other picture is predicted from, so that a scan may
// leave them out and every other picture still decodes the same:
// - H.264: every slice has nal_ref_idc 0 in its NAL header;
// - HEVC: every slice is a sub-layer non-reference picture (an even NAL
//   type below 16) of the stream's highest temporal sub-layer, which no
//   picture refers to; a stream whose sub-layers are not known keeps all;
// - MPEG-2 and MPEG-4 part 2: every picture in the packet is a B-picture,
//   which these codecs never predict from.
// Only headers are read. H.264 and HEVC NAL units are found by their length
// prefixes (the MP4 and Matroska layout, told by the stream's extradata) or
// by their start codes (a raw or transport stream); MPEG-2 and MPEG-4 part 2
// pictures by their start codes.

#include <cstdint>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace batch {

class NonReferencePackets {
 public:
  explicit NonReferencePackets(const AVCodecParameters& parameters);

  // Whether packets of this codec are read here at all (Droppable is
  // false for every packet of any other codec).
  static bool Reads(AVCodecID codec);

  // True only when the packet holds at least one picture, none of its
  // pictures is a reference, and nothing else in it could matter to a later
  // picture (parameter sets or sequence headers, an IDR, data partitions, a
  // NAL of an extension). False when unsure: a packet that does not parse,
  // or a length layout this does not read.
  bool Droppable(const std::uint8_t* data, int size) const;

  // H.264 only. What a packet holds that tells whether a decoder may start
  // afresh at it: an IDR slice (no later picture refers to one before it) and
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
  bool DroppableHevc(const std::uint8_t* data, int size) const;

  AVCodecID codec_ = AV_CODEC_ID_NONE;
  // HEVC: the stream's temporal sub-layers (from its hvcC record or the
  // sequence parameter set in its extradata); 0 when not known.
  int hevcSubLayers_ = 0;

  enum class Layout { AnnexB, LengthPrefixed, Unknown };
  Layout layout_ = Layout::AnnexB;
  int lengthBytes_ = 0;  // LengthPrefixed: 1, 2 or 4
  bool parametersOutOfBand_ = false;  // the stream's extradata holds its parameter sets
  bool parametersInBand_ = false;     // a packet carried a sequence parameter set
};

}  // namespace batch
