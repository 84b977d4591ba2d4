#include "motion/picture_reduction.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace motion {

int WorkingFactor(int width, int workingWidth) {
  if (workingWidth <= 0) return 1;
  const int nearest = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) / workingWidth)));
  if (nearest < 4) return nearest;
  // A neighbour with more factors of two (768 wide: 4, not 5) lets a codec
  // that scales its own transform (lowres: 2, 4 or 8 times) do that much of
  // the reduction, which only a whole factor of it may; the working width
  // stays within a quarter of the asked one.
  auto twos = [](int n) {
    int count = 0;
    while (n % 2 == 0 && count < 3) {
      n /= 2;
      ++count;
    }
    return count;
  };
  int best = nearest;
  for (const int candidate : {nearest - 1, nearest + 1})
    if (twos(candidate) > twos(best)) best = candidate;
  return best;
}

void AverageBlocks(const cv::Mat& src, int factor, cv::Mat& dst) {
  CV_Assert(src.type() == CV_8UC1 && factor >= 1);
  const cv::Size size(src.cols / factor, src.rows / factor);
  // OpenCV's own SIMD path for halving is fast, and rounds its own way.
  if (factor <= 2) {
    cv::resize(src(cv::Rect(0, 0, size.width * factor, size.height * factor)), dst, size, 0, 0, cv::INTER_AREA);
    return;
  }
  dst.create(size, CV_8UC1);
  // The columns of a band of factor rows are summed first (a loop the
  // compiler vectorises), then each run of factor column sums. The rounding
  // is OpenCV's: the whole sum times a float reciprocal, rounded to nearest.
  const float scale = 1.f / static_cast<float>(factor * factor);
  const int usedCols = size.width * factor;
  std::vector<std::uint32_t> columns(static_cast<std::size_t>(usedCols));
  for (int y = 0; y < size.height; ++y) {
    std::uint32_t* sums = columns.data();
    const std::uint8_t* first = src.ptr<std::uint8_t>(y * factor);
    for (int x = 0; x < usedCols; ++x) sums[x] = first[x];
    for (int r = 1; r < factor; ++r) {
      const std::uint8_t* row = src.ptr<std::uint8_t>(y * factor + r);
      for (int x = 0; x < usedCols; ++x) sums[x] += row[x];
    }
    std::uint8_t* out = dst.ptr<std::uint8_t>(y);
    for (int x = 0; x < size.width; ++x) {
      const std::uint32_t* block = sums + static_cast<std::ptrdiff_t>(x) * factor;
      std::uint32_t sum = 0;
      for (int k = 0; k < factor; ++k) sum += block[k];
      out[x] = cv::saturate_cast<std::uint8_t>(static_cast<float>(static_cast<int>(sum)) * scale);
    }
  }
}

cv::Mat WatchedArea(const DetectorSettings& detector, cv::Size pictureSize, int factor, std::string* error) {
  const cv::Size working(pictureSize.width / factor, pictureSize.height / factor);
  cv::Mat watched(working, CV_8UC1, cv::Scalar(detector.regions.empty() ? 255 : 0));
  for (const WatchRegion& region : detector.regions) {
    // Any working pixel that the rectangle touches is watched.
    const int x0 = std::clamp(region.x / factor, 0, working.width);
    const int y0 = std::clamp(region.y / factor, 0, working.height);
    const int x1 = std::clamp((region.x + region.width + factor - 1) / factor, 0, working.width);
    const int y1 = std::clamp((region.y + region.height + factor - 1) / factor, 0, working.height);
    if (x1 > x0 && y1 > y0) watched(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(255);
  }
  if (!detector.mask.empty()) {
    cv::Mat mask;
    cv::resize(detector.mask, mask, working, 0, 0, cv::INTER_AREA);
    cv::Mat white;
    cv::compare(mask, 128, white, cv::CMP_GE);
    cv::bitwise_and(watched, white, watched);
  }
  if (cv::countNonZero(watched) == 0) {
    *error = "nothing of the " + std::to_string(pictureSize.width) + " x " + std::to_string(pictureSize.height) +
             " picture is watched";
    if (!detector.regions.empty()) error->append(": the --region rectangles lie outside it");
    if (!detector.mask.empty()) error->append(detector.regions.empty() ? ": " : " or ")
                                   .append("the mask " + detector.maskPath + " is black there");
    return {};
  }
  return watched;
}

}  // namespace motion
