#pragma once
// The command-line options that choose and tune the detector.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <string>

#include "batch/detector_settings.h"

namespace batch {

QList<QCommandLineOption> DetectorCommandLineOptions();

// Reads the detector options of a parsed command line into *detector (the
// mask file is read here, once). False with a message for the user.
bool ReadDetectorOptions(const QCommandLineParser& parser, DetectorSettings* detector, std::string* error);

// "low", "normal", "high", or the share of the watched area that must change
// ("0.5%" or "0.5"): the trigger share and how far above its noise a pixel
// must change. False when the text is none of these.
bool ParseSensitivity(const std::string& text, SceneSettings* scene);

// Seconds above 0 and up to an hour; false when the text is not that.
bool ParseSettle(const std::string& text, double* seconds);

// "x,y,w,h" in pixels of the picture, w and h above 0.
bool ParseRegion(const std::string& text, WatchRegion* region);

}  // namespace batch
