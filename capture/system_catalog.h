#pragma once
// The sources of this machine: every V4L2 capture node (by its card name),
// then the built-in test pattern, always last.

#include "capture/device_catalog.h"

namespace video::engine::capture {

class SystemCatalog : public DeviceCatalog {
 public:
  std::vector<std::unique_ptr<CaptureDevice>> Enumerate() override;
};

}  // namespace video::engine::capture
