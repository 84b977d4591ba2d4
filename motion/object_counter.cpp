#include "motion/object_counter.h"

#include <algorithm>

namespace motion {

int ObjectCounter::Root(int label) {
  int root = label;
  while (parent_[static_cast<std::size_t>(root)] != root) root = parent_[static_cast<std::size_t>(root)];
  // Every label on the way points at the root from now on.
  while (parent_[static_cast<std::size_t>(label)] != root) {
    const int next = parent_[static_cast<std::size_t>(label)];
    parent_[static_cast<std::size_t>(label)] = root;
    label = next;
  }
  return root;
}

ObjectCount ObjectCounter::Count(const cv::Mat& mask, int minPixels) {
  CV_Assert(mask.type() == CV_8UC1);
  runs_.clear();
  rowStarts_.assign(static_cast<std::size_t>(mask.rows) + 1, 0);
  parent_.clear();
  for (int y = 0; y < mask.rows; ++y) {
    rowStarts_[static_cast<std::size_t>(y)] = static_cast<int>(runs_.size());
    const std::uint8_t* row = mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < mask.cols;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      const int begin = x;
      while (x < mask.cols && row[x]) ++x;
      const int label = static_cast<int>(parent_.size());
      parent_.push_back(label);
      runs_.push_back({begin, x, label});
    }
    // A run joins every run of the row above that it touches, diagonally
    // too: the two overlap once widened by a pixel.
    if (y == 0) continue;
    const int aboveEnd = rowStarts_[static_cast<std::size_t>(y)];
    int above = rowStarts_[static_cast<std::size_t>(y - 1)];
    for (std::size_t here = static_cast<std::size_t>(aboveEnd); here < runs_.size(); ++here) {
      const Run& run = runs_[here];
      while (above < aboveEnd && runs_[static_cast<std::size_t>(above)].end < run.begin) ++above;
      for (int k = above; k < aboveEnd && runs_[static_cast<std::size_t>(k)].begin <= run.end; ++k) {
        const int a = Root(runs_[static_cast<std::size_t>(k)].label), b = Root(run.label);
        if (a != b) parent_[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
  }
  area_.assign(parent_.size(), 0);
  for (const Run& run : runs_) area_[static_cast<std::size_t>(Root(run.label))] += run.end - run.begin;
  ObjectCount count;
  for (std::size_t label = 0; label < area_.size(); ++label) {
    if (area_[label] == 0 || area_[label] < minPixels) continue;
    count.pixels += area_[label];
    ++count.objects;
  }
  return count;
}

}  // namespace motion
