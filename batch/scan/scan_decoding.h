#pragma once
// What the scan asks of the decoder. The scene detector looks at pictures
// reduced to about 160 pixels wide, so decoding every frame at full size
// and full quality is work thrown away: where the codec can scale its own
// inverse transform (`lowres`) the pictures come out smaller at a fraction
// of the cost, an H.264 or HEVC scan may leave out the deblocking filter, and
// the pictures that are never a reference may be left out. Every
// decoder setting of the batch splicer lives here, so the reader that
// applies them can change without the choices changing.

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace batch {

enum class ScanDecoding {
  Reduced,  // as little as the scene detector needs; its events stay the same
  Exact,    // every frame at full size and quality (--exact)
};

struct DecoderTuning {
  int decoderThreads = 0;   // 0: FFmpeg chooses (every core)
  // Pictures come out 2^lowresShift times smaller each way (rounded up).
  int lowresShift = 0;
  bool skipLoopFilter = false;
  // The reader leaves out the pictures no other is predicted from and puts a
  // repeat of the previous picture in each one's place (MediaReader).
  bool skipNonReference = false;
  // A picture whose data does not decode cleanly is an error of its packet,
  // where the decoder would otherwise pass it on unmarked: MJPEG marks no
  // picture at all, and a scaled MPEG-4 decode runs no error concealment,
  // whose marks are the damage flags.
  bool damageIsError = false;
  // Every picture buffer starts black: where damaged data leaves part of a
  // picture undecoded, it shows no older picture of whichever decoder of
  // several took the packet.
  bool blankPictures = false;
};

// The tuning for decoding `codec` when the pictures are wanted reduced by a
// whole `reductionFactor` (1: full size wanted). Damage is counted the same
// way in every mode: damageIsError where a decoder would not mark it. The scaled decode is asked
// for only where its factor divides reductionFactor, so the rest of the
// reduction stays a whole-pixel area average over the same pixels.
DecoderTuning TuningFor(ScanDecoding decoding, const AVCodec& codec, int reductionFactor, int decoderThreads);

// Sets the tuning on a decoder that is not open yet; returns the lowres
// shift actually set (the codec's own limit may be lower).
int ApplyTuning(const DecoderTuning& tuning, const AVCodec& codec, AVCodecContext* decoder);

}  // namespace batch
