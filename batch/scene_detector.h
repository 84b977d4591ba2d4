#pragma once
// A motion detector for real camera footage. It is fed grey frames of one
// fixed (usually reduced) size and answers, per frame, how much of the
// watched area holds something that changed, and whether that is motion
// worth keeping.
//
// What it learns from the recording itself:
//   - a background picture (a running average that follows slow changes);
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
// subtracted. A pixel has changed when its difference exceeds
// noiseFactor x its noise; changed pixels only count as connected areas of
// at least minObjectShare of the picture; the detector triggers when those
// areas cover triggerShare of the watched area, and stays triggered until the
// picture has been still for holdFrames frames.
//
// Optionally (BackgroundModel::Moving) OpenCV's Gaussian-mixture background
// model also has to agree that a pixel is foreground: it learns a scene that
// moves by itself (leaves, water) as background.
//
// Free of files and FFmpeg: the batch splicer feeds it decoded frames, and
// anything else that has grey pictures can. Not thread-safe; one per stream.

#include <opencv2/core.hpp>

#include <memory>

namespace cv {
class BackgroundSubtractorMOG2;
}

namespace batch {

enum class BackgroundModel { Still, Moving };

struct SceneSettings {
  double triggerShare = 0.001;    // of the watched area: 0.1 %
  double minObjectShare = 0.0005; // of the whole picture: the smallest object counted
  double noiseFactor = 4.0;       // a pixel changed beyond this many times its noise
  int learnFrames = 25;           // frames learnt before it may trigger
  int holdFrames = 12;            // still frames before a trigger falls
  BackgroundModel background = BackgroundModel::Still;
};

struct SceneReading {
  double changedShare = 0.0;  // of the watched area, 0 .. 1, in objects of at least the smallest size
  int objects = 0;            // connected areas counted
  bool moving = false;        // this frame alone reaches the trigger share
  bool triggered = false;     // moving, or moving within the last holdFrames frames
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
  // the last frame fed again, its hold counted on, and it counts towards
  // the learning frames; nothing is learnt from it.
  SceneReading Hold();

  cv::Size FrameSize() const { return size_; }
  int WatchedPixels() const { return watchedPixels_; }
  int MinObjectPixels() const { return minObjectPixels_; }
  // The last frame's changed pixels (before the size filter), for tests and tuning.
  const cv::Mat& LastChangedPixels() const { return changed_; }

 private:
  cv::Size MixtureSize() const { return size_.width >= 240 ? cv::Size(size_.width / 2, size_.height / 2) : size_; }

  SceneSettings settings_;
  cv::Size size_;
  cv::Mat watched_;         // CV_8UC1, 255 where watched
  cv::Mat measured_;        // CV_8UC1, 255 where the picture's light and spread are measured
  int watchedPixels_ = 0;
  int minObjectPixels_ = 1;
  int sampleStep_ = 1;      // of the pixels the picture's statistics are taken from
  cv::Mat background_;      // CV_32F
  cv::Mat variance_;        // CV_32F, of each pixel's difference from the background
  cv::Mat changed_;         // CV_8UC1 scratch
  cv::Mat near_;            // CV_8UC1 scratch: what changed and its surroundings
  cv::Mat labels_, stats_, centroids_;
  cv::Ptr<cv::BackgroundSubtractorMOG2> mixture_;
  cv::Mat mixtureMask_;
  long long frames_ = 0;
  int stillFrames_ = 0;
  bool triggered_ = false;
  SceneReading last_;
};

}  // namespace batch
