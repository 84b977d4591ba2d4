#pragma once
// Small synthetic video files for tests, made with FFmpeg's own encoders and
// read back independently of the engine.
//
//   test::SyntheticSpec spec{.path = dir + "/clip.avi", .width = 64, .height = 48,
//                            .frameCount = 30, .codec = test::SyntheticSpec::Codec::Mjpeg};
//   std::string error;
//   ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
//   cv::Mat frame = test::DecodeAllFrames(spec.path)[7];
//   EXPECT_EQ(test::IndexOfFrame(frame), 7);
//
// Sizes must be even (4:2:0 chroma) and at least 16 x 16 for the index
// pattern to be read back reliably.

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

namespace test {

struct SyntheticSpec {
  enum class Codec {
    Mjpeg,        // intra only, yuvj420p, high quality
    H264BFrames,  // libx264, 3 B-frames, a key frame every 12 frames: real seeks
    Mpeg4,        // MPEG-4 part 2, a key frame every 12 frames
    Ffv1,         // lossless, intra only
    RawVideo,     // uncompressed BGR24 (exercises the non-YUV paths)
    Mpeg2BFrames, // MPEG-2, 2 B-frames, a key frame every 12 frames
    Mpeg4BFrames, // MPEG-4 part 2, 2 B-frames, a key frame every 12 frames
    Vp8,          // libvpx VP8, a key frame every 12 frames
  };

  std::string path;
  int width = 64;
  int height = 48;
  int frameCount = 25;
  int fpsNum = 25;
  int fpsDen = 1;
  Codec codec = Codec::Mjpeg;
  // "avi", "mp4", "mkv" or "mov"; empty: taken from the path's extension.
  std::string container;
  // Adds a stereo 44.1 kHz audio track as long as the video (AAC in MP4 and
  // MOV, 16-bit PCM elsewhere). FFmpeg 5.1's MP4 muxer marks the last frame
  // of an H.264 stream with B-frames as "discard" when AAC is beside it, so
  // readers see one frame less: use MKV for that combination.
  bool withAudio = false;
};

// Paints frame `index` into `bgr`, which arrives as a black CV_8UC3 image of
// the spec's size.
using FramePainter = std::function<void(int index, cv::Mat& bgr)>;

// Writes the file; false with a message in *error (if given) on failure.
bool WriteSyntheticVideo(const SyntheticSpec& spec, const FramePainter& paint, std::string* error);

// An audio-only file (a sine tone) of about durationMs; the container comes
// from the extension (e.g. ".wav", ".mka", ".avi").
bool WriteSyntheticAudioOnly(const std::string& path, int durationMs, std::string* error);

// A painter that writes the frame index (0..65535) into the picture as a
// 4 x 4 grid of large cells, most significant bit first, row by row: a 1 is a
// white cell, a 0 a dark blue one (so a swap of red and blue shows). Robust
// to lossy coding.
void PaintIndex(int index, cv::Mat& bgr);
// Reads back what PaintIndex wrote; -1 when the picture is not such a
// pattern (a cell that is neither clearly light nor clearly dark, or the
// dark cells not blue). Accepts BGR or grey images.
int IndexOfFrame(const cv::Mat& image);

struct VideoProbe {
  bool ok = false;
  std::string error;
  int frameCount = 0;    // counted by decoding every frame
  double fps = 0.0;      // the stream's rate as the demuxer reports it
  int width = 0;
  int height = 0;
  std::string codecName;  // FFmpeg's short name: "mjpeg", "h264", ...
  bool hasAudio = false;
};
VideoProbe ProbeVideo(const std::string& path);

// Every frame of the first video stream as BGR, in presentation order. For
// small files only; empty on failure.
std::vector<cv::Mat> DecodeAllFrames(const std::string& path);

}  // namespace test
