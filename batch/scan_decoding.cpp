#include "batch/scan_decoding.h"

#include <algorithm>

namespace batch {

namespace {

// Codecs whose scaled decode was measured on the labelled recordings and on
// the benchmark's files: the same events as a full decode. MJPEG's and
// MPEG-4 part 2's lowres scale the 8 x 8 inverse DCT itself, so a picture
// 4 times smaller costs about a quarter of the transform work.
bool ScalesItsTransform(AVCodecID id) { return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MPEG4; }

// Without the deblocking filter an H.264 picture keeps its block edges; at
// the detector's working size they average away, and the saving is about a
// fifth of the decode.
bool LoopFilterCanGo(AVCodecID id) { return id == AV_CODEC_ID_H264; }

constexpr int kMaxLowresShift = 3;  // the DCT's 8 x 8 block down to one pixel

}  // namespace

DecoderTuning TuningFor(ScanDecoding decoding, const AVCodec& codec, int reductionFactor, int decoderThreads) {
  DecoderTuning tuning;
  tuning.decoderThreads = decoderThreads;
  if (decoding == ScanDecoding::Exact) return tuning;
  if (ScalesItsTransform(codec.id)) {
    const int limit = std::min<int>(kMaxLowresShift, codec.max_lowres);
    int shift = 0;
    while (shift < limit && reductionFactor % (2 << shift) == 0) ++shift;
    tuning.lowresShift = shift;
  }
  tuning.skipLoopFilter = LoopFilterCanGo(codec.id);
  // A non-reference H.264 picture (most B-frames) costs decoding and tells
  // the detector little its neighbours a frame away do not; the other
  // pictures decode the same without it.
  tuning.skipNonReference = codec.id == AV_CODEC_ID_H264;
  return tuning;
}

int ApplyTuning(const DecoderTuning& tuning, const AVCodec& codec, AVCodecContext* decoder) {
  decoder->thread_count = tuning.decoderThreads;
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  decoder->lowres = std::clamp(tuning.lowresShift, 0, static_cast<int>(codec.max_lowres));
  if (tuning.skipLoopFilter) decoder->skip_loop_filter = AVDISCARD_ALL;
  return decoder->lowres;
}

}  // namespace batch
