#pragma once
// A motion detector for real camera footage. It is fed grey frames of one
// fixed (usually reduced) size and answers, per frame, how much of the
// watched area holds something that changed, and whether that is motion
// worth keeping.
//
// What it learns from the recording itself:
//   - a background picture that follows slow changes where nothing changed,
//     and learns nothing where something did, so that a passing object
//     leaves no trace;
//   - a second background: what the first one was before its last lasting
//     change, so that the picture a departing object uncovers is background
//     again at once;
//   - per pixel, a candidate: the level it has kept since it last changed.
//     Where something changed and then stayed as it is for settleFrames
//     frames (a car parked, a door left open, a lamp switched on), the
//     candidate becomes the background: a change that lasts stops being
//     motion after that time, whatever it is, and moves again at once;
//   - the noise of every pixel (sensor noise and compression artefacts differ
//     by camera, codec and texture), as the envelope of its squared
//     difference from the background: quick to rise, slow to fall, so that
//     it remembers the codec's pulses at key frames;
//   - per frame, the spread of the difference over the whole picture, so
//     that a frame that changes a little everywhere (a key-frame pulse the
//     pixels have not learnt yet) raises the bar for that frame.
// A change of brightness over the whole picture (clouds, auto exposure,
// lights dimming) is taken out first: the background is scaled by the ratio
// of the two pictures' median levels, and the remaining median offset is
// subtracted. A pixel has changed when its level lies further than
// noiseFactor x its noise outside the levels of the background within
// shakeRadius pixels of it (a camera that shakes by a pixel or two shows
// the background beside it); changed pixels only count as connected areas
// of at least minObjectShare of the picture; the detector triggers when
// those areas cover triggerShare of the watched area, and stays triggered
// until the picture has been still for holdFrames frames.
//
// The rates are set in seconds of the recording (framesPerSecond), and a
// frame that is not looked at (Hold) lets the time pass as one looked at
// does, so that a scan that leaves frames out decides as one that does not.
// Motion is found from the second frame on (a single picture shows none);
// in the first learnFrames frames the scene is learnt quickly, and what
// the first picture held and then left (motion already under way) is
// background again after learnSettleFrames.
//
// Optionally (BackgroundModel::Moving) OpenCV's Gaussian-mixture background
// model also has to agree that a pixel is foreground: it learns a scene that
// moves by itself (leaves, water) as background. That model has to see the
// scene's own motion first, so it finds nothing in its learnFrames.
//
// Free of files and FFmpeg: the batch splicer feeds it decoded frames, and
// anything else that has grey pictures can. Not thread-safe; one per stream.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "motion/object_counter.h"

namespace cv {
class BackgroundSubtractorMOG2;
}

namespace motion {

enum class BackgroundModel { Still, Moving };

struct SceneSettings {
  double triggerShare = 0.001;    // of the watched area: 0.1 %
  double minObjectShare = 0.0005; // of the whole picture: the smallest object counted
  double noiseFactor = 4.0;       // a pixel changed beyond this many times its noise
  double framesPerSecond = 25.0;  // of the frames fed and held: the learning rates are set in seconds
  int learnFrames = 25;           // frames learnt quickly (the moving model finds nothing in them)
  int holdFrames = 12;            // still frames before a trigger falls
  int settleFrames = 50;          // frames a change stays as it is before it is background
  int learnSettleFrames = 5;      // the same within the first learnFrames
  int shakeRadius = 1;            // pixels (of the frames fed) of camera shake that are not motion, 0 .. 3
  BackgroundModel background = BackgroundModel::Still;
};

struct SceneReading {
  double changedShare = 0.0;  // of the watched area, 0 .. 1, in objects of at least the smallest size
  int objects = 0;            // connected areas counted
  bool moving = false;        // this frame alone reaches the trigger share
  bool triggered = false;     // moving, or moving within the last holdFrames frames
  // When this frame triggers: the frames just before it that were not
  // looked at (Hold), in any of which the motion may have begun.
  int leftOutBefore = 0;
};

class SceneDetector {
 public:
  // watched: CV_8UC1 of frameSize, non-zero where the picture is watched;
  // empty watches all of it. An empty watched area is a broken precondition.
  SceneDetector(const SceneSettings& settings, cv::Size frameSize, const cv::Mat& watched);
  ~SceneDetector();
  SceneDetector(const SceneDetector&) = delete;
  SceneDetector& operator=(const SceneDetector&) = delete;

  // grey: CV_8UC1 of frameSize. Frames in order, one call each.
  SceneReading Feed(const cv::Mat& grey);
  // A frame that is not looked at (left out of decoding): the reading of
  // the last frame fed again, its hold counted on; it counts towards the
  // learning frames and the settle time, and nothing is learnt from it.
  // Held frames that repeated motion count towards the hold once the next
  // frame fed is still (the motion ended within them).
  SceneReading Hold();

  cv::Size FrameSize() const { return size_; }
  int WatchedPixels() const { return watchedPixels_; }
  int MinObjectPixels() const { return minObjectPixels_; }
  // The last frame's changed pixels (before the size filter), for tests and tuning.
  const cv::Mat& LastChangedPixels() const { return changed_; }

 private:
  // What the whole picture shows against the background this frame: its
  // light (gain, then offset) and the bar its spread sets.
  struct Light {
    float gain = 1.0f;
    float offset = 0.0f;
    float floorSquared = 0.0f;   // no change counts below this squared distance
    float factorSquared = 0.0f;  // of a pixel's noise
  };

  // The first frame fed: the backgrounds start from it.
  void Start(const cv::Mat& grey);
  // The steps of Feed, in their order. MarkChanges and AgreeWithMixture
  // answer whether any pixel is left changed.
  Light MeasureLight(const cv::Mat& grey);
  bool MarkChanges(const cv::Mat& grey, const Light& light, bool learning);
  bool AgreeWithMixture(const cv::Mat& grey, const Light& light, bool learning);
  ObjectCount JoinChanges(bool anyChanged);
  void LearnFrom(const cv::Mat& grey, const Light& light, bool learning, double elapsed, bool anyChanged);
  SceneReading Decide(const ObjectCount& objects, bool learning);
  cv::Size MixtureSize() const { return size_.width >= 240 ? cv::Size(size_.width / 2, size_.height / 2) : size_; }

  SceneSettings settings_;
  cv::Size size_;
  cv::Mat watched_;         // CV_8UC1, 255 where watched
  cv::Mat measured_;        // CV_8UC1, 255 where the picture's light and spread are measured
  int watchedPixels_ = 0;
  int minObjectPixels_ = 1;
  int sampleStep_ = 1;      // of the pixels the picture's statistics are taken from

  cv::Mat background_;      // CV_32F
  cv::Mat previous_;        // CV_32F: the background before its last lasting change
  cv::Mat candidate_;       // CV_32F: each pixel's level since it last changed
  cv::Mat candidateAge_;    // CV_32F: frames the candidate has held
  cv::Mat variance_;        // CV_32F, of each pixel's difference from the background
  std::vector<float> rangeScratch_;  // one row of the background's range within the shake radius
  cv::Mat distance_;        // CV_32F scratch: the squared difference the noise learns
  cv::Mat restore_;         // CV_8UC1 scratch: back to the previous background
  cv::Mat changed_;         // CV_8UC1 scratch
  cv::Mat grown_;           // CV_8UC1 scratch: what changed, grown by a pixel
  cv::Mat joined_;          // CV_8UC1 scratch: what changed, its pieces joined, where watched
  cv::Mat near_;            // CV_8UC1 scratch: what changed and its surroundings
  std::vector<std::uint8_t> maskScratch_;
  cv::Mat noiseEverywhere_; // CV_8UC1, all 0: the noise is learnt everywhere while the scene is first learnt
  ObjectCounter objectCounter_;
  std::vector<std::uint8_t> sampleLevels_;  // scratch: the levels the statistics are taken from
  std::vector<float> sampleBackground_;     // scratch: the background there
  std::vector<int> sampleBins_;             // scratch: their histogram bins
  cv::Ptr<cv::BackgroundSubtractorMOG2> mixture_;
  // CV_8UC1 scratch of the mixture: the frame at the background's light,
  // and it and the model's answer at the model's size and at the frame's.
  cv::Mat levelled_, levelledHalf_;
  cv::Mat mixtureMask_, mixtureMaskWhole_;
  long long frames_ = 0;
  long long lastFed_ = 0;   // the frame number of the last frame fed
  int stillFrames_ = 0;
  // Frames not looked at since the last frame fed, which repeated its
  // motion: when the next frame fed is still, they count as still too, as
  // the motion may have ended in any of them.
  int heldAfterMoving_ = 0;
  int heldSinceFed_ = 0;    // frames not looked at since the last frame fed
  bool triggered_ = false;
  SceneReading last_;
};

}  // namespace motion
