#include "capture/fake_catalog.h"

namespace video::engine::capture {

std::shared_ptr<FakeDeviceLog> FakeCatalog::Add(FakeDeviceScript script) {
  auto log = std::make_shared<FakeDeviceLog>();
  devices_.emplace_back(std::move(script), log);
  return log;
}

std::vector<std::unique_ptr<CaptureDevice>> FakeCatalog::Enumerate() {
  std::vector<std::unique_ptr<CaptureDevice>> devices;
  for (const auto& [script, log] : devices_)
    devices.push_back(std::make_unique<FakeCaptureDevice>(script, log));
  return devices;
}

}  // namespace video::engine::capture
