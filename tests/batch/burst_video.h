#pragma once
// Recordings with known bursts of motion: a still black picture whose frame
// index is written in a strip of 16 cells along the top (small changes, a
// delta well below 100), and a block that flips between white and black on
// every frame of a burst (a delta above 200). A burst of even length ends
// black, so the motion is exactly on the burst's frames.

#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/synthetic_video.h"

namespace batch::test_support {

struct Burst {
  int from;  // first moving frame
  int to;    // first still frame again; to - from must be even
};

struct BurstVideo {
  std::string path;
  int frameCount = 100;
  std::vector<Burst> bursts;
  test::SyntheticSpec::Codec codec = test::SyntheticSpec::Codec::Mjpeg;
  bool withAudio = false;
  // Frames the block stays white, then black, in turn. A scan that looks
  // at every other picture sees a block that flips on every frame always in
  // the same state; with 2 it sees the flipping. A burst's length must be a
  // multiple of twice this to end black.
  int flipFrames = 1;
};

bool WriteBurstVideo(const BurstVideo& video, std::string* error);

// The index in a frame's strip (BGR or grey), -1 when it cannot be read.
int StripIndex(const cv::Mat& image);

// Indices of every frame of a file, in order.
std::vector<int> StripIndices(const std::string& path);

// from, from, from+1, from+1, ..., to-1, to-1: what a clip of the frames
// [from, to) holds when every frame is written twice.
std::vector<int> Doubled(int from, int to);

}  // namespace batch::test_support
