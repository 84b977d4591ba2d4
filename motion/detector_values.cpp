#include "motion/detector_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace motion {

namespace {

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A whole text that is a finite number; false otherwise.
bool Number(const std::string& text, double* value) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(t.c_str(), &end);
  return errno == 0 && end == t.c_str() + t.size() && std::isfinite(*value);
}

// A number with an optional "%" sign; false when it is not one.
bool Percentage(const std::string& text, double* value, bool* hasSign) {
  std::string t = Trimmed(text);
  *hasSign = !t.empty() && t.back() == '%';
  if (*hasSign) t.pop_back();
  return Number(t, value);
}

}  // namespace

bool ParseSensitivity(const std::string& text, SceneSettings* scene) {
  const std::string word = Lower(Trimmed(text));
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
  double percent = 0.0;
  bool sign = false;
  if (!Percentage(text, &percent, &sign) || percent <= 0.0 || percent > 100.0) return false;
  scene->triggerShare = percent / 100.0;
  scene->noiseFactor = 4.0;
  return true;
}

bool ParseSettle(const std::string& text, double* seconds) {
  double value = 0.0;
  if (!Number(text, &value) || value <= 0.0 || value > 3600.0) return false;
  *seconds = value;
  return true;
}

bool ParseRegion(const std::string& text, WatchRegion* region) {
  int values[4] = {};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t digits = at;
    long long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      value = value * 10 + (text[at] - '0');
      if (value > 100000) return false;
      ++at;
    }
    if (at == digits) return false;
    values[i] = static_cast<int>(value);
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (i < 3) {
      if (at >= text.size() || text[at] != ',') return false;
      ++at;
    }
  }
  if (at != text.size() || values[2] <= 0 || values[3] <= 0) return false;
  *region = {values[0], values[1], values[2], values[3]};
  return true;
}

bool ParseMinArea(const std::string& text, DetectorSettings* detector) {
  double value = 0.0;
  bool sign = false;
  if (!Percentage(text, &value, &sign)) return false;
  if (sign && value > 0.0 && value <= 100.0) {
    detector->scene.minObjectShare = value / 100.0;
    detector->minObjectPixels = 0;
    return true;
  }
  if (!sign && value >= 1.0 && value <= 1e8 && value == std::floor(value)) {
    detector->minObjectPixels = static_cast<int>(value);
    return true;
  }
  return false;
}

std::string SetDetectorValue(const std::string& name, const std::string& text, DetectorSettings* detector) {
  const std::string quoted = "\"" + text + "\"";
  if (name == "sensitivity") {
    if (ParseSensitivity(text, &detector->scene)) return {};
    return "--sensitivity is low, normal, high or a share above 0% and up to 100% such as 0.5%, not " + quoted;
  }
  if (name == "min-area") {
    if (ParseMinArea(text, detector)) return {};
    return "--min-area is a number of pixels such as 400 or a share of the picture such as 0.1%, not " + quoted;
  }
  if (name == "settle") {
    if (ParseSettle(text, &detector->settleSeconds)) return {};
    return "--settle is seconds above 0 and up to 3600 such as 2 or 0.5, not " + quoted;
  }
  if (name == "region") {
    WatchRegion region;
    if (!ParseRegion(text, &region))
      return "--region is x,y,width,height in pixels, width and height above 0, not " + quoted;
    detector->regions.push_back(region);
    return {};
  }
  return "--" + name + " is no setting of the scene detector";
}

std::string SetMask(const cv::Mat& mask, const std::string& path, DetectorSettings* detector) {
  if (mask.empty() || mask.type() != CV_8UC1) return "cannot read the mask " + path + " as a picture";
  if (cv::countNonZero(mask >= 128) == 0) return "the mask " + path + " has no white part: nothing would be watched";
  detector->mask = mask;
  detector->maskPath = path;
  return {};
}

}  // namespace motion
