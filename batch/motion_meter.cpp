#include "batch/motion_meter.h"

#include <cstdlib>
#include <limits>

#include "editor/splicer/splice_rules.h"

namespace batch {

namespace {

// Written so that the compiler turns it into packed sums of absolute
// differences; a row of up to 2^24 pixels cannot overflow 32 bits.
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
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(total > kMax ? kMax : total);
}

std::int16_t MotionMeter::Measure(const AVFrame& frame) {
  const int next = 1 - current_;
  if (!converter_.ToGrey(frame, grey_[next])) return 0;
  std::int16_t delta = 0;
  if (havePrevious_ && grey_[current_].size() == grey_[next].size())
    delta = editor::rules::MotionDeltaFromSum(MotionSum(grey_[current_], grey_[next]));
  current_ = next;
  havePrevious_ = true;
  return delta;
}

}  // namespace batch
