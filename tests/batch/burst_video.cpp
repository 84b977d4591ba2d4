/*
 * Writes recordings in which each frame carries its own number, and reads the numbers back from
 * decoded files, so a test can name the exact frames a clip holds. Writer and reader share the
 * cell size and the bit order, highest bit leftmost, and must change together.
 */
#include "tests/batch/burst_video.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace batch::test_support {

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kCell = 16;  // one 4:2:0 macroblock: survives lossy coding
constexpr int kBits = 16;
// Starts at row 64, well below the 16 rows of the strip, so a flip never disturbs the index.
const cv::Rect kBlock(80, 64, 160, 128);

}  // namespace

bool WriteBurstVideo(const BurstVideo& video, std::string* error) {
  test::SyntheticSpec spec;
  spec.path = video.path;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.frameCount = video.frameCount;
  spec.codec = video.codec;
  spec.withAudio = video.withAudio;
  const std::vector<Burst> bursts = video.bursts;
  const int flipFrames = std::max(1, video.flipFrames);
  auto paint = [bursts, flipFrames](int index, cv::Mat& bgr) {
    for (int bit = 0; bit < kBits; ++bit) {
      // Frame 5, binary 101, lights cells 13 and 15.
      if ((index >> (kBits - 1 - bit)) & 1)
        bgr(cv::Rect(bit * kCell, 0, kCell, kCell)).setTo(cv::Scalar(255, 255, 255));
    }
    for (const Burst& burst : bursts) {
      // For a burst from 20 to 30, frames 20, 22, ... 28 are white; with flipFrames 2, frames 20
      // and 21 are, then 22 and 23 are black.
      if (index >= burst.from && index < burst.to && ((index - burst.from) / flipFrames) % 2 == 0)
        bgr(kBlock).setTo(cv::Scalar(255, 255, 255));
    }
  };
  return test::WriteSyntheticVideo(spec, paint, error);
}

int StripIndex(const cv::Mat& image) {
  if (image.cols < kBits * kCell || image.rows < kCell) return -1;
  cv::Mat grey = image;
  if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  int index = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    // Four pixels are left out on each side, where lossy coding smears neighbouring cells
    // together.
    const double level = cv::mean(grey(cv::Rect(bit * kCell + 4, 4, kCell - 8, kCell - 8)))[0];
    if (level > 80 && level < 175) return -1;
    index = (index << 1) | (level >= 175 ? 1 : 0);
  }
  return index;
}

std::vector<int> StripIndices(const std::string& path) {
  std::vector<int> indices;
  for (const cv::Mat& frame : test::DecodeAllFrames(path)) indices.push_back(StripIndex(frame));
  return indices;
}

std::vector<int> Doubled(int from, int to) {
  std::vector<int> frames;
  for (int k = from; k < to; ++k) {
    frames.push_back(k);
    frames.push_back(k);
  }
  return frames;
}

}  // namespace batch::test_support
