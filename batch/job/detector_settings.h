#pragma once
// The batch splicer's detector settings: the motion core's, and how its scan
// decodes the frames the detector sees.

#include "batch/scan/scan_decoding.h"
#include "motion/detector_settings.h"

namespace batch {

using motion::BackgroundModel;
using motion::DetectorKind;
using motion::kDefaultSettleSeconds;
using motion::SceneSettings;
using motion::WatchRegion;

// Whether the reduced scan looks at fewer pictures while the scene is quiet.
enum class ScanLooking {
  LessWhileQuiet,  // key frames only through a still group of pictures (QuietGroups; --skim)
  EveryPicture,    // every picture the decoding keeps
};

struct DetectorSettings : motion::DetectorSettings {
  // The scene detector's scan decodes only what it needs unless --exact;
  // the editor's detector always sees every frame whole.
  ScanDecoding decoding = ScanDecoding::Reduced;
  ScanLooking looking = ScanLooking::EveryPicture;
};

}  // namespace batch
