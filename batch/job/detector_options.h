#pragma once
// The command-line options that choose and tune the detector.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <string>

#include "batch/job/detector_settings.h"
#include "motion/detector_values.h"

namespace batch {

QList<QCommandLineOption> DetectorCommandLineOptions();

// Reads the detector options of a parsed command line into *detector (the
// mask file is read here, once). False with a message for the user.
bool ReadDetectorOptions(const QCommandLineParser& parser, DetectorSettings* detector, std::string* error);

using motion::ParseRegion;
using motion::ParseSensitivity;
using motion::ParseSettle;

}  // namespace batch
