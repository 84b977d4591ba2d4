#include "motion/mask_morphology.h"

#include <algorithm>
#include <cstdint>

namespace motion {

namespace {

struct Larger {
  static std::uint8_t Of(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }
};
struct Smaller {
  static std::uint8_t Of(std::uint8_t a, std::uint8_t b) { return a < b ? a : b; }
};

// to[i] = Pick(to[i], from[i]) over n bytes.
template <typename Pick>
void PickInto(std::uint8_t* __restrict to, const std::uint8_t* __restrict from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = Pick::Of(to[i], from[i]);
}

// Over the whole picture as one run of bytes: the rows are short, and loops
// over each row spend more on their start than on the row. Down the columns
// first (a row that lies outside the picture is simply not taken), then
// along the rows, where the run would take neighbours from the next row at
// the row's ends: those few pixels are taken again from their own row.
template <typename Pick>
void Around(const cv::Mat& source, int radius, cv::Mat& dst, std::vector<std::uint8_t>& scratch) {
  CV_Assert(source.type() == CV_8UC1 && radius >= 0 && dst.data != source.data);
  const cv::Mat src = source.isContinuous() ? source : source.clone();
  const int width = src.cols, height = src.rows;
  const std::size_t n = src.total(), w = static_cast<std::size_t>(width);
  dst.create(src.size(), CV_8UC1);
  scratch.resize(n);
  std::uint8_t* columns = scratch.data();
  const std::uint8_t* in = src.data;
  std::copy(in, in + n, columns);
  for (int k = 1; k <= std::min(radius, height - 1); ++k) {
    const std::size_t shift = static_cast<std::size_t>(k) * w;
    PickInto<Pick>(columns + shift, in, n - shift);
    PickInto<Pick>(columns, in + shift, n - shift);
  }
  std::uint8_t* out = dst.data;
  std::copy(columns, columns + n, out);
  for (int k = 1; k <= std::min(radius, width - 1); ++k) {
    const std::size_t shift = static_cast<std::size_t>(k);
    PickInto<Pick>(out + shift, columns, n - shift);
    PickInto<Pick>(out, columns + shift, n - shift);
  }
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = columns + static_cast<std::size_t>(y) * w;
    std::uint8_t* to = out + static_cast<std::size_t>(y) * w;
    auto redo = [&](int x) {
      std::uint8_t v = row[x];
      for (int k = std::max(0, x - radius); k <= std::min(width - 1, x + radius); ++k) v = Pick::Of(v, row[k]);
      to[x] = v;
    };
    for (int x = 0; x < std::min(radius, width); ++x) redo(x);
    for (int x = std::max(radius, width - radius); x < width; ++x) redo(x);
  }
}

}  // namespace

void GrowMask(const cv::Mat& src, int radius, cv::Mat& dst, std::vector<std::uint8_t>& scratch) {
  Around<Larger>(src, radius, dst, scratch);
}

void ShrinkMask(const cv::Mat& src, int radius, cv::Mat& dst, std::vector<std::uint8_t>& scratch) {
  Around<Smaller>(src, radius, dst, scratch);
}

}  // namespace motion
