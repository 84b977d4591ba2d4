#pragma once
// The detector's settings from the text of a named value, as every program
// reads it (a command-line option or an INI key of the same name): one
// reader, so that the programs take the same values and say the same about
// bad ones. Files (the mask) are read by the callers.

#include <string>

#include "motion/detector_settings.h"

namespace motion {

// "low", "normal", "high", or the share of the watched area that must change
// ("0.5%" or "0.5"): the trigger share and how far above its noise a pixel
// must change. False when the text is none of these.
bool ParseSensitivity(const std::string& text, SceneSettings* scene);

// Seconds above 0 and up to an hour; false when the text is not that.
bool ParseSettle(const std::string& text, double* seconds);

// "x,y,w,h" in pixels of the picture, w and h above 0.
bool ParseRegion(const std::string& text, WatchRegion* region);

// Pixels of the picture ("400") or a share of it ("0.1%").
bool ParseMinArea(const std::string& text, DetectorSettings* detector);

// Sets the value `name` ("sensitivity", "min-area", "settle", "region": a
// region is added) from text. Empty on success, else the message for the
// user, naming the option as --name.
std::string SetDetectorValue(const std::string& name, const std::string& text, DetectorSettings* detector);

// The mask read from `path` (CV_8UC1, any size; white is watched) taken into
// detector. Empty on success, else the message for the user.
std::string SetMask(const cv::Mat& mask, const std::string& path, DetectorSettings* detector);

}  // namespace motion
