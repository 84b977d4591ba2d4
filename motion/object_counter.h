#pragma once
// The objects of a mask: its 8-connected areas of set pixels (CV_8UC1, any
// non-zero value set), and of them those of at least a smallest size. The
// same areas as cv::connectedComponentsWithStats with connectivity 8; made
// from the runs of set pixels of each row, so that it costs what the mask's
// runs cost rather than a label per pixel, and keeps no label picture.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace motion {

struct ObjectCount {
  long long pixels = 0;  // in the objects counted
  int objects = 0;
};

// Counts the 8-connected areas of mask of at least minPixels pixels.
// Reuses its scratch between calls; not thread-safe.
class ObjectCounter {
 public:
  ObjectCount Count(const cv::Mat& mask, int minPixels);

 private:
  struct Run {
    int begin, end;  // [begin, end) in its row
    int label;
  };
  int Root(int label);

  std::vector<Run> runs_;
  std::vector<int> rowStarts_;
  std::vector<int> parent_;
  std::vector<long long> area_;
};

}  // namespace motion
