#include "motion/picture_reduction.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

namespace {

// Built for AVX2 and for any x86-64, chosen when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ORDVANE_NO_TARGET_CLONES)
#define REDUCTION_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define REDUCTION_VECTOR_CLONES
#endif

// sums[x] = the column sums of `count` rows, four rows at a time (then two,
// then one) so that the sums are loaded and stored a quarter as often. 16
// bits hold up to 257 rows of 255, and twice as many of them go into a
// vector as of 32 bits.
template <typename Sum>
REDUCTION_VECTOR_CLONES void SumColumns(const cv::Mat& src, int firstRow, int count, int cols, Sum* __restrict sums) {
  const std::uint8_t* __restrict first = src.ptr<std::uint8_t>(firstRow);
  int r = 1;
  if (count >= 2) {
    const std::uint8_t* __restrict second = src.ptr<std::uint8_t>(firstRow + 1);
    for (int x = 0; x < cols; ++x) sums[x] = static_cast<Sum>(first[x] + second[x]);
    r = 2;
  } else {
    for (int x = 0; x < cols; ++x) sums[x] = first[x];
  }
  for (; r + 3 < count; r += 4) {
    const std::uint8_t* __restrict a = src.ptr<std::uint8_t>(firstRow + r);
    const std::uint8_t* __restrict b = src.ptr<std::uint8_t>(firstRow + r + 1);
    const std::uint8_t* __restrict c = src.ptr<std::uint8_t>(firstRow + r + 2);
    const std::uint8_t* __restrict d = src.ptr<std::uint8_t>(firstRow + r + 3);
    for (int x = 0; x < cols; ++x) sums[x] = static_cast<Sum>(sums[x] + a[x] + b[x] + c[x] + d[x]);
  }
  for (; r + 1 < count; r += 2) {
    const std::uint8_t* __restrict a = src.ptr<std::uint8_t>(firstRow + r);
    const std::uint8_t* __restrict b = src.ptr<std::uint8_t>(firstRow + r + 1);
    for (int x = 0; x < cols; ++x) sums[x] = static_cast<Sum>(sums[x] + a[x] + b[x]);
  }
  if (r < count) {
    const std::uint8_t* __restrict a = src.ptr<std::uint8_t>(firstRow + r);
    for (int x = 0; x < cols; ++x) sums[x] = static_cast<Sum>(sums[x] + a[x]);
  }
}

// blocks[x] = the sum of the kFactor column sums of block x. A factor known
// to the compiler lets it vectorise the run; others go a column of the
// block at a time.
template <int kFactor, typename Sum>
void SumRunsOf(const Sum* __restrict sums, int blocks, float* __restrict out) {
  if constexpr (sizeof(Sum) == 2 && kFactor % 4 == 0 && kFactor <= 64) {
    // Four 16-bit sums at a time as one 64-bit word: times 0x0001000100010001
    // its top lane holds their total, which fits it (4 x 64 rows x 255) and
    // takes no carry from below. One multiply for four additions, where
    // the compiler finds no good vector form for the strided run.
    for (int x = 0; x < blocks; ++x) {
      std::uint32_t sum = 0;
      for (int k = 0; k < kFactor; k += 4) {
        std::uint64_t word;
        std::memcpy(&word, sums + x * kFactor + k, sizeof word);
        sum += static_cast<std::uint32_t>((word * 0x0001000100010001ull) >> 48);
      }
      out[x] = static_cast<float>(static_cast<int>(sum));
    }
  } else {
    for (int x = 0; x < blocks; ++x) {
      std::uint32_t sum = 0;
      for (int k = 0; k < kFactor; ++k) sum += sums[x * kFactor + k];
      out[x] = static_cast<float>(static_cast<int>(sum));
    }
  }
}

template <typename Sum>
REDUCTION_VECTOR_CLONES void SumRuns(const Sum* __restrict sums, int factor, int blocks, std::uint32_t* __restrict scratch,
             float* __restrict out) {
  switch (factor) {
    case 3: return SumRunsOf<3>(sums, blocks, out);
    case 4: return SumRunsOf<4>(sums, blocks, out);
    case 6: return SumRunsOf<6>(sums, blocks, out);
    case 8: return SumRunsOf<8>(sums, blocks, out);
    case 12: return SumRunsOf<12>(sums, blocks, out);
    case 16: return SumRunsOf<16>(sums, blocks, out);
    case 24: return SumRunsOf<24>(sums, blocks, out);
    default: break;
  }
  for (int x = 0; x < blocks; ++x) scratch[x] = sums[x * factor];
  for (int k = 1; k < factor; ++k)
    for (int x = 0; x < blocks; ++x) scratch[x] += sums[x * factor + k];
  for (int x = 0; x < blocks; ++x) out[x] = static_cast<float>(static_cast<int>(scratch[x]));
}

// out[x] = the block sum times scale, rounded to nearest (a half to even)
// as cvRound does in the default rounding mode, and saturated: adding and
// taking away 1.5 x 2^23 leaves a float below 2^22 rounded that way, and
// unlike a call to the rounding function the loop vectorises. The product
// is made in a loop of its own so that no fused multiply-add can change it.
REDUCTION_VECTOR_CLONES
void ScaleAndRound(float* __restrict sums, int blocks, float scale, std::uint8_t* __restrict out) {
  for (int x = 0; x < blocks; ++x) sums[x] *= scale;
  constexpr float kRounder = 12582912.0f;
  for (int x = 0; x < blocks; ++x) {
    const float rounded = (sums[x] + kRounder) - kRounder;
    out[x] = static_cast<std::uint8_t>(static_cast<int>(rounded < 255.0f ? rounded : 255.0f));
  }
}

}  // namespace

void AverageBlocks(const cv::Mat& src, int factor, cv::Mat& dst) {
  CV_Assert(src.type() == CV_8UC1 && factor >= 1);
  const cv::Size size(src.cols / factor, src.rows / factor);
  // OpenCV's own SIMD path for halving is fast, and rounds its own way.
  if (factor <= 2) {
    cv::resize(src(cv::Rect(0, 0, size.width * factor, size.height * factor)), dst, size, 0, 0, cv::INTER_AREA);
    return;
  }
  dst.create(size, CV_8UC1);
  // The columns of a band of factor rows are summed first, then each run of
  // factor column sums. The rounding is OpenCV's: the whole sum times a
  // float reciprocal, rounded to nearest. The scratch lives with the
  // thread: this runs for every picture, on the scan's threads.
  const float scale = 1.f / static_cast<float>(factor * factor);
  const int usedCols = size.width * factor;
  thread_local std::vector<std::uint16_t> narrowColumns;
  thread_local std::vector<std::uint32_t> wideColumns;
  thread_local std::vector<std::uint32_t> runs;
  thread_local std::vector<float> blocks;
  runs.resize(static_cast<std::size_t>(size.width));
  blocks.resize(static_cast<std::size_t>(size.width));
  auto reduce = [&](auto& columns) {
    columns.resize(static_cast<std::size_t>(usedCols));
    for (int y = 0; y < size.height; ++y) {
      SumColumns(src, y * factor, factor, usedCols, columns.data());
      SumRuns(columns.data(), factor, size.width, runs.data(), blocks.data());
      ScaleAndRound(blocks.data(), size.width, scale, dst.ptr<std::uint8_t>(y));
    }
  };
  constexpr int kNarrowRows = 65535 / 255;
  if (factor <= kNarrowRows)
    reduce(narrowColumns);
  else
    reduce(wideColumns);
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
