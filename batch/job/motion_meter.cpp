#include "batch/job/motion_meter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <cstring>
#include <limits>

#include "media/av_owned.h"
#include "motion/splice_rules.h"

namespace batch {

namespace {

constexpr auto kMaxSum = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// Limited-range luma to full range: (y - 16) * 255 / 219, rounded, in 16-bit
// fixed point. Exact for every 8-bit value (checked against the engine).
constexpr int kStretchFactor = 76309;  // 255 / 219 * 2^16, rounded
constexpr int kStretchShift = 16;

inline int Stretch(int luma) {
  const int level = ((luma - 16) * kStretchFactor + (1 << (kStretchShift - 1))) >> kStretchShift;
  return level < 0 ? 0 : (level > 255 ? 255 : level);
}

// Written so that the compiler turns them into packed operations, built
// twice: for AVX2 (its 8-lane 32-bit multiply makes the stretch four times
// faster than SSE2's) and for any x86-64, chosen when the program loads. A
// row of up to 2^24 pixels cannot overflow 32 bits.
// A ThreadSanitizer build has no clones: their resolvers run before its
// runtime starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ORDVANE_NO_TARGET_CLONES)
#define BATCH_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BATCH_VECTOR_CLONES
#endif

BATCH_VECTOR_CLONES
std::uint32_t StretchRowSum(const std::uint8_t* __restrict previous, const std::uint8_t* __restrict luma,
                            std::uint8_t* __restrict grey, int width) {
  std::uint32_t sum = 0;
  for (int x = 0; x < width; ++x) {
    const int level = Stretch(luma[x]);
    grey[x] = static_cast<std::uint8_t>(level);
    sum += static_cast<std::uint32_t>(std::abs(level - int{previous[x]}));
  }
  return sum;
}

std::int32_t Clamped(std::uint64_t total) { return static_cast<std::int32_t>(total > kMaxSum ? kMaxSum : total); }

bool IsPlanarYuv(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P: case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUV411P: case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_NV12: case AV_PIX_FMT_NV21:
      return true;
    default:
      return false;
  }
}

cv::Mat LumaOf(const AVFrame& frame) {
  return cv::Mat(frame.height, frame.width, CV_8UC1, frame.data[0], static_cast<std::size_t>(frame.linesize[0]));
}

// The engine's grey level of every luma value for frames shaped like
// `like`, with all chroma at `chroma`; empty when the engine cannot convert.
cv::Mat EngineLumaMapping(const AVFrame& like, std::uint8_t chroma) {
  video::media::AvFramePtr probe(av_frame_alloc());
  probe->format = like.format;
  probe->width = 256;
  probe->height = 4;
  probe->color_range = like.color_range;
  probe->colorspace = like.colorspace;
  if (av_frame_get_buffer(probe.get(), 0) < 0) return {};
  for (int plane = 1; plane < AV_NUM_DATA_POINTERS && probe->buf[plane] != nullptr; ++plane)
    std::memset(probe->buf[plane]->data, chroma, probe->buf[plane]->size);
  if (probe->buf[1] == nullptr) {
    // One buffer for every plane: fill the chroma planes through their pointers.
    for (int plane = 1; plane < 4 && probe->data[plane] != nullptr; ++plane)
      std::memset(probe->data[plane], chroma, static_cast<std::size_t>(probe->linesize[plane]));
  }
  for (int y = 0; y < probe->height; ++y)
    for (int x = 0; x < 256; ++x) probe->data[0][y * probe->linesize[0] + x] = static_cast<std::uint8_t>(x);
  cv::Mat grey;
  video::media::FrameConverter converter;
  if (!converter.ToGrey(*probe, grey)) return {};
  return grey.row(0).clone();
}

}  // namespace

MotionMeter::Path MotionMeter::PathFor(const AVFrame& frame) {
  const auto key = std::make_tuple(frame.format, static_cast<int>(frame.color_range), static_cast<int>(frame.colorspace));
  if (auto known = paths_.find(key); known != paths_.end()) return known->second;
  Path path = Path::Engine;
  if (IsPlanarYuv(frame.format)) {
    const cv::Mat mapping = EngineLumaMapping(frame, 128);
    const cv::Mat otherChroma = EngineLumaMapping(frame, 40);
    // The shortcut holds only when the engine's grey comes from luma alone.
    if (!mapping.empty() && !otherChroma.empty() && cv::countNonZero(mapping != otherChroma) == 0) {
      bool identity = true;
      bool stretched = true;
      for (int v = 0; v < 256; ++v) {
        identity = identity && mapping.at<std::uint8_t>(v) == v;
        stretched = stretched && mapping.at<std::uint8_t>(v) == Stretch(v);
      }
      path = identity ? Path::LumaInPlace : (stretched ? Path::LumaStretched : Path::Engine);
    }
  }
  paths_.emplace(key, path);
  return path;
}

std::int16_t MotionMeter::Measure(std::shared_ptr<const AVFrame> frame) {
  const int next = 1 - current_;
  const Path path = frame->linesize[0] > 0 && frame->data[0] != nullptr ? PathFor(*frame) : Path::Engine;
  lastPath_ = path;
  const bool comparable =
      havePrevious_ && grey_[current_].rows == frame->height && grey_[current_].cols == frame->width;
  // A buffer that viewed an earlier frame's pixels is dropped, never written:
  // that frame may be gone.
  if (path != Path::LumaInPlace && isView_[next]) {
    grey_[next].release();
    isView_[next] = false;
  }
  std::uint64_t total = 0;
  switch (path) {
    case Path::LumaInPlace:
      grey_[next] = LumaOf(*frame);
      isView_[next] = true;
      if (comparable) total = static_cast<std::uint64_t>(MotionSum(grey_[current_], grey_[next]));
      break;
    case Path::LumaStretched: {
      const cv::Mat luma = LumaOf(*frame);
      grey_[next].create(frame->height, frame->width, CV_8UC1);
      for (int y = 0; y < luma.rows; ++y) {
        const std::uint8_t* in = luma.ptr<std::uint8_t>(y);
        std::uint8_t* out = grey_[next].ptr<std::uint8_t>(y);
        if (comparable) {
          total += StretchRowSum(grey_[current_].ptr<std::uint8_t>(y), in, out, luma.cols);
        } else {
          for (int x = 0; x < luma.cols; ++x) out[x] = static_cast<std::uint8_t>(Stretch(in[x]));
        }
      }
      break;
    }
    case Path::Engine:
      if (!converter_.ToGrey(*frame, grey_[next])) return 0;
      if (comparable) total = static_cast<std::uint64_t>(MotionSum(grey_[current_], grey_[next]));
      break;
  }
  // Keeps the pixels of the in-place view alive until they are compared.
  previousFrame_ = path == Path::LumaInPlace ? std::move(frame) : nullptr;
  current_ = next;
  havePrevious_ = true;
  return comparable ? motion::rules::MotionDeltaFromSum(Clamped(total)) : 0;
}

}  // namespace batch
