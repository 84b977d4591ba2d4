#include "batch/scene_detector.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace batch {

namespace {

// Below this difference (grey levels) nothing counts, however quiet the
// camera: 8-bit rounding and the codec's dithering live there.
constexpr float kMinLevel = 6.0f;
// A pixel's noise is never taken above this (levels): past it, the pixel
// would be blind rather than careful. Where the scene moves by itself the
// still model learns that much noise and grows insensitive there; with the
// moving-background model, which learns that motion itself, the pixels keep
// a low ceiling and so their sensitivity.
constexpr float kMaxNoise = 24.0f;
constexpr float kMaxNoiseMoving = 6.0f;
// Learning rates per frame, once the first learnFrames are past. The
// background follows in about 20 frames what stays; where something is in
// front of it, ten times slower, so a person standing still is absorbed only
// after a while and a passing one leaves no ghost.
constexpr float kBackgroundRate = 0.05f;
constexpr float kBackgroundRateChanged = 0.005f;
// A pixel's noise rises at once to a larger difference and sinks slowly
// (by half in about 70 frames): codecs that copy a still picture between
// key frames show no noise at all for a second or two and then all of it at
// once, and that pulse is what the noise has to remember. Next to something
// that changed the noise is left alone, so that a passing object does not
// teach the detector to overlook the next one.
constexpr float kNoiseRise = 0.25f;
constexpr float kNoiseFall = 0.01f;
// The 75th percentile of |difference| over the picture, to a standard
// deviation, for normal noise.
constexpr double kQuartileToSigma = 1.0 / 0.6745;

// The median bin of a histogram that counts `total` samples.
template <std::size_t N>
int MedianBin(const std::array<int, N>& histogram, int total) {
  int seen = 0;
  for (std::size_t bin = 0; bin < N; ++bin) {
    seen += histogram[bin];
    if (2 * seen >= total) return static_cast<int>(bin);
  }
  return static_cast<int>(N) - 1;
}

// The statistics are taken from every kSampleStep-th pixel of every
// kSampleStep-th row, unless fewer than kMinSamples of those are watched.
constexpr int kSampleStep = 3;
constexpr int kMinSamples = 400;

// Built for AVX2 and for any x86-64, chosen when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ORDVANE_NO_TARGET_CLONES)
#define SCENE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SCENE_VECTOR_CLONES
#endif

// One row: changed where the difference from the levelled background
// exceeds both the frame's floor and the pixel's own noise. Branch-free, so
// that the compiler can vectorise it.
SCENE_VECTOR_CLONES
void MarkChanged(const std::uint8_t* __restrict g, const float* __restrict b, const float* __restrict v,
                 const std::uint8_t* __restrict w, std::uint8_t* __restrict c, int width, float gain, float offset,
                 float floorSquared, float factorSquared) {
  for (int x = 0; x < width; ++x) {
    const float e = static_cast<float>(g[x]) - gain * b[x] - offset;
    const float limit = std::max(floorSquared, factorSquared * v[x]);
    c[x] = static_cast<std::uint8_t>(w[x] & -static_cast<int>(e * e > limit));
  }
}

// One row of learning: the background follows the picture (slowly where
// something changed); the noise rises quickly and falls slowly, and is left
// alone next to what changed.
SCENE_VECTOR_CLONES
void Learn(const std::uint8_t* __restrict g, const std::uint8_t* __restrict changed, const std::uint8_t* __restrict near,
           float* __restrict b, float* __restrict v, int width, float gain, float offset, float backgroundRate,
           float backgroundRateChanged, float maxVariance) {
  for (int x = 0; x < width; ++x) {
    const float level = static_cast<float>(g[x]);
    const float e = level - gain * b[x] - offset;
    // Selections written as arithmetic, so that the loop vectorises.
    const float wasChanged = static_cast<float>(changed[x] != 0);
    const float isAway = static_cast<float>(near[x] == 0);
    b[x] += (backgroundRate + (backgroundRateChanged - backgroundRate) * wasChanged) * (level - b[x]);
    const float squared = std::min(e * e, maxVariance);
    const float rising = static_cast<float>(squared > v[x]);
    v[x] += isAway * (kNoiseFall + (kNoiseRise - kNoiseFall) * rising) * (squared - v[x]);
  }
}

}  // namespace

SceneDetector::SceneDetector(const SceneSettings& settings, cv::Size frameSize, const cv::Mat& watched)
    : settings_(settings), size_(frameSize) {
  CV_Assert(frameSize.width > 0 && frameSize.height > 0);
  if (watched.empty()) {
    watched_ = cv::Mat(size_, CV_8UC1, cv::Scalar(255));
  } else {
    CV_Assert(watched.type() == CV_8UC1 && watched.size() == size_);
    watched_ = cv::Mat(size_, CV_8UC1);
    cv::compare(watched, 0, watched_, cv::CMP_NE);
  }
  watchedPixels_ = cv::countNonZero(watched_);
  CV_Assert(watchedPixels_ > 0);
  // The light and the spread are measured where the picture is watched,
  // unless that is less than half of it: an object may fill a small watched
  // area (a doorway), and would then pass for a change of the whole picture.
  measured_ = 2LL * watchedPixels_ >= static_cast<long long>(size_.area()) ? watched_
                                                                           : cv::Mat(size_, CV_8UC1, cv::Scalar(255));
  int onGrid = 0;
  for (int y = 0; y < size_.height; y += kSampleStep)
    for (int x = 0; x < size_.width; x += kSampleStep) onGrid += measured_.at<std::uint8_t>(y, x) != 0;
  sampleStep_ = onGrid >= kMinSamples ? kSampleStep : 1;
  minObjectPixels_ =
      std::max(1, static_cast<int>(std::lround(settings_.minObjectShare * static_cast<double>(size_.area()))));
  if (settings_.background == BackgroundModel::Moving) {
    // No shadow detection: a shadow that moves is motion for this purpose,
    // and the shadow pass costs as much as the model itself.
    mixture_ = cv::createBackgroundSubtractorMOG2(500, 16.0, false);
  }
}

SceneDetector::~SceneDetector() = default;

SceneReading SceneDetector::Feed(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1 && grey.size() == size_);
  ++frames_;
  SceneReading reading;
  if (frames_ == 1) {
    grey.convertTo(background_, CV_32F);
    variance_ = cv::Mat(size_, CV_32F, cv::Scalar(0));
    changed_ = cv::Mat(size_, CV_8UC1, cv::Scalar(0));
    if (mixture_) {
      cv::Mat first;
      cv::resize(grey, first, MixtureSize(), 0, 0, cv::INTER_AREA);
      mixture_->apply(first, mixtureMask_, 1.0);
    }
    last_ = reading;
    return reading;
  }
  const bool learning = frames_ <= settings_.learnFrames;

  // The statistics of the whole picture come from a ninth of its pixels:
  // plenty for medians and quartiles.
  // The brightness of the picture against the background's: the ratio of
  // their median levels over the watched area.
  std::array<int, 256> levelNow{};
  std::array<int, 256> levelBackground{};
  for (int y = 0; y < size_.height; y += sampleStep_) {
    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    const float* b = background_.ptr<float>(y);
    const std::uint8_t* w = measured_.ptr<std::uint8_t>(y);
    for (int x = 0; x < size_.width; x += sampleStep_) {
      if (!w[x]) continue;
      ++levelNow[g[x]];
      ++levelBackground[static_cast<std::size_t>(std::clamp(static_cast<int>(b[x] + 0.5f), 0, 255))];
    }
  }
  int sampled = 0;
  for (int count : levelNow) sampled += count;
  const int medianNow = MedianBin(levelNow, sampled);
  const int medianBackground = MedianBin(levelBackground, sampled);
  const float gain =
      medianBackground >= 8 ? std::clamp(static_cast<float>(medianNow) / static_cast<float>(medianBackground), 0.5f, 2.0f)
                            : 1.0f;

  // What is left after the gain, and its median (an offset over the whole
  // picture that the gain did not explain).
  std::array<int, 512> differences{};
  for (int y = 0; y < size_.height; y += sampleStep_) {
    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    const float* b = background_.ptr<float>(y);
    const std::uint8_t* w = measured_.ptr<std::uint8_t>(y);
    for (int x = 0; x < size_.width; x += sampleStep_)
      if (w[x]) ++differences[static_cast<std::size_t>(std::clamp(static_cast<int>(static_cast<float>(g[x]) - gain * b[x] + 256.5f), 0, 511))];
  }
  const float offset = static_cast<float>(MedianBin(differences, sampled) - 256);

  // How much the whole picture moved this frame: the upper quartile of the
  // differences, which a key-frame pulse raises and an object covering less
  // than a quarter of the picture does not.
  std::array<int, 256> spread{};
  for (int y = 0; y < size_.height; y += sampleStep_) {
    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    const float* b = background_.ptr<float>(y);
    const std::uint8_t* w = measured_.ptr<std::uint8_t>(y);
    for (int x = 0; x < size_.width; x += sampleStep_)
      if (w[x]) ++spread[static_cast<std::size_t>(std::min(255, static_cast<int>(std::fabs(static_cast<float>(g[x]) - gain * b[x] - offset) + 0.5f)))];
  }
  int quartileSeen = 0;
  int upperQuartile = 255;
  for (int bin = 0; bin < 256; ++bin) {
    quartileSeen += spread[static_cast<std::size_t>(bin)];
    if (4LL * quartileSeen >= 3LL * sampled) {
      upperQuartile = bin;
      break;
    }
  }
  const double frameSigma = kQuartileToSigma * upperQuartile;
  const float factor = static_cast<float>(settings_.noiseFactor);
  const float frameLevel = static_cast<float>(settings_.noiseFactor * frameSigma);
  const float floorSquared = std::max(kMinLevel, frameLevel) * std::max(kMinLevel, frameLevel);
  const float factorSquared = factor * factor;

  for (int y = 0; y < size_.height; ++y)
    MarkChanged(grey.ptr<std::uint8_t>(y), background_.ptr<float>(y), variance_.ptr<float>(y), watched_.ptr<std::uint8_t>(y),
                changed_.ptr<std::uint8_t>(y), size_.width, gain, offset, floorSquared, factorSquared);

  if (mixture_) {
    // The mixture model sees the frame at the background's brightness, so a
    // change of light is not news to it either. It is the costliest step and
    // runs at half the size where the picture is large enough: what it
    // learns (swaying areas) is coarse anyway.
    cv::Mat levelled;
    grey.convertTo(levelled, CV_8U, 1.0 / gain, -offset / gain);
    if (MixtureSize() != size_) cv::resize(levelled, levelled, MixtureSize(), 0, 0, cv::INTER_AREA);
    mixture_->apply(levelled, mixtureMask_, learning ? 1.0 / static_cast<double>(frames_) : -1.0);
    if (MixtureSize() != size_) cv::resize(mixtureMask_, mixtureMask_, size_, 0, 0, cv::INTER_NEAREST);
    cv::bitwise_and(changed_, mixtureMask_, changed_);
  }

  // Joins the pieces of one object (a textured person changes in patches).
  cv::Mat joined;
  cv::morphologyEx(changed_, joined, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::bitwise_and(joined, watched_, joined);
  // Most frames of a recording hold nothing: no object can be there when
  // fewer pixels changed than the smallest object has.
  const int count = cv::countNonZero(joined) < minObjectPixels_
                        ? 1
                        : cv::connectedComponentsWithStats(joined, labels_, stats_, centroids_, 8, CV_32S);
  long long area = 0;
  for (int label = 1; label < count; ++label) {
    const int pixels = stats_.at<int>(label, cv::CC_STAT_AREA);
    if (pixels < minObjectPixels_) continue;
    area += pixels;
    ++reading.objects;
  }

  // The background follows the picture as it is (the light included); what
  // changed is learnt slowly. The noise is learnt away from what changed.
  if (learning)
    near_ = cv::Mat::zeros(size_, CV_8UC1);
  else
    cv::dilate(joined, near_, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
  const float backgroundRate = learning ? 1.0f / static_cast<float>(frames_) : kBackgroundRate;
  const float backgroundRateChanged = learning ? backgroundRate : kBackgroundRateChanged;
  const float maxNoise = mixture_ ? kMaxNoiseMoving : kMaxNoise;
  const float maxVariance = maxNoise * maxNoise;
  for (int y = 0; y < size_.height; ++y)
    Learn(grey.ptr<std::uint8_t>(y), joined.ptr<std::uint8_t>(y), near_.ptr<std::uint8_t>(y), background_.ptr<float>(y),
          variance_.ptr<float>(y), size_.width, gain, offset, backgroundRate, backgroundRateChanged, maxVariance);

  reading.changedShare = static_cast<double>(area) / static_cast<double>(watchedPixels_);
  reading.moving = !learning && reading.objects > 0 && reading.changedShare >= settings_.triggerShare;
  if (reading.moving) {
    triggered_ = true;
    stillFrames_ = 0;
  } else if (triggered_ && ++stillFrames_ >= settings_.holdFrames) {
    triggered_ = false;
  }
  reading.triggered = triggered_;
  last_ = reading;
  return reading;
}

SceneReading SceneDetector::Hold() {
  // The learning lasts learnFrames frames of the recording, looked at or
  // not, so that a scan that leaves some out may trigger as early.
  if (frames_ > 0) ++frames_;
  SceneReading reading = last_;
  if (!reading.moving && triggered_ && ++stillFrames_ >= settings_.holdFrames) triggered_ = false;
  reading.triggered = triggered_;
  last_ = reading;
  return reading;
}

}  // namespace batch
