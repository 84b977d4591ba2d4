#include "motion/scene_detector.h"

#include "motion/mask_morphology.h"
#include "motion/object_counter.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace motion {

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
// Learning rates in seconds of the recording. Where nothing changed, the
// background follows the picture with a time constant of 0.8 s; where
// something changed it waits for the change to settle. A settling level is
// averaged over about 0.2 s so that its noise does not restart it.
constexpr double kBackgroundSeconds = 0.8;
constexpr double kCandidateSeconds = 0.2;
// A pixel's noise rises at once to a larger difference and sinks slowly
// (by half in about 2.8 s): codecs that copy a still picture between key
// frames show no noise at all for a second or two and then all of it at
// once, and that pulse is what the noise has to remember. The rise is a
// share of one difference, not a time: a pulse is one frame at any rate.
// Next to something that changed the noise is left alone, so that a
// passing object does not teach the detector to overlook the next one.
constexpr float kNoiseRise = 0.25f;
constexpr double kNoiseFallSeconds = 4.0;
// The moving-background model remembers about this much of the scene.
constexpr double kMixtureHistorySeconds = 20.0;

// The share of the way to the picture a value with time constant
// `seconds` goes in `frames` frames.
float RateOver(double seconds, double frames, double fps) {
  return static_cast<float>(1.0 - std::exp(-frames / std::max(1e-6, seconds * fps)));
}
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

// One row: changed where the level lies outside the range of the levelled
// background around it (lo .. hi) by more than both the frame's floor and
// the pixel's own noise, unless it is the previous background again
// (restore). distance: what the noise learns, the squared distance outside
// the range, or with direct = 1 the squared difference from the background
// itself. Branch-free, so that the compiler can vectorise it.
template <bool kDirect>
inline void MarkRow(const std::uint8_t* __restrict g, const float* __restrict b, const float* __restrict lo,
                    const float* __restrict hi, const float* __restrict p, const float* __restrict v,
                    const std::uint8_t* __restrict w, std::uint8_t* __restrict c, std::uint8_t* __restrict restore,
                    float* __restrict distance, int width, float gain, float offset, float floorSquared,
                    float factorSquared) {
  for (int x = 0; x < width; ++x) {
    const float level = static_cast<float>(g[x]);
    const float below = gain * lo[x] + offset - level;
    const float above = level - gain * hi[x] - offset;
    // The larger of the two, and no less than 0, written so that GCC
    // vectorises it (std::max and selections here keep it from doing so).
    const float larger = below > above ? below : above;
    const float e = 0.5f * (larger + std::fabs(larger));
    const float limit = std::max(floorSquared, factorSquared * v[x]);
    const float ep = level - gain * p[x] - offset;
    if constexpr (kDirect) {
      const float ep0 = level - gain * b[x] - offset;
      distance[x] = ep0 * ep0;
    } else {
      distance[x] = e * e;
    }
    const float outside = static_cast<float>(e * e > limit);
    const float previous = static_cast<float>(ep * ep <= limit);
    c[x] = static_cast<std::uint8_t>(w[x] & -static_cast<int>(outside * (1.0f - previous)));
    restore[x] = static_cast<std::uint8_t>(-static_cast<int>(outside * previous));
  }
}

SCENE_VECTOR_CLONES
void MarkChanged(const std::uint8_t* __restrict g, const float* __restrict b, const float* __restrict lo,
                 const float* __restrict hi, const float* __restrict p, const float* __restrict v, const std::uint8_t* __restrict w,
                 std::uint8_t* __restrict c, std::uint8_t* __restrict restore, float* __restrict distance, int width,
                 float gain, float offset, float floorSquared, float factorSquared, bool direct) {
  if (direct)
    MarkRow<true>(g, b, lo, hi, p, v, w, c, restore, distance, width, gain, offset, floorSquared, factorSquared);
  else
    MarkRow<false>(g, b, lo, hi, p, v, w, c, restore, distance, width, gain, offset, floorSquared, factorSquared);
}

// lo and hi (width values each): the smallest and largest value of src
// within radius pixels of row y (a square, the edge repeated). One row at a
// time, so that the range is used while it is still in the cache and the
// detector keeps no picture of it. padded: 2 (width + 2 radius) values of
// scratch.
SCENE_VECTOR_CLONES
void RangeAround(const cv::Mat& src, int y, int radius, float* __restrict padded, float* __restrict l,
                 float* __restrict h) {
  const int width = src.cols, height = src.rows;
  float* __restrict padLo = padded;
  float* __restrict padHi = padded + width + 2 * radius;
  // Down the columns first, into the middle of the padded rows.
  const float* first = src.ptr<float>(std::max(0, y - radius));
  for (int x = 0; x < width; ++x) padLo[radius + x] = padHi[radius + x] = first[x];
  for (int k = y - radius + 1; k <= y + radius; ++k) {
    const float* __restrict row = src.ptr<float>(std::clamp(k, 0, height - 1));
    for (int x = 0; x < width; ++x) {
      padLo[radius + x] = row[x] < padLo[radius + x] ? row[x] : padLo[radius + x];
      padHi[radius + x] = row[x] > padHi[radius + x] ? row[x] : padHi[radius + x];
    }
  }
  for (int k = 0; k < radius; ++k) {
    padLo[k] = padLo[radius];
    padHi[k] = padHi[radius];
    padLo[radius + width + k] = padLo[radius + width - 1];
    padHi[radius + width + k] = padHi[radius + width - 1];
  }
  // Then along the row.
  for (int x = 0; x < width; ++x) {
    l[x] = padLo[x];
    h[x] = padHi[x];
  }
  for (int k = 1; k <= 2 * radius; ++k)
    for (int x = 0; x < width; ++x) {
      l[x] = padLo[x + k] < l[x] ? padLo[x + k] : l[x];
      h[x] = padHi[x + k] > h[x] ? padHi[x + k] : h[x];
    }
}

// The same for a radius of 1, the usual one, in two passes instead of
// seven: three rows at once down the columns, three values at once along
// the row.
SCENE_VECTOR_CLONES
void RangeAround1(const cv::Mat& src, int y, float* __restrict padded, float* __restrict l, float* __restrict h) {
  const int width = src.cols, height = src.rows;
  float* __restrict padLo = padded;
  float* __restrict padHi = padded + width + 2;
  const float* __restrict up = src.ptr<float>(std::max(0, y - 1));
  const float* __restrict mid = src.ptr<float>(y);
  const float* __restrict down = src.ptr<float>(std::min(height - 1, y + 1));
  for (int x = 0; x < width; ++x) {
    const float a = up[x], b = mid[x], c = down[x];
    const float ab = a < b ? a : b, abMax = a > b ? a : b;
    padLo[1 + x] = ab < c ? ab : c;
    padHi[1 + x] = abMax > c ? abMax : c;
  }
  padLo[0] = padLo[1];
  padHi[0] = padHi[1];
  padLo[width + 1] = padLo[width];
  padHi[width + 1] = padHi[width];
  for (int x = 0; x < width; ++x) {
    const float a = padLo[x], b = padLo[x + 1], c = padLo[x + 2];
    const float ab = a < b ? a : b;
    l[x] = ab < c ? ab : c;
    const float d = padHi[x], e = padHi[x + 1], f = padHi[x + 2];
    const float de = d > e ? d : e;
    h[x] = de > f ? de : f;
  }
}

// Whether any byte of a continuous mask is set.
bool AnyIn(const cv::Mat& mask) {
  CV_Assert(mask.isContinuous());
  const std::uint8_t* __restrict m = mask.data;
  const std::size_t n = mask.total();
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= m[i];
  return any != 0;
}

// mask &= other (both continuous, masks of 0 and 255); returns the pixels
// left set.
int KeepWhere(cv::Mat& mask, const cv::Mat& other) {
  CV_Assert(mask.isContinuous() && other.isContinuous());
  std::uint8_t* __restrict m = mask.data;
  const std::uint8_t* __restrict o = other.data;
  const std::size_t n = mask.total();
  for (std::size_t i = 0; i < n; ++i) m[i] &= o[i];
  unsigned count = 0;
  for (std::size_t i = 0; i < n; ++i) count += m[i] >> 7;
  return static_cast<int>(count);
}

// 1 where value >= edge, else 0, for whole-numbered values; without a
// comparison, which would keep the loop it stands in from being vectorised.
inline float StepAt(float value, float edge) {
  const float above = value - edge + 1.0f;                  // >= 1 or <= 0
  const float clamped = 0.5f * (above + std::fabs(above));  // >= 1 or 0
  return 0.5f * (clamped + 1.0f - std::fabs(clamped - 1.0f));
}

struct LearnRates {
  float background;    // where nothing changed nearby
  float candidate;     // of a settling level
  float noiseFall;
  float maxVariance;
  float floorSquared;  // a settling level holds while it stays within the change limit
  float factorSquared;
  float elapsed;       // frames since the last frame fed
  float settleFrames;
  float keepPrevious;  // 1: a settled change keeps the background it replaces; 0: forgets it
};

// Learning where something changed or is near: back to the previous
// background where the picture shows it again (what stood in front of it is
// forgotten); the background follows the picture away from what changed;
// where something changed, the level it keeps becomes the background once
// it has held for the settle time (the background it replaces is kept as
// the previous one, unless keepPrevious is 0). Selections written as
// arithmetic, so that the loop vectorises; the masks are 0 or 255, shifted
// down exactly 0 or 1.
inline void LearnNear(const std::uint8_t* __restrict g, const std::uint8_t* __restrict changed,
                      const std::uint8_t* __restrict near, const std::uint8_t* __restrict restore, float* __restrict b,
                      float* __restrict p, float* __restrict cand, float* __restrict age, const float* __restrict v,
                      int count, const LearnRates& r) {
  for (int x = 0; x < count; ++x) {
    const float level = static_cast<float>(g[x]);
    const float back = static_cast<float>(restore[x] >> 7);
    const float bNow = b[x] + back * (p[x] - b[x]);
    const float isAway = 1.0f - static_cast<float>(near[x] >> 7);
    const float followed = bNow + isAway * r.background * (level - bNow);
    const float dc = level - cand[x];
    const float limit = std::max(r.floorSquared, r.factorSquared * v[x]);
    const float holding = static_cast<float>(dc * dc <= limit) * (1.0f - isAway);
    const float c = holding * (cand[x] + r.candidate * dc) + (1.0f - holding) * level;
    // How long the level has held, in frames (past 2^24 it stops counting
    // and stays settled, which is all that is asked of it).
    const float held = holding * (age[x] + r.elapsed);
    const float isSettled = static_cast<float>(changed[x] >> 7) * StepAt(held, r.settleFrames);
    b[x] = followed + isSettled * (c - followed);
    p[x] += isSettled * (r.keepPrevious * bNow + (1.0f - r.keepPrevious) * c - p[x]);
    cand[x] = c;
    age[x] = (1.0f - isSettled) * held;
  }
}

// The same where nothing changed nearby and the previous background does
// not come back, which is most of the picture most of the time: there the
// above comes to exactly this (its selections multiply by 0 or 1).
inline void LearnAway(const std::uint8_t* __restrict g, float* __restrict b, float* __restrict cand,
                      float* __restrict age, int count, float rate) {
  for (int x = 0; x < count; ++x) {
    const float level = static_cast<float>(g[x]);
    b[x] += rate * (level - b[x]);
    cand[x] = level;
    age[x] = 0.0f;
  }
}

// Whether any of count mask bytes is set.
inline bool AnySet(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int count) {
  std::uint8_t any = 0;
  for (int x = 0; x < count; ++x) any |= a[x] | b[x];
  return any != 0;
}

// One row of learning, in pieces that take the short way where they can.
// The noise rises quickly and falls slowly, and is left alone where
// noiseNear is set; it is learnt piece by piece too, while the piece is
// still in the cache.
SCENE_VECTOR_CLONES
void Learn(const std::uint8_t* __restrict g, const std::uint8_t* __restrict changed, const std::uint8_t* __restrict near,
           const std::uint8_t* __restrict noiseNear, const std::uint8_t* __restrict restore, const float* __restrict distance, float* __restrict b,
           float* __restrict p, float* __restrict cand, float* __restrict age, float* __restrict v, int width,
           LearnRates r) {
  constexpr int kPiece = 32;
  const float maxVariance = r.maxVariance, noiseFall = r.noiseFall;
  for (int x0 = 0; x0 < width; x0 += kPiece) {
    const int count = std::min(kPiece, width - x0);
    if (AnySet(near + x0, restore + x0, count))
      LearnNear(g + x0, changed + x0, near + x0, restore + x0, b + x0, p + x0, cand + x0, age + x0, v + x0, count, r);
    else
      LearnAway(g + x0, b + x0, cand + x0, age + x0, count, r.background);
    for (int x = x0; x < x0 + count; ++x) {
      const float squared = std::min(distance[x], maxVariance);
      const float rising = static_cast<float>(squared > v[x]);
      const float noiseAway = 1.0f - static_cast<float>(noiseNear[x] >> 7);
      v[x] += noiseAway * (noiseFall + (kNoiseRise - noiseFall) * rising) * (squared - v[x]);
    }
  }
}

// The bins of the picture's statistics, from the sampled pixels' levels
// (g) and their background (b): the background's level; what is left
// after the gain, offset by 256; what is left after the offset too, as a
// distance. Loops of their own, so that they vectorise; only counting into
// the histograms is left one sample at a time.
SCENE_VECTOR_CLONES
void BackgroundBins(const float* __restrict b, int n, int* __restrict bins) {
  for (int i = 0; i < n; ++i) bins[i] = std::clamp(static_cast<int>(b[i] + 0.5f), 0, 255);
}

SCENE_VECTOR_CLONES
void DifferenceBins(const std::uint8_t* __restrict g, const float* __restrict b, int n, float gain,
                    int* __restrict bins) {
  for (int i = 0; i < n; ++i)
    bins[i] = std::clamp(static_cast<int>(static_cast<float>(g[i]) - gain * b[i] + 256.5f), 0, 511);
}

SCENE_VECTOR_CLONES
void SpreadBins(const std::uint8_t* __restrict g, const float* __restrict b, int n, float gain, float offset,
                int* __restrict bins) {
  for (int i = 0; i < n; ++i)
    bins[i] = std::min(255, static_cast<int>(std::fabs(static_cast<float>(g[i]) - gain * b[i] - offset) + 0.5f));
}

// Counts n bins into histogram. Neighbouring samples mostly fall into the
// same bin, and one count after another into the same place waits for the
// last to be stored: four histograms taken in turn, added up at the end,
// keep four counts under way.
template <std::size_t N, typename Bin>
void CountInto(std::array<int, N>& histogram, const Bin* __restrict bins, int n) {
  std::array<std::array<int, N>, 4> part{};
  int i = 0;
  for (; i + 3 < n; i += 4) {
    ++part[0][static_cast<std::size_t>(bins[i])];
    ++part[1][static_cast<std::size_t>(bins[i + 1])];
    ++part[2][static_cast<std::size_t>(bins[i + 2])];
    ++part[3][static_cast<std::size_t>(bins[i + 3])];
  }
  for (; i < n; ++i) ++part[0][static_cast<std::size_t>(bins[i])];
  for (std::size_t bin = 0; bin < N; ++bin) histogram[bin] = part[0][bin] + part[1][bin] + part[2][bin] + part[3][bin];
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
    const int history = std::max(50, static_cast<int>(std::lround(kMixtureHistorySeconds * settings_.framesPerSecond)));
    mixture_ = cv::createBackgroundSubtractorMOG2(history, 16.0, false);
  }
}

void SceneDetector::Start(const cv::Mat& grey) {
  grey.convertTo(background_, CV_32F);
  previous_ = background_.clone();
  candidate_ = background_.clone();
  candidateAge_ = cv::Mat(size_, CV_32F, cv::Scalar(0));
  variance_ = cv::Mat(size_, CV_32F, cv::Scalar(0));
  changed_ = cv::Mat(size_, CV_8UC1, cv::Scalar(0));
  restore_ = cv::Mat(size_, CV_8UC1, cv::Scalar(0));
  distance_ = cv::Mat(size_, CV_32F, cv::Scalar(0));
  lastFed_ = frames_;
  if (mixture_) {
    cv::Mat first;
    cv::resize(grey, first, MixtureSize(), 0, 0, cv::INTER_AREA);
    mixture_->apply(first, mixtureMask_, 1.0);
  }
}

SceneDetector::~SceneDetector() = default;

SceneReading SceneDetector::Feed(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1 && grey.size() == size_);
  ++frames_;
  if (background_.empty()) {
    Start(grey);
    last_ = SceneReading{};
    return last_;
  }
  const bool learning = frames_ <= settings_.learnFrames;
  const double elapsed = static_cast<double>(frames_ - lastFed_);
  lastFed_ = frames_;

  const Light light = MeasureLight(grey);
  bool anyChanged = MarkChanges(grey, light, learning);
  if (mixture_) anyChanged = AgreeWithMixture(grey, light, learning);
  const ObjectCount objects = JoinChanges(anyChanged);
  LearnFrom(grey, light, learning, elapsed, anyChanged);
  return Decide(objects, learning);
}

// The statistics of the whole picture come from a ninth of its pixels,
// plenty for medians and quartiles, gathered once into a row of their own.
SceneDetector::Light SceneDetector::MeasureLight(const cv::Mat& grey) {
  const std::size_t most = static_cast<std::size_t>(size_.area());
  sampleLevels_.resize(most);
  sampleBackground_.resize(most);
  sampleBins_.resize(most);
  int sampled = 0;
  for (int y = 0; y < size_.height; y += sampleStep_) {
    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    const float* b = background_.ptr<float>(y);
    const std::uint8_t* w = measured_.ptr<std::uint8_t>(y);
    for (int x = 0; x < size_.width; x += sampleStep_) {
      if (!w[x]) continue;
      sampleLevels_[static_cast<std::size_t>(sampled)] = g[x];
      sampleBackground_[static_cast<std::size_t>(sampled)] = b[x];
      ++sampled;
    }
  }
  const std::uint8_t* levels = sampleLevels_.data();
  const float* backgroundLevels = sampleBackground_.data();
  int* bins = sampleBins_.data();

  // The brightness of the picture against the background's: the ratio of
  // their median levels over the watched area.
  std::array<int, 256> levelNow{};
  CountInto(levelNow, levels, sampled);
  std::array<int, 256> levelBackground{};
  BackgroundBins(backgroundLevels, sampled, bins);
  CountInto(levelBackground, bins, sampled);
  const int medianNow = MedianBin(levelNow, sampled);
  const int medianBackground = MedianBin(levelBackground, sampled);
  Light light;
  light.gain = medianBackground >= 8
                   ? std::clamp(static_cast<float>(medianNow) / static_cast<float>(medianBackground), 0.5f, 2.0f)
                   : 1.0f;

  // What is left after the gain, and its median (an offset over the whole
  // picture that the gain did not explain).
  std::array<int, 512> differences{};
  DifferenceBins(levels, backgroundLevels, sampled, light.gain, bins);
  CountInto(differences, bins, sampled);
  light.offset = static_cast<float>(MedianBin(differences, sampled) - 256);

  // How much the whole picture moved this frame: the upper quartile of the
  // differences, which a key-frame pulse raises and an object covering less
  // than a quarter of the picture does not.
  std::array<int, 256> spread{};
  SpreadBins(levels, backgroundLevels, sampled, light.gain, light.offset, bins);
  CountInto(spread, bins, sampled);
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
  light.floorSquared = std::max(kMinLevel, frameLevel) * std::max(kMinLevel, frameLevel);
  light.factorSquared = factor * factor;
  return light;
}

// The background's range around each pixel: a camera that shakes by a
// pixel or two shows what lies beside it. The noise is learnt from the
// distance outside that range, except in the first learning frames: there
// it learns the whole difference, so that a scene that sways by itself
// (leaves) is taken for noise where its sway is larger than the range.
bool SceneDetector::MarkChanges(const cv::Mat& grey, const Light& light, bool learning) {
  const int radius = std::clamp(settings_.shakeRadius, 0, 3);
  const std::size_t width = static_cast<std::size_t>(size_.width);
  rangeScratch_.resize(4 * width + 4 * static_cast<std::size_t>(radius));
  float* rowLo = rangeScratch_.data() + 2 * (width + 2 * static_cast<std::size_t>(radius));
  float* rowHi = rowLo + width;
  for (int y = 0; y < size_.height; ++y) {
    const float* lo = background_.ptr<float>(y);
    const float* hi = lo;
    if (radius > 0) {
      if (radius == 1)
        RangeAround1(background_, y, rangeScratch_.data(), rowLo, rowHi);
      else
        RangeAround(background_, y, radius, rangeScratch_.data(), rowLo, rowHi);
      lo = rowLo;
      hi = rowHi;
    }
    MarkChanged(grey.ptr<std::uint8_t>(y), background_.ptr<float>(y), lo, hi, previous_.ptr<float>(y),
                variance_.ptr<float>(y), watched_.ptr<std::uint8_t>(y), changed_.ptr<std::uint8_t>(y),
                restore_.ptr<std::uint8_t>(y), distance_.ptr<float>(y), size_.width, light.gain, light.offset,
                light.floorSquared, light.factorSquared, learning);
  }
  return AnyIn(changed_);
}

// The mixture model sees the frame at the background's brightness, so a
// change of light is not news to it either. It is the costliest step and
// runs at half the size where the picture is large enough: what it learns
// (swaying areas) is coarse anyway. Whether anything is left changed.
bool SceneDetector::AgreeWithMixture(const cv::Mat& grey, const Light& light, bool learning) {
  grey.convertTo(levelled_, CV_8U, 1.0 / light.gain, -light.offset / light.gain);
  const bool halved = MixtureSize() != size_;
  if (halved) cv::resize(levelled_, levelledHalf_, MixtureSize(), 0, 0, cv::INTER_AREA);
  mixture_->apply(halved ? levelledHalf_ : levelled_, mixtureMask_,
                  learning ? 1.0 / static_cast<double>(frames_) : -1.0);
  if (halved) cv::resize(mixtureMask_, mixtureMaskWhole_, size_, 0, 0, cv::INTER_NEAREST);
  cv::bitwise_and(changed_, halved ? mixtureMaskWhole_ : mixtureMask_, changed_);
  return AnyIn(changed_);
}

// Joins the pieces of one object (a textured person changes in patches)
// and counts the objects. Most frames of a recording hold nothing, not
// even a single changed pixel: then there is nothing to join, nor to keep
// the noise away from; and no object can be there when fewer pixels
// changed than the smallest object has.
ObjectCount SceneDetector::JoinChanges(bool anyChanged) {
  if (!anyChanged) {
    joined_.create(size_, CV_8UC1);
    joined_.setTo(0);
    return {};
  }
  GrowMask(changed_, 1, grown_, maskScratch_);
  ShrinkMask(grown_, 1, joined_, maskScratch_);
  const int joinedPixels = KeepWhere(joined_, watched_);
  if (joinedPixels < minObjectPixels_) return {};
  return objectCounter_.Count(joined_, minObjectPixels_);
}

// The background follows the picture as it is (the light included) away
// from what changed; what changed becomes background once it has stayed as
// it is for the settle time. The noise is learnt away from what changed;
// while the scene is first learnt, everywhere: a scene that moves by
// itself (leaves) would otherwise be motion until its noise is learnt, and
// that costs no more than a little sensitivity for a few seconds where
// something moved in the first second.
void SceneDetector::LearnFrom(const cv::Mat& grey, const Light& light, bool learning, double elapsed,
                              bool anyChanged) {
  if (anyChanged) {
    GrowMask(joined_, 2, near_, maskScratch_);
  } else {
    near_.create(size_, CV_8UC1);
    near_.setTo(0);
  }
  if (learning && noiseEverywhere_.empty()) noiseEverywhere_ = cv::Mat::zeros(size_, CV_8UC1);
  const cv::Mat& noiseNear = learning ? noiseEverywhere_ : near_;
  const double fps = settings_.framesPerSecond > 0 ? settings_.framesPerSecond : 25.0;
  LearnRates rates;
  rates.background = learning ? std::max(1.0f / static_cast<float>(frames_), RateOver(kBackgroundSeconds, elapsed, fps))
                              : RateOver(kBackgroundSeconds, elapsed, fps);
  rates.candidate = RateOver(kCandidateSeconds, 1.0, fps);
  rates.noiseFall = RateOver(kNoiseFallSeconds, elapsed, fps);
  const float maxNoise = mixture_ ? kMaxNoiseMoving : kMaxNoise;
  rates.maxVariance = maxNoise * maxNoise;
  rates.floorSquared = light.floorSquared;
  rates.factorSquared = light.factorSquared;
  rates.elapsed = static_cast<float>(elapsed);
  // What the first pictures held before it left was never the scene's
  // background: it is not kept to come back to.
  rates.keepPrevious = learning ? 0.0f : 1.0f;
  rates.settleFrames = static_cast<float>(std::max(
      1, learning ? std::min(settings_.learnSettleFrames, settings_.settleFrames) : settings_.settleFrames));
  for (int y = 0; y < size_.height; ++y)
    Learn(grey.ptr<std::uint8_t>(y), joined_.ptr<std::uint8_t>(y), near_.ptr<std::uint8_t>(y),
          noiseNear.ptr<std::uint8_t>(y), restore_.ptr<std::uint8_t>(y), distance_.ptr<float>(y),
          background_.ptr<float>(y), previous_.ptr<float>(y), candidate_.ptr<float>(y),
          candidateAge_.ptr<float>(y), variance_.ptr<float>(y), size_.width, rates);
}

// The reading of the frame, and the trigger with its hold.
SceneReading SceneDetector::Decide(const ObjectCount& objects, bool learning) {
  SceneReading reading;
  reading.objects = objects.objects;
  reading.changedShare = static_cast<double>(objects.pixels) / static_cast<double>(watchedPixels_);
  // The moving model cannot tell the scene's own motion from an object's
  // before it has seen it.
  const bool blind = learning && mixture_;
  reading.moving = !blind && reading.objects > 0 && reading.changedShare >= settings_.triggerShare;
  if (reading.moving && !triggered_) reading.leftOutBefore = heldSinceFed_;
  heldSinceFed_ = 0;
  if (reading.moving) {
    triggered_ = true;
    stillFrames_ = 0;
  } else if (triggered_ && (stillFrames_ += heldAfterMoving_ + 1) >= settings_.holdFrames) {
    triggered_ = false;
  }
  reading.triggered = triggered_;
  heldAfterMoving_ = 0;
  last_ = reading;
  return reading;
}

SceneReading SceneDetector::Hold() {
  // Time passes as it does for a frame looked at: the learning frames and
  // the settle time count it, so that a scan that leaves some out decides
  // as one that does not.
  if (frames_ > 0) ++frames_;
  ++heldSinceFed_;
  SceneReading reading = last_;
  reading.leftOutBefore = 0;
  if (reading.moving) ++heldAfterMoving_;
  if (!reading.moving && triggered_ && ++stillFrames_ >= settings_.holdFrames) triggered_ = false;
  reading.triggered = triggered_;
  last_ = reading;
  return reading;
}

}  // namespace motion
