#pragma once
// Turns one baseline JPEG picture into another at a different quantisation
// without leaving the transform domain: the source's entropy-coded
// coefficients are Huffman-decoded (no inverse transform), requantised to the
// target's tables and Huffman-coded again behind the target's own headers.
// A clip frame of an MJPEG recording then costs a fraction of a full decode
// and a new encode, and comes out close to what that pixel route gives.
//
// The target is a real frame of the writer whose stream the pictures join
// (AviWriter::SampleColourFrame): its quantisation tables, its frame header
// and the segments before it are what every output frame carries, so the
// stream stays uniform. Its Huffman tables are not kept: output frames carry
// the standard ones of the JPEG standard (annex K), which need one pass.
//
// Requantising mirrors the writer's encoder, which rounds AC values with a
// bias of 3/8 of a step towards zero and DC values to the nearest step, so
// the output stays close to a pixel-domain re-encode of the same picture.
//
// Suitable sources: 8-bit sequential Huffman JPEG with three components in
// one interleaved scan, sampled 2x2, 1x1, 1x1, with component ids 1, 2, 3
// (or 0, 1, 2), at the target's size. Huffman tables may be absent (the
// standard ones then apply, as MJPEG in AVI usually leaves them out);
// restart intervals, byte stuffing, fill bytes and APPn/COM segments are
// handled. Anything else (progressive, arithmetic, 12-bit, other sampling,
// grey, 16-bit tables, a broken or truncated stream, a bad Huffman code, a
// missing end marker) is refused as not suitable, and the caller takes its
// pixel route for that frame. Never reads outside the given bytes.
//
// Threads: one object per thread (it keeps its working buffers).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace video::media {

class JpegRequantizer {
 public:
  // Processor time of the three stages of a transcode, in seconds (the
  // calling thread's), for the benchmark.
  struct StageSeconds {
    double huffmanDecode = 0.0;
    double requantize = 0.0;
    double huffmanEncode = 0.0;
  };

  // From one frame of the target stream; null when that frame is not itself
  // a suitable picture (then nothing can be transcoded into its stream).
  static std::unique_ptr<JpegRequantizer> ForTarget(const std::uint8_t* frame, std::size_t bytes);

  ~JpegRequantizer();
  JpegRequantizer(const JpegRequantizer&) = delete;
  JpegRequantizer& operator=(const JpegRequantizer&) = delete;

  // The source picture as a new picture of the target stream in *out
  // (replaced). False when the source is not suitable; *out is then
  // unspecified.
  bool Transcode(const std::uint8_t* source, std::size_t bytes, std::vector<std::uint8_t>* out);
  // What each stage of transcoding the source costs, the mean of `rounds`
  // runs. The stages run fused, value by value, so each is measured as what
  // adding it to the ones before costs; the first two keep each block's
  // values in a store the whole transcode does without, so the encode's
  // share comes out a little low. All zero when not suitable.
  StageSeconds MeasureStages(const std::uint8_t* source, std::size_t bytes, int rounds);

  int Width() const;
  int Height() const;

 private:
  struct Impl;
  explicit JpegRequantizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace video::media
