#include "video/engine/opencv_image_tools.h"

#include <algorithm>
#include <opencv2/core/utility.hpp>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "video/engine/text_painter.h"

namespace video::engine {

namespace {

// Built for the x86-64 baseline the row loops get 16-byte vectors only; a
// second copy for AVX2 is chosen when the program loads, on CPUs that have it.
// A ThreadSanitizer build has no clones: their resolvers run before its
// runtime starts.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(ORDVANE_NO_TARGET_CLONES)
#define ORDVANE_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define ORDVANE_AVX2_CLONE
#endif

bool SameSize(const cv::Mat& a, const cv::Mat& b) { return a.rows == b.rows && a.cols == b.cols; }

// The destination, ready to be written over whole. Its old content is kept
// only when it is also an input (the same image).
void ForWriting(cv::Mat& destination, std::initializer_list<const cv::Mat*> inputs) {
  bool isInput = false;
  for (const cv::Mat* input : inputs) isInput = isInput || input == &destination;
  Writable(destination, isInput ? Keep::Content : Keep::Nothing);
}

// One output row of |Gx| + |Gy|. The vertical passes go first into two
// short rows (a + 2b + c for Gx, c - a for Gy), so every source row is read
// once per output row and the loops stay simple enough for the compiler to
// vectorise; int16 holds every intermediate (|Gx| + |Gy| <= 2040).
ORDVANE_AVX2_CLONE void SobelRow(const std::uint8_t* above, const std::uint8_t* row,
                                 const std::uint8_t* below, int width, std::int16_t* smooth,
                                 std::int16_t* diff, std::uint8_t* out) {
  // smooth and diff have one spare element on each side for the border.
  std::int16_t* s = smooth + 1;
  std::int16_t* d = diff + 1;
  for (int x = 0; x < width; ++x) {
    s[x] = static_cast<std::int16_t>(above[x] + 2 * row[x] + below[x]);
    d[x] = static_cast<std::int16_t>(below[x] - above[x]);
  }
  s[-1] = s[0];
  s[width] = s[width - 1];
  d[-1] = d[0];
  d[width] = d[width - 1];
  for (int x = 0; x < width; ++x) {
    const std::int16_t gx = static_cast<std::int16_t>(s[x + 1] - s[x - 1]);
    const std::int16_t gy = static_cast<std::int16_t>(d[x - 1] + 2 * d[x] + d[x + 1]);
    const std::int16_t magnitude = static_cast<std::int16_t>(std::abs(gx) + std::abs(gy));
    out[x] = static_cast<std::uint8_t>(std::min<std::int16_t>(magnitude, 255));
  }
}

// The per-pixel loops take plain pointers and a width in a local: a byte
// store may alias anything, so a bound read through a cv::Mat would have to
// be reloaded after every store and the loop would not vectorise.
ORDVANE_AVX2_CLONE void TopologyRow(const std::uint8_t* grey, const std::uint8_t* edges, int width,
                                    std::uint8_t* out) {
  constexpr auto kLevel = static_cast<std::uint8_t>(OpenCvImageTools::kStructureLevel);
  for (int x = 0; x < width; ++x) {
    const std::uint8_t g = grey[x];
    out[x] = edges[x] >= kLevel ? g : 0;
  }
}

// Reads each source pixel before the output may overwrite it, so the same
// buffer as source and destination still leaves the true frame in previous.
ORDVANE_AVX2_CLONE void MotionRow(const std::uint8_t* in, std::uint8_t* previous, int width,
                                  std::uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    const std::uint8_t now = in[x];
    const std::uint8_t before = previous[x];
    previous[x] = now;
    out[x] = static_cast<std::uint8_t>(now > before ? now - before : before - now);
  }
}

ORDVANE_AVX2_CLONE void ThresholdRow(const std::uint8_t* in, std::uint8_t cut, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x) out[x] = in[x] > cut ? 255 : 0;
}

// The sum of one row's bytes. 32-bit partial sums vectorise well; a run of
// at most 2^32 / 255 bytes cannot overflow one.
ORDVANE_AVX2_CLONE std::uint64_t RowSum(const std::uint8_t* in, int count) {
  constexpr int kRunBytes = 16'843'009;
  std::uint64_t sum = 0;
  for (int start = 0; start < count; start += kRunBytes) {
    const int end = count - start < kRunBytes ? count : start + kRunBytes;
    std::uint32_t run = 0;
    for (int i = start; i < end; ++i) run += in[i];
    sum += run;
  }
  return sum;
}

ORDVANE_AVX2_CLONE void BandRow(const std::uint8_t* in, std::uint8_t low, std::uint8_t high, int width,
                                std::uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    const std::uint8_t v = in[x];
    out[x] = (v >= low) & (v <= high) ? v : 0;
  }
}

#undef ORDVANE_AVX2_CLONE

// Runs rows(begin, end) over all rows of a picture. Rows never depend on each
// other, so a large picture is split into bands that OpenCV's worker threads
// share with this one; a small one is not worth waking them. Under
// ThreadSanitizer the bands run here: the pool's own locking is invisible to
// it and would read as races.
template <class Rows>
void ForRowBands(const cv::Mat& image, const Rows& rows) {
  constexpr int kParallelFromPixels = 200'000;
#if defined(__SANITIZE_THREAD__)
  constexpr bool kMayShare = false;
#else
  constexpr bool kMayShare = true;
#endif
  if (!kMayShare || image.total() < static_cast<std::size_t>(kParallelFromPixels) || cv::getNumThreads() < 2) {
    rows(0, image.rows);
    return;
  }
  cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& band) { rows(band.start, band.end); },
                    cv::getNumThreads());
}

}  // namespace

cv::Mat* OpenCvImageTools::Grey(ImageHandle image) {
  StoredImage* stored = images_.Get(image);
  if (stored == nullptr || stored->kind != ImageKind::Grey || stored->pixels.type() != CV_8UC1 ||
      stored->pixels.empty()) {
    return nullptr;
  }
  return &stored->pixels;
}

bool OpenCvImageTools::SobelFilter(ImageHandle source, ImageHandle destination) {
  cv::Mat* src = Grey(source);
  cv::Mat* dst = Grey(destination);
  if (src == nullptr || dst == nullptr || !SameSize(*src, *dst)) return false;
  ForWriting(*dst, {src});

  const cv::Mat* input = src;
  if (src->data == dst->data) {
    // Each output row needs the original row above it, which an in-place
    // pass has already overwritten.
    src->copyTo(sobelInPlaceCopy_);
    input = &sobelInPlaceCopy_;
  }
  const int width = input->cols;
  const int height = input->rows;
  // Two scratch rows per band (one spare element each side); the bands of
  // one picture are at most the thread count.
  const std::size_t scratch = static_cast<std::size_t>(width) + 2;
  ForRowBands(*input, [&](int begin, int end) {
    std::vector<std::int16_t> rows(2 * scratch);
    for (int y = begin; y < end; ++y) {
      SobelRow(input->ptr<std::uint8_t>(std::max(y - 1, 0)), input->ptr<std::uint8_t>(y),
               input->ptr<std::uint8_t>(std::min(y + 1, height - 1)), width, rows.data(), rows.data() + scratch,
               dst->ptr<std::uint8_t>(y));
    }
  });
  return true;
}

bool OpenCvImageTools::TopologyImage(ImageHandle grey, ImageHandle sobel, ImageHandle destination) {
  cv::Mat* levels = Grey(grey);
  cv::Mat* edges = Grey(sobel);
  cv::Mat* dst = Grey(destination);
  if (levels == nullptr || edges == nullptr || dst == nullptr || !SameSize(*levels, *edges) ||
      !SameSize(*levels, *dst)) {
    return false;
  }
  ForWriting(*dst, {levels, edges});
  const int width = dst->cols;
  ForRowBands(*dst, [&](int begin, int end) {
    for (int y = begin; y < end; ++y)
      TopologyRow(levels->ptr<std::uint8_t>(y), edges->ptr<std::uint8_t>(y), width, dst->ptr<std::uint8_t>(y));
  });
  return true;
}

bool OpenCvImageTools::MotionImage(ImageHandle source, ImageHandle destination) {
  cv::Mat* src = Grey(source);
  cv::Mat* dst = Grey(destination);
  if (src == nullptr || dst == nullptr || !SameSize(*src, *dst)) return false;
  ForWriting(*dst, {src});

  if (!SameSize(previousMotionSource_, *src) || motionContinuity_ != images_.Continuity()) {
    // No earlier frame of this size, or none that this one follows: nothing
    // has moved yet.
    motionContinuity_ = images_.Continuity();
    src->copyTo(previousMotionSource_);
    dst->setTo(0);
    return true;
  }
  const int width = src->cols;
  ForRowBands(*src, [&](int begin, int end) {
    for (int y = begin; y < end; ++y)
      MotionRow(src->ptr<std::uint8_t>(y), previousMotionSource_.ptr<std::uint8_t>(y), width,
                dst->ptr<std::uint8_t>(y));
  });
  return true;
}

bool OpenCvImageTools::ApplyThreshold(ImageHandle source, std::int16_t level, ImageHandle destination) {
  cv::Mat* src = Grey(source);
  cv::Mat* dst = Grey(destination);
  if (src == nullptr || dst == nullptr || !SameSize(*src, *dst)) return false;
  ForWriting(*dst, {src});

  if (level < 0 || level >= 255) {
    dst->setTo(level < 0 ? 255 : 0);
    return true;
  }
  const auto cut = static_cast<std::uint8_t>(level);
  const int width = src->cols;
  ForRowBands(*src, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) ThresholdRow(src->ptr<std::uint8_t>(y), cut, width, dst->ptr<std::uint8_t>(y));
  });
  return true;
}

bool OpenCvImageTools::BandFilter(ImageHandle source, std::int16_t low, std::int16_t high,
                                  ImageHandle destination) {
  cv::Mat* src = Grey(source);
  cv::Mat* dst = Grey(destination);
  if (src == nullptr || dst == nullptr || !SameSize(*src, *dst)) return false;
  ForWriting(*dst, {src});

  const int lowLevel = std::max<int>(low, 0);
  const int highLevel = std::min<int>(high, 255);
  if (lowLevel > highLevel) {
    dst->setTo(0);
    return true;
  }
  if (lowLevel == 0 && highLevel == 255) {
    // Every level passes (the edge view's band): a plain copy.
    if (src->data != dst->data) src->copyTo(*dst);
    return true;
  }
  const auto lo = static_cast<std::uint8_t>(lowLevel);
  const auto hi = static_cast<std::uint8_t>(highLevel);
  const int width = src->cols;
  ForRowBands(*src, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) BandRow(src->ptr<std::uint8_t>(y), lo, hi, width, dst->ptr<std::uint8_t>(y));
  });
  return true;
}

void OpenCvImageTools::SetTextStyle(ImageHandle image, const QString& fontName, std::int16_t size,
                                    std::int16_t component1, std::int16_t component2,
                                    std::int16_t component3) {
  StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return;
  // Sizes far beyond any image would only make the rasteriser build huge
  // glyphs; below one pixel nothing is legible.
  constexpr int kLargestSizePt = 2048;
  auto component = [](std::int16_t value) { return std::clamp<int>(value, 0, 255); };
  stored->style.family = fontName;
  stored->style.sizePt = std::clamp<int>(size, 1, kLargestSizePt);
  stored->style.component1 = component(component1);
  stored->style.component2 = component(component2);
  stored->style.component3 = component(component3);
}

void OpenCvImageTools::DrawText(ImageHandle image, const QString& text, std::int32_t x, std::int32_t y) {
  StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return;
  PaintText(Writable(stored->pixels, Keep::Content), stored->style, text, x, y, &textFonts_);
}

std::int32_t OpenCvImageTools::SumRect(ImageHandle image, std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height) {
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr || stored->pixels.empty() || stored->pixels.depth() != CV_8U) return 0;
  const cv::Mat& pixels = stored->pixels;

  // 64-bit corners: x + width must not wrap for any pair of 32-bit inputs.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, pixels.cols);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, pixels.rows);
  if (right <= left || bottom <= top) return 0;

  // Whole numbers throughout: the total of every byte of any image fits in 64
  // bits. Summed here rather than by cv::sum, whose set-up costs more than
  // the sum itself at the editor's sizes.
  const int rowBytes = static_cast<int>(right - left) * pixels.channels();
  std::uint64_t sum = 0;
  for (auto row = static_cast<int>(top); row < bottom; ++row)
    sum += RowSum(pixels.ptr<std::uint8_t>(row) + left * pixels.channels(), rowBytes);
  const auto total = static_cast<double>(sum);
  constexpr double kLargest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::min(total, kLargest));
}

}  // namespace video::engine
