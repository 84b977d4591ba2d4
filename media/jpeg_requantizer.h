#pragma once
// Turns one JPEG picture into another at a different quantisation without
// leaving the transform domain: libjpeg reads the source's quantised DCT
// coefficients (no inverse transform), they are moved to the target's
// tables, and libjpeg writes them again, with Huffman tables made for the
// picture. A clip frame of an MJPEG recording then costs a fraction of a
// full decode and a new encode, and comes out close to what that pixel
// route gives.
//
// The target is a real frame of the writer whose stream the pictures join
// (AviWriter::SampleColourFrame): its size, sampling, component names and
// quantisation tables are what every output picture has, so the stream
// stays uniform. Output pictures are baseline sequential Huffman JPEG with
// a JFIF header, no restart markers and no other segments.
//
// Requantising mirrors the writer's encoder, which rounds AC values with a
// bias of 3/8 of a step towards zero and DC values to the nearest step, so
// the output stays close to a pixel-domain re-encode of the same picture.
//
// Suitable sources: any 8-bit JPEG libjpeg reads (sequential or
// progressive, Huffman or arithmetic coded, with or without Huffman tables
// as MJPEG in AVI often leaves them out, with restart markers and any
// APPn/COM segments) of three YCbCr components named 1, 2, 3 (or 0, 1, 2),
// sampled as the target and of its size. Anything else, and any stream
// libjpeg finds damaged (cut short, a bad Huffman code, data past the end
// of a segment, a missing end marker: whatever it would warn of), is
// refused as not suitable, and the caller takes its pixel route for that
// frame. libjpeg's fatal errors come back as a refusal, never an exit, and
// leave nothing allocated; nothing outside the given bytes is read.
//
// Threads: one object per thread (it keeps libjpeg's objects and its
// output buffer between frames).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace video::media {

class JpegRequantizer {
 public:
  // Processor time of the three stages of a transcode, in seconds (the
  // calling thread's), for the benchmark: reading the coefficients
  // (headers and Huffman decoding), moving them to the target's steps, and
  // writing them (both Huffman passes and the headers).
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
  // runs. All zero when not suitable.
  StageSeconds MeasureStages(const std::uint8_t* source, std::size_t bytes, int rounds);

  int Width() const;
  int Height() const;

 private:
  struct Impl;
  explicit JpegRequantizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace video::media
