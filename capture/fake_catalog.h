#pragma once
// A catalog of scripted fake devices, for tests. Each Enumerate makes fresh
// devices that share their script's log.

#include "capture/device_catalog.h"
#include "capture/fake_capture_device.h"

namespace video::engine::capture {

class FakeCatalog : public DeviceCatalog {
 public:
  // Returns the log that the device's every incarnation writes to.
  std::shared_ptr<FakeDeviceLog> Add(FakeDeviceScript script);
  std::vector<std::unique_ptr<CaptureDevice>> Enumerate() override;

 private:
  std::vector<std::pair<FakeDeviceScript, std::shared_ptr<FakeDeviceLog>>> devices_;
};

}  // namespace video::engine::capture
