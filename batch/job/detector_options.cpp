#include "batch/job/detector_options.h"


#include "batch/common/regular_file.h"
#include "motion/detector_values.h"
#include "media/picture_file.h"

namespace batch {

QList<QCommandLineOption> DetectorCommandLineOptions() {
  return {
      {"detector", "How motion is found: \"scene\" (the default) is made for real cameras: it learns "
                   "the camera's noise and ignores the codec's pulses, changes of light and a camera that "
                   "shakes by a pixel or two, and counts only objects of at least --min-area. It finds motion "
                   "from the second picture of a recording on (with --moving-background only after the first "
                   "five seconds, which it needs to learn what moves by itself), and an event starts at the "
                   "first frame it calls motion. Something that stops moving is no longer motion after "
                   "--settle seconds. With \"scene\" a splice ends when the motion is over (after half a "
                   "second of stillness) unless --drop-seconds is given, and --drop-below means the same. "
                   "\"editor\" uses the editor's motion delta and trigger level and gives the editor's clips, "
                   "clip for clip.", "NAME"},
      {"settle", "Scene detector: seconds after which something that came to rest (a parked car, a door "
                 "left open, a lamp switched on) is part of the scene and no longer motion; when it moves "
                 "again it is motion at once (default 0.75).", "SECONDS"},
      {"sensitivity", "Scene detector: low, normal (the default) or high, or the share of the watched "
                      "area that must change, such as 0.5%.", "LEVEL"},
      {"min-area", "Scene detector: the smallest object that counts, in pixels of the picture (such as "
                   "400) or as a share of it (such as 0.1%; the default is 0.05%).", "SIZE"},
      {"region", "Scene detector: watch only this rectangle of the picture, x,y,width,height in "
                 "pixels; give it again for more rectangles.", "x,y,w,h"},
      {"mask", "Scene detector: watch only where this picture (PNG) is white; it is stretched over "
               "the video's picture.", "FILE"},
      {"moving-background", "Scene detector: learn parts of the scene that move by themselves "
                            "(leaves, water, flags) as background, so that they do not count."},
      {"exact", "Scene detector: decode every frame at full size and quality for the scan. Without it "
                "the scan decodes only what the detector needs (smaller pictures where the codec can "
                "make them: MJPEG, MPEG-4 part 2, MPEG-1/2; for H.264, HEVC and VP8 no loop filter; the "
                "pictures no other is predicted from are left out: H.264, HEVC, MPEG-1/2, MPEG-4 part 2), "
                "which finds the same events faster: their starts and ends lie within two frames of "
                "those with --exact, except on H.264 where motion sets in slowly (something that stood "
                "still sets off again, or walks in at the picture's edge): that start may lie up to five "
                "frames later, and where B-pictures are left out motion that flickers from frame to frame "
                "may move a start or an end by up to eight. Where the scan decodes smaller pictures of a "
                "predicted codec (MPEG-4 part 2, MPEG-1/2), "
                "the decoder conceals nothing, so a damaged frame it conceals without reporting an error is "
                "counted only with --exact: the scan's damaged count may be lower, and its report says so."},
      {"skim", "Scene detector: while nothing moves, look at the key frames only. Where H.264, HEVC, MPEG-4 "
               "part 2 or MPEG-1/2 of up to 1920 x 1088 has a key frame at least every two seconds, the scan then "
               "decodes only the key frame of a group of pictures (from one key frame to the next) whose two key "
               "frames show a still scene and whose pictures' compressed sizes stay as they were; every other "
               "group is decoded whole from its key frame. The events are those of a scan of every picture (on "
               "the labelled recordings frame for frame) for any motion that lasts the key-frame interval or "
               "longer. Motion shorter than that, which begins and ends between two key frames, is found only "
               "where it makes the compressed pictures about three times their usual size (a near object, a "
               "clean picture): on a noisy picture it may be missed, which is why the scan looks at every "
               "picture unless asked. Damage in the pictures not decoded is not counted (a report of damaged "
               "frames says so). Not with --exact or --moving-background, which learns from every picture."},
  };
}

bool ReadDetectorOptions(const QCommandLineParser& parser, DetectorSettings* detector, std::string* error) {
  const QString name = parser.value("detector").trimmed().toLower();
  if (name == "editor") {
    detector->kind = DetectorKind::Editor;
  } else if (!parser.isSet("detector") || name == "scene") {
    detector->kind = DetectorKind::Scene;
  } else {
    *error = "--detector is \"editor\" or \"scene\", not \"" + parser.value("detector").toStdString() + "\"";
    return false;
  }
  if (detector->kind == DetectorKind::Editor) {
    for (const char* option : {"sensitivity", "min-area", "region", "mask", "moving-background", "exact", "settle",
                               "skim"}) {
      if (parser.isSet(option)) {
        *error = std::string("--") + option + " tunes the scene detector: add --detector scene";
        return false;
      }
    }
    return true;
  }
  if (parser.isSet("trigger")) {
    *error = parser.isSet("detector")
                 ? "--trigger is the editor detector's level; the scene detector takes --sensitivity"
                 : "--trigger is the editor detector's level: add --detector editor (the default scene "
                   "detector takes --sensitivity)";
    return false;
  }
  for (const char* option : {"sensitivity", "min-area", "settle"}) {
    if (!parser.isSet(option)) continue;
    *error = motion::SetDetectorValue(option, parser.value(option).toStdString(), detector);
    if (!error->empty()) return false;
  }
  for (const QString& text : parser.values("region")) {
    *error = motion::SetDetectorValue("region", text.toStdString(), detector);
    if (!error->empty()) return false;
  }
  if (parser.isSet("mask")) {
    const std::string path = parser.value("mask").toStdString();
    if (const std::string refused = NotARegularFile(path); !refused.empty()) {
      *error = "cannot read the mask " + path + ": " + refused;
      return false;
    }
    cv::Mat mask;
    std::string why;
    if (!video::media::ReadGreyPicture(path, &mask, &why)) mask.release();
    *error = motion::SetMask(mask, path, detector);
    if (!error->empty()) return false;
  }
  detector->decoding = parser.isSet("exact") ? ScanDecoding::Exact : ScanDecoding::Reduced;
  detector->looking = parser.isSet("skim") ? ScanLooking::LessWhileQuiet : ScanLooking::EveryPicture;
  if (parser.isSet("skim") && (parser.isSet("exact") || parser.isSet("moving-background"))) {
    *error = std::string("--skim leaves pictures out, which --") +
             (parser.isSet("exact") ? "exact" : "moving-background") + " needs: give one of them";
    return false;
  }
  detector->scene.background =
      parser.isSet("moving-background") ? BackgroundModel::Moving : BackgroundModel::Still;
  return true;
}

}  // namespace batch
