#include "motion/editor_delta.h"

#include <cstdlib>
#include <limits>

#include "motion/splice_rules.h"

namespace motion {

namespace {

constexpr auto kMaxSum = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// Built for AVX2 and for any x86-64, chosen when the program loads. A row
// of up to 2^24 pixels cannot overflow 32 bits. A ThreadSanitizer build has
// no clones: their resolvers run before its runtime starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ORDVANE_NO_TARGET_CLONES)
#define DELTA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DELTA_VECTOR_CLONES
#endif

DELTA_VECTOR_CLONES
std::uint32_t RowSum(const std::uint8_t* a, const std::uint8_t* b, int width) {
  std::uint32_t sum = 0;
  for (int x = 0; x < width; ++x) sum += static_cast<std::uint32_t>(std::abs(int{a[x]} - int{b[x]}));
  return sum;
}

}  // namespace

std::int32_t MotionSum(const cv::Mat& previous, const cv::Mat& current) {
  CV_Assert(previous.type() == CV_8UC1 && current.type() == CV_8UC1 && previous.size() == current.size());
  std::uint64_t total = 0;
  for (int y = 0; y < current.rows; ++y)
    total += RowSum(previous.ptr<std::uint8_t>(y), current.ptr<std::uint8_t>(y), current.cols);
  return static_cast<std::int32_t>(total > kMaxSum ? kMaxSum : total);
}

std::int16_t EditorDelta(const cv::Mat& previous, const cv::Mat& current) {
  if (previous.size() != current.size() || previous.type() != CV_8UC1 || current.type() != CV_8UC1) return 0;
  return rules::MotionDeltaFromSum(MotionSum(previous, current));
}

}  // namespace motion
