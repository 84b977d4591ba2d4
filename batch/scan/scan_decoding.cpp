#include "batch/scan/scan_decoding.h"

#include "batch/scan/non_reference_packets.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace batch {

namespace {

// Codecs whose scaled decode was measured on the labelled recordings and on
// the benchmark's files: the same events as a full decode. MJPEG's, MPEG-4
// part 2's and MPEG-1/2's lowres scale the 8 x 8 inverse DCT itself (and the
// motion compensation with it), so a picture 4 times smaller costs about a
// quarter of the transform work. VP8, VP9, HEVC and AV1 decoders have no
// scaled decode.
bool ScalesItsTransform(AVCodecID id) {
  return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MPEG2VIDEO ||
         id == AV_CODEC_ID_MPEG1VIDEO;
}

// Without the loop filter an H.264, HEVC or VP8 picture keeps its block
// edges; at the detector's working size they average away. It saves about a
// quarter of an H.264 or VP8 decode and a sixth of an HEVC one. VP9's
// decoder takes the switch and saves nothing, and libdav1d (FFmpeg's AV1
// decoder here) does not take it, so they decode as they are.
bool LoopFilterCanGo(AVCodecID id) {
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_VP8;
}

constexpr int kMaxLowresShift = 3;  // the DCT's 8 x 8 block down to one pixel

// FFmpeg's own buffers, black before the decoder writes to them.
int BlankBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  const int made = avcodec_default_get_buffer2(decoder, frame, flags);
  if (made < 0) return made;
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = frame->linesize[i];
  // A format it cannot fill stays as it came.
  av_image_fill_black(frame->data, linesizes, static_cast<AVPixelFormat>(frame->format), frame->color_range,
                      frame->width, frame->height);
  return 0;
}

}  // namespace

DecoderTuning TuningFor(ScanDecoding decoding, const AVCodec& codec, int reductionFactor, int decoderThreads) {
  DecoderTuning tuning;
  tuning.decoderThreads = decoderThreads;
  tuning.damageIsError = codec.id == AV_CODEC_ID_MJPEG;
  if (decoding == ScanDecoding::Exact) return tuning;
  if (ScalesItsTransform(codec.id)) {
    const int limit = std::min<int>(kMaxLowresShift, codec.max_lowres);
    int shift = 0;
    while (shift < limit && reductionFactor % (2 << shift) == 0) ++shift;
    tuning.lowresShift = shift;
  }
  if ((codec.id == AV_CODEC_ID_MPEG4 || codec.id == AV_CODEC_ID_MPEG2VIDEO || codec.id == AV_CODEC_ID_MPEG1VIDEO) &&
      tuning.lowresShift > 0)
    tuning.damageIsError = true;
  tuning.skipLoopFilter = LoopFilterCanGo(codec.id);
  // A non-reference picture (most B-frames) costs decoding and tells the
  // detector little its neighbours a frame away do not; the other pictures
  // decode the same without it. Where a codec's packets say so (H.264,
  // HEVC, MPEG-1/2, MPEG-4 part 2: NonReferencePackets) it is left out.
  tuning.skipNonReference = NonReferencePackets::Reads(codec.id);
  return tuning;
}

int ApplyTuning(const DecoderTuning& tuning, const AVCodec& codec, AVCodecContext* decoder) {
  decoder->thread_count = tuning.decoderThreads;
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  decoder->lowres = std::clamp(tuning.lowresShift, 0, static_cast<int>(codec.max_lowres));
  if (tuning.skipLoopFilter) decoder->skip_loop_filter = AVDISCARD_ALL;
  // AV_EF_EXPLODE: the decoder gives up on a picture at its first damaged
  // block instead of passing on what it made of it.
  if (tuning.damageIsError) decoder->err_recognition |= AV_EF_EXPLODE;
  if (tuning.blankPictures) decoder->get_buffer2 = BlankBuffer;
  return decoder->lowres;
}

}  // namespace batch
