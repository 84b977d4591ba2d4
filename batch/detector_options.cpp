#include "batch/detector_options.h"

#include <QRegularExpression>
#include <cmath>

#include "batch/regular_file.h"
#include "video/media/picture_file.h"

namespace batch {

namespace {

// A number with an optional "%" sign; false when it is not one.
bool Percentage(const std::string& text, double* value, bool* hasSign) {
  QString t = QString::fromStdString(text).trimmed();
  *hasSign = t.endsWith('%');
  if (*hasSign) t.chop(1);
  bool ok = false;
  *value = t.trimmed().toDouble(&ok);
  return ok && std::isfinite(*value);
}

}  // namespace

QList<QCommandLineOption> DetectorCommandLineOptions() {
  return {
      {"detector", "How motion is found: \"editor\" (the default) uses the editor's motion delta and "
                   "trigger level and gives the editor's clips; \"scene\" is made for real cameras: it learns "
                   "the camera's noise and ignores the codec's pulses, changes of light and a camera that "
                   "shakes by a pixel or two, and counts only objects of at least --min-area. It finds motion "
                   "from the second picture of a recording on (with --moving-background only after the first "
                   "five seconds, which it needs to learn what moves by itself). Something that stops moving "
                   "is no longer motion after --settle seconds. With \"scene\" a splice ends when the motion "
                   "is over (after half a second of stillness) unless --drop-seconds is given, and "
                   "--drop-below means the same.", "NAME"},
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
                "make them; for H.264 no deblocking, and the pictures no other is predicted from are left "
                "out), which finds the same events faster: their starts and ends lie within two frames of "
                "those with --exact, except on H.264 where motion sets in slowly (something that stood "
                "still sets off again, or walks in at the picture's edge): that start may lie up to five "
                "frames later. Where the scan decodes smaller pictures of a predicted codec (MPEG-4 part 2), "
                "the decoder conceals nothing, so a damaged frame it conceals without reporting an error is "
                "counted only with --exact: the scan's damaged count may be lower, and its report says so."},
  };
}

bool ParseSensitivity(const std::string& text, SceneSettings* scene) {
  const QString word = QString::fromStdString(text).trimmed().toLower();
  if (word == "low") {
    scene->triggerShare = 0.005;
    scene->noiseFactor = 5.0;
    return true;
  }
  if (word == "normal") {
    scene->triggerShare = 0.001;
    scene->noiseFactor = 4.0;
    return true;
  }
  if (word == "high") {
    scene->triggerShare = 0.0003;
    scene->noiseFactor = 3.5;
    return true;
  }
  // A number sets the trigger share alone and takes the noise factor of "normal": "0.5%" gives
  // 0.005, the share of "low", but with factor 4.0 instead of 5.0. *scene is untouched when the
  // text is refused.
  double percent = 0.0;
  bool sign = false;
  if (!Percentage(text, &percent, &sign) || percent <= 0.0 || percent > 100.0) return false;
  scene->triggerShare = percent / 100.0;
  scene->noiseFactor = 4.0;
  return true;
}

bool ParseSettle(const std::string& text, double* seconds) {
  bool ok = false;
  const double value = QString::fromStdString(text).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value) || value <= 0.0 || value > 3600.0) return false;
  *seconds = value;
  return true;
}

bool ParseRegion(const std::string& text, WatchRegion* region) {
  // The pattern allows digits only, so a minus sign or a fraction already fails here. It is static
  // so that it is compiled once.
  static const QRegularExpression form(R"(^\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*$)");
  const QRegularExpressionMatch match = form.match(QString::fromStdString(text));
  if (!match.hasMatch()) return false;
  bool ok[4] = {};
  // Digits alone can still overflow an int; toInt reports that through its flag.
  const int values[4] = {match.captured(1).toInt(&ok[0]), match.captured(2).toInt(&ok[1]),
                         match.captured(3).toInt(&ok[2]), match.captured(4).toInt(&ok[3])};
  for (bool b : ok)
    if (!b) return false;
  // The upper limit keeps later sums small: x + width is at most 200000, far inside an int.
  // Whether the rectangle lies within the picture is not checked, as its size is not known here.
  if (values[2] <= 0 || values[3] <= 0 || values[0] > 100000 || values[1] > 100000 || values[2] > 100000 ||
      values[3] > 100000)
    return false;
  *region = {values[0], values[1], values[2], values[3]};
  return true;
}

bool ReadDetectorOptions(const QCommandLineParser& parser, DetectorSettings* detector, std::string* error) {
  const QString name = parser.value("detector").trimmed().toLower();
  if (!parser.isSet("detector") || name == "editor") {
    detector->kind = DetectorKind::Editor;
  } else if (name == "scene") {
    detector->kind = DetectorKind::Scene;
  } else {
    *error = "--detector is \"editor\" or \"scene\", not \"" + parser.value("detector").toStdString() + "\"";
    return false;
  }
  if (detector->kind == DetectorKind::Editor) {
    for (const char* option : {"sensitivity", "min-area", "region", "mask", "moving-background", "exact", "settle"}) {
      if (parser.isSet(option)) {
        *error = std::string("--") + option + " tunes the scene detector: add --detector scene";
        return false;
      }
    }
    return true;
  }
  if (parser.isSet("trigger")) {
    *error = "--trigger is the editor detector's level; the scene detector takes --sensitivity";
    return false;
  }
  if (parser.isSet("sensitivity") && !ParseSensitivity(parser.value("sensitivity").toStdString(), &detector->scene)) {
    *error = "--sensitivity is low, normal, high or a share above 0% and up to 100% such as 0.5%, not \"" +
             parser.value("sensitivity").toStdString() + "\"";
    return false;
  }
  if (parser.isSet("min-area")) {
    double value = 0.0;
    bool sign = false;
    const std::string text = parser.value("min-area").toStdString();
    const bool ok = Percentage(text, &value, &sign);
    if (ok && sign && value > 0.0 && value <= 100.0) {
      detector->scene.minObjectShare = value / 100.0;
      detector->minObjectPixels = 0;
    } else if (ok && !sign && value >= 1.0 && value <= 1e8 && value == std::floor(value)) {
      detector->minObjectPixels = static_cast<int>(value);
    } else {
      *error = "--min-area is a number of pixels such as 400 or a share of the picture such as 0.1%, not \"" +
               text + "\"";
      return false;
    }
  }
  if (parser.isSet("settle") && !ParseSettle(parser.value("settle").toStdString(), &detector->settleSeconds)) {
    *error = "--settle is seconds above 0 and up to 3600 such as 2 or 0.5, not \"" +
             parser.value("settle").toStdString() + "\"";
    return false;
  }
  for (const QString& text : parser.values("region")) {
    WatchRegion region;
    if (!ParseRegion(text.toStdString(), &region)) {
      *error = "--region is x,y,width,height in pixels, width and height above 0, not \"" + text.toStdString() + "\"";
      return false;
    }
    detector->regions.push_back(region);
  }
  if (parser.isSet("mask")) {
    detector->maskPath = parser.value("mask").toStdString();
    if (const std::string refused = NotARegularFile(detector->maskPath); !refused.empty()) {
      *error = "cannot read the mask " + detector->maskPath + ": " + refused;
      return false;
    }
    std::string why;
    if (!video::media::ReadGreyPicture(detector->maskPath, &detector->mask, &why)) {
      *error = "cannot read the mask " + detector->maskPath + " as a picture";
      return false;
    }
    if (cv::countNonZero(detector->mask >= 128) == 0) {
      *error = "the mask " + detector->maskPath + " has no white part: nothing would be watched";
      return false;
    }
  }
  detector->decoding = parser.isSet("exact") ? ScanDecoding::Exact : ScanDecoding::Reduced;
  detector->scene.background =
      parser.isSet("moving-background") ? BackgroundModel::Moving : BackgroundModel::Still;
  return true;
}

}  // namespace batch
