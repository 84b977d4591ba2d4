#pragma once
// The built-in source: FFmpeg's moving test pattern and a sine tone, made by
// the lavfi input and paced to real time, so that recording works (and is
// tested) on a machine without a camera.

#include "video/engine/capture/capture_device.h"

namespace video::engine::capture {

class TestPatternDevice : public CaptureDevice {
 public:
  static constexpr const char* kName = "Test pattern (built in)";

  QString Name() const override { return kName; }
  std::vector<FormatOption> Formats() const override;
  std::vector<ControlInfo> Controls() const override { return {}; }
  bool SetControl(int, int) override { return false; }
  std::vector<AudioInputOption> AudioInputs() const override;

  OpenResult Open(const OpenRequest& request) override;
  ReadStatus Read(int timeoutMs, DeviceFrame& out) override;
  void Close() override;

 private:
  InputContextPtr input_;
  CodecContextPtr videoDecoder_;
  CodecContextPtr audioDecoder_;
  int videoStream_ = -1;
  int audioStream_ = -1;
  PacketPtr packet_;
};

}  // namespace video::engine::capture
