#pragma once
// A fake camera with two pixel formats, three controls of different kinds
// (one inactive), for the dialog and device-failure tests.

#include "capture/fake_catalog.h"

namespace capture_test {

using video::engine::capture::ControlInfo;
using video::engine::capture::ControlKind;
using video::engine::capture::FakeDeviceScript;
using video::engine::capture::FormatOption;

inline constexpr int kBrightness = 0x980900;
inline constexpr int kAutoWhite = 0x98090c;
inline constexpr int kPowerLine = 0x980918;
inline constexpr int kGain = 0x980913;

inline FakeDeviceScript FakeCamera(const char* name = "Fake camera") {
  FakeDeviceScript script;
  script.name = name;
  script.formats = {
      FormatOption{"yuyv422", "YUYV 4:2:2", {{640, 480}, {320, 240}}, {30, 15}},
      FormatOption{"mjpeg", "Motion-JPEG", {{1280, 720}, {640, 480}}, {30}},
  };
  script.controls = {
      ControlInfo{kBrightness, "Brightness", ControlKind::Integer, 0, 255, 1, 128, 128, false, {}},
      ControlInfo{kAutoWhite, "White Balance, Automatic", ControlKind::Boolean, 0, 1, 1, 1, 1, false, {}},
      ControlInfo{kPowerLine, "Power Line Frequency", ControlKind::Menu, 0, 2, 1, 1, 1, false,
                  {"Disabled", "50 Hz", "60 Hz"}},
      ControlInfo{kGain, "Gain", ControlKind::Integer, 0, 100, 1, 0, 10, true, {}},
  };
  script.speed = 4.0;  // pictures four times faster than real time
  return script;
}

}  // namespace capture_test
