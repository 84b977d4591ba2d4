#pragma once
// Which detector decides where the motion is, and how the scene detector
// watches the picture, as plain values in seconds and pixels of the source.
// The programs' readers (command line, INI file) fill it; each user turns it
// into a detector for its pictures' size and rate (SceneSetup).

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "motion/scene_detector.h"

namespace motion {

enum class DetectorKind {
  Editor,  // the editor's motion delta and trigger level, clip for clip
  Scene,   // the scene detector, for real camera footage
};

// A watched rectangle in pixels of the source picture.
struct WatchRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline constexpr double kDefaultSettleSeconds = 0.75;

struct DetectorSettings {
  DetectorKind kind = DetectorKind::Editor;
  // The scene detector's thresholds; minObjectShare is replaced by
  // minObjectPixels when that is set.
  SceneSettings scene;
  int minObjectPixels = 0;            // of the source picture; 0: use scene.minObjectShare
  std::vector<WatchRegion> regions;   // empty: the whole picture
  cv::Mat mask;                       // CV_8UC1 of any size, stretched over the picture; non-zero watched
  std::string maskPath;               // where the mask came from, for messages
  double learnSeconds = 1.0;          // the detector learns the scene before it may trigger
  double learnMovingSeconds = 5.0;    // the same with the moving-background model
  double holdSeconds = 0.5;           // stillness that ends the motion
  // A change that stays as it is (a parked car, a lamp switched on) is
  // background after this long; in the first learning second, after
  // learnSettleSeconds (what the first picture held and then left).
  double settleSeconds = kDefaultSettleSeconds;
  double learnSettleSeconds = 0.2;
  int shakePixels = 2;                // of the source picture: camera shake that is not motion
  // The picture is reduced by a whole factor to about this width. Measured
  // on the labelled recordings: every width from 160 to 640 finds the same
  // events, but a distant person entering a 1920 x 1080 picture is found 2
  // frames after the truth at 160, 4 at 240 and 320, 7 at 480 and 30 at 640
  // (averaging more pixels averages the noise down faster than the object).
  int workingWidth = 160;
};

}  // namespace motion
