#include "batch/scan/non_reference_packets.h"

namespace batch {

namespace {

enum class Nal { NonReferenceSlice, Harmless, Keep };

// What one NAL header says about leaving its packet out.
Nal Classify(std::uint8_t header) {
  if (header & 0x80) return Nal::Keep;  // forbidden_zero_bit: damaged
  const int refIdc = (header >> 5) & 3;
  const int type = header & 0x1f;
  if (type == 1) return refIdc == 0 ? Nal::NonReferenceSlice : Nal::Keep;
  // SEI, access unit delimiter, filler: nothing a later picture decodes from.
  if (type == 6 || type == 9 || type == 12) return Nal::Harmless;
  return Nal::Keep;
}

// Folds one NAL into the packet's verdict; false when the packet must go in.
bool Fold(const std::uint8_t* nal, std::size_t size, bool* slice) {
  if (size == 0) return true;  // trailing zero bytes before a start code
  switch (Classify(nal[0])) {
    case Nal::NonReferenceSlice:
      *slice = true;
      return true;
    case Nal::Harmless:
      return true;
    case Nal::Keep:
      return false;
  }
  return false;
}

bool StartsWithStartCode(const std::uint8_t* data, std::size_t size) {
  return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
         (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

// Whether the packet is a whole run of NAL units, each after a big-endian
// length of prefixBytes.
bool LengthsFit(const std::uint8_t* data, std::size_t total, std::size_t prefixBytes) {
  std::size_t at = 0;
  while (at < total) {
    if (total - at < prefixBytes) return false;
    std::size_t length = 0;
    for (std::size_t i = 0; i < prefixBytes; ++i) length = (length << 8) | data[at + i];
    at += prefixBytes;
    if (length == 0 || length > total - at) return false;
    at += length;
  }
  return true;
}

// MPEG-2 and MPEG-4 part 2: every picture of the packet is a B-picture, and
// nothing else in it (a sequence or GOP header, a VOL) sets up later ones.
bool DroppableBPictures(AVCodecID codec, const std::uint8_t* data, std::size_t size) {
  bool picture = false;
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const std::uint8_t code = data[i + 3];
    if (codec == AV_CODEC_ID_MPEG4) {
      if (code == 0xb6) {  // VOP: vop_coding_type in the next two bits, 2 = B
        if (i + 4 >= size || (data[i + 4] >> 6) != 2) return false;
        picture = true;
      } else if (code != 0xb2) {  // anything but user data
        return false;
      }
    } else {
      if (code == 0x00) {  // picture: 10 bits of temporal_reference, then picture_coding_type, 3 = B
        if (i + 5 >= size || ((data[i + 5] >> 3) & 7) != 3) return false;
        picture = true;
      } else if (!(code <= 0xaf || code == 0xb2 || code == 0xb5)) {  // slices, user data, extensions
        return false;
      }
    }
    i += 3;
  }
  return picture;
}

}  // namespace

bool NonReferencePackets::Reads(AVCodecID codec) {
  return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_MPEG2VIDEO ||
         codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG4;
}

NonReferencePackets::NonReferencePackets(const AVCodecParameters& parameters)
    : codec_(parameters.codec_id), parametersOutOfBand_(parameters.extradata_size > 0) {
  const std::uint8_t* extra = parameters.extradata;
  if (codec_ == AV_CODEC_ID_HEVC) {
    // An hvcC record (version 1): numTemporalLayers and the length prefix
    // size in byte 21; otherwise Annex B, whose SPS says the sub-layers.
    if (extra != nullptr && parameters.extradata_size >= 23 && extra[0] == 1) {
      const int bytes = (extra[21] & 3) + 1;
      layout_ = bytes == 3 ? Layout::Unknown : Layout::LengthPrefixed;
      lengthBytes_ = bytes;
      hevcSubLayers_ = (extra[21] >> 3) & 7;
    } else if (extra != nullptr) {
      ForEachNal(extra, parameters.extradata_size, [&](const std::uint8_t* nal, std::size_t length) {
        // sps_video_parameter_set_id (4 bits), then sps_max_sub_layers_minus1 (3).
        if (length >= 3 && ((nal[0] >> 1) & 0x3f) == 33) hevcSubLayers_ = ((nal[2] >> 1) & 7) + 1;
        return true;
      });
    }
    return;
  }
  // An avcC record (version 1) gives the size of every NAL's length prefix;
  // without one, or with Annex B parameter sets, the packets carry start codes.
  if (extra != nullptr && parameters.extradata_size >= 7 && extra[0] == 1) {
    const int bytes = (extra[4] & 3) + 1;
    layout_ = bytes == 3 ? Layout::Unknown : Layout::LengthPrefixed;
    lengthBytes_ = bytes;
  }
}

bool NonReferencePackets::DroppableHevc(const std::uint8_t* data, int size) const {
  if (hevcSubLayers_ <= 0) return false;
  bool slice = false;
  const bool read = ForEachNal(data, size, [&](const std::uint8_t* nal, std::size_t length) {
    if (length == 0) return true;  // trailing zero bytes before a start code
    if (length < 2 || (nal[0] & 0x80)) return false;
    const int type = (nal[0] >> 1) & 0x3f;
    const int layer = nal[0] & 1;  // nuh_layer_id's top bit: a layer of an extension
    const int temporalId = (nal[1] & 7) - 1;
    if (layer != 0) return false;
    // TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N and the reserved non-reference
    // types: a reference of higher sub-layers only, of which there are none.
    if (type < 16 && type % 2 == 0 && temporalId == hevcSubLayers_ - 1) {
      slice = true;
      return true;
    }
    // Access unit delimiter, filler, SEI: nothing a later picture decodes from.
    return type == 35 || type == 38 || type == 39 || type == 40;
  });
  return read && slice;
}

template <typename Visit>
bool NonReferencePackets::ForEachNal(const std::uint8_t* data, int size, Visit visit) const {
  if (data == nullptr || size <= 0 || layout_ == Layout::Unknown) return false;
  const auto total = static_cast<std::size_t>(size);
  // A 4-byte length of 256 to 511 begins 00 00 01, like a start code: the
  // lengths are tried first, and a packet is read as start codes (a muxer
  // that kept them) only when its lengths do not add up.
  if (layout_ == Layout::LengthPrefixed && LengthsFit(data, total, static_cast<std::size_t>(lengthBytes_))) {
    std::size_t at = 0;
    const auto prefix = static_cast<std::size_t>(lengthBytes_);
    while (at < total) {
      if (total - at < prefix) return false;
      std::size_t length = 0;
      for (std::size_t i = 0; i < prefix; ++i) length = (length << 8) | data[at + i];
      at += prefix;
      if (length == 0 || length > total - at) return false;
      if (!visit(data + at, length)) return false;
      at += length;
    }
    return true;
  }
  // Annex B: a NAL runs from the byte after its start code to the next one.
  if (!StartsWithStartCode(data, total)) return false;
  std::size_t nalStart = 0;  // 0: no NAL open yet
  std::size_t i = 0;
  while (i + 2 < total) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (nalStart != 0 && !visit(data + nalStart, i - nalStart)) return false;
      i += 3;
      nalStart = i;
      continue;
    }
    ++i;
  }
  if (nalStart == 0 || nalStart >= total) return false;
  return visit(data + nalStart, total - nalStart);
}

bool NonReferencePackets::Droppable(const std::uint8_t* data, int size) const {
  if (codec_ == AV_CODEC_ID_HEVC) return DroppableHevc(data, size);
  if (codec_ == AV_CODEC_ID_MPEG2VIDEO || codec_ == AV_CODEC_ID_MPEG1VIDEO || codec_ == AV_CODEC_ID_MPEG4)
    return data != nullptr && size > 0 && DroppableBPictures(codec_, data, static_cast<std::size_t>(size));
  if (codec_ != AV_CODEC_ID_H264) return false;
  bool slice = false;
  return ForEachNal(data, size, [&](const std::uint8_t* nal, std::size_t length) { return Fold(nal, length, &slice); }) &&
         slice;
}

bool NonReferencePackets::Read(const std::uint8_t* data, int size, Starts* starts) const {
  *starts = {};
  return ForEachNal(data, size, [&](const std::uint8_t* nal, std::size_t length) {
    if (length == 0) return true;  // trailing zero bytes before a start code
    const int type = nal[0] & 0x1f;
    if (type == 5) starts->idr = true;
    if (type == 7) starts->parameterSets = true;
    return true;
  });
}

bool NonReferencePackets::FreshStart(const std::uint8_t* data, int size) {
  Starts starts;
  if (!Read(data, size, &starts)) return false;
  if (starts.parameterSets) parametersInBand_ = true;
  return starts.idr && (starts.parameterSets || (parametersOutOfBand_ && !parametersInBand_));
}

}  // namespace batch
