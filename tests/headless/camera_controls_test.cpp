// Camera settings given as options reach the device's controls.
#include <gtest/gtest.h>

#include "headless/camera_controls.h"
#include "capture/fake_capture_device.h"

namespace {

using namespace video::engine::capture;

// The scripted camera is given a list of name=value settings; the ones it accepts end up in the
// log as id and value pairs, the others come back as messages naming the camera.
FakeDeviceScript CameraWithControls() {
  FakeDeviceScript script;
  script.name = "Fake camera";
  script.controls = {
      {1, "Brightness", ControlKind::Integer, 0, 255, 1, 128, 128, false, {}},
      {2, "Power Line Frequency", ControlKind::Menu, 0, 2, 1, 1, 1, false,
       {"Disabled", "50 Hz", "60 Hz"}},
      {3, "White Balance Automatic", ControlKind::Boolean, 0, 1, 1, 1, 1, false, {}},
  };
  return script;
}

TEST(CameraControls, SettingsAreMatchedByNameAndValueAsTheCameraNamesThem) {
  auto log = std::make_shared<FakeDeviceLog>();
  FakeCaptureDevice camera(CameraWithControls(), log);
  const QStringList problems = headless::ApplyCameraControls(
      camera, {"brightness=140", "power_line_frequency=60 hz", "White-Balance-Automatic=off",
               "contrast=3", "Brightness=999", "power line frequency=70 Hz"});
  // Case, underscores and hyphens in names do not matter. Menu text becomes its position, so "60
  // hz" gives 2, and "off" gives 0; the refused 999 leaves no entry.
  EXPECT_EQ(log->setControls, (std::vector<std::pair<int, int>>{{1, 140}, {2, 2}, {3, 0}}));
  // One bad setting does not stop the next: all three are reported, in the order given.
  ASSERT_EQ(problems.size(), 3) << problems.join('\n').toStdString();
  EXPECT_EQ(problems[0], "Fake camera has no setting \"contrast\" (it has: Brightness, Power Line "
                         "Frequency, White Balance Automatic)");
  EXPECT_EQ(problems[1], "Fake camera refused Brightness = 999 (0 .. 255)");
  EXPECT_EQ(problems[2], "Fake camera: \"70 Hz\" is not a value of Power Line Frequency");
}

}  // namespace
