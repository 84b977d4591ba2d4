#pragma once
// The built-in source: FFmpeg's moving test pattern and a sine tone, made by
// the lavfi input and paced to real time, so that recording works (and is
// tested) on a machine without a camera.
//
// The pacing is the device's own, on a PacingClock: each frame is handed
// over when its time since the first frame has passed on that clock (at
// once when the reader is behind, so that it catches up in a burst), and
// Read waits no longer than its time-out for it, as the contract says.

#include <memory>

#include "capture/capture_device.h"
#include "capture/pacing_clock.h"

namespace video::engine::capture {

class TestPatternDevice : public CaptureDevice {
 public:
  static constexpr const char* kName = "Test pattern (built in)";

  // clock: the capture clock when null.
  explicit TestPatternDevice(std::shared_ptr<PacingClock> clock = nullptr);

  QString Name() const override { return kName; }
  std::vector<FormatOption> Formats() const override;
  std::vector<ControlInfo> Controls() const override { return {}; }
  bool SetControl(int, int) override { return false; }
  std::vector<AudioInputOption> AudioInputs() const override;

  OpenResult Open(const OpenRequest& request) override;
  ReadStatus Read(int timeoutMs, DeviceFrame& out) override;
  void Close() override;

 private:
  video::media::AvInputPtr input_;
  video::media::AvCodecContextPtr videoDecoder_;
  video::media::AvCodecContextPtr audioDecoder_;
  int videoStream_ = -1;
  int audioStream_ = -1;
  video::media::AvPacketPtr packet_;
  std::shared_ptr<PacingClock> clock_;
  DeviceFrame pending_;        // made, not yet due; no frame when none
  bool pendingTimed_ = false;  // its captureUs is the graph's time
  bool started_ = false;
  std::int64_t startUs_ = 0;   // the clock's time at the graph's time 0

  ReadStatus NextFrame(DeviceFrame& out, bool* timed);
};

}  // namespace video::engine::capture
