#pragma once
// The list of capture sources the user may choose from.

#include <memory>
#include <vector>

#include "capture/capture_device.h"

namespace video::engine::capture {

class DeviceCatalog {
 public:
  virtual ~DeviceCatalog() = default;
  // Every usable source, in the order shown to the user. The caller owns them.
  virtual std::vector<std::unique_ptr<CaptureDevice>> Enumerate() = 0;
};

}  // namespace video::engine::capture
