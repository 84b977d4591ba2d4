#pragma once
// A camera-like recording whose pictures say which they are: the labelled
// set's textured street with sensor noise in every frame, MPEG-4 at a low
// rate with a key frame every second (so the codec's pulses are real), a
// slow change of light, people and cars crossing at known frames; and, like
// a camera's burnt-in clock, the frame index in a strip along the top
// (batch::test_support::StripIndex reads it) that changes in every frame and
// is to be left unwatched.

#include <string>
#include <vector>

#include "tests/batch/labelled_footage.h"

namespace headless_test {

struct CameraFootage {
  batch::labelled::Clip clip;
  int stripHeight = 16;  // rows of the picture the strip takes
};

// 320 x 240 at 25 frames per second; a person crossing, a quiet stretch in
// which the light fades, then a car.
CameraFootage StreetWithTwoCrossings();

bool WriteCameraFootage(const CameraFootage& footage, const std::string& path, std::string* error);

}  // namespace headless_test
