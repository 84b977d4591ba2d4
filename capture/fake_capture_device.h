#pragma once
// A capture device driven by a table, for tests: the formats, sizes, rates
// and controls it reports, how it fails (busy, silent, refusing, vanishing
// after N pictures), and a log of what it was asked, shared with the test
// that made it. Its pictures are synthetic, timestamped as if captured at
// the chosen rate and paced to real time times `speed`.

#include <memory>
#include <mutex>
#include <utility>

#include "capture/capture_device.h"

namespace video::engine::capture {

struct FakeDeviceScript {
  QString name = "Fake camera";
  std::vector<FormatOption> formats;
  std::vector<ControlInfo> controls;
  std::vector<AudioInputOption> audioInputs;
  VideoError openError = VideoError::None;  // Open fails with this
  bool silent = false;                      // opens, then sends nothing
  int vanishAfterFrames = -1;               // then Read reports Gone, and Open too
  double speed = 1.0;                       // 2.0: pictures come twice as fast
  int dropEvery = 0;                        // 3: every third picture is lost
};

// What the device was asked; any thread.
struct FakeDeviceLog {
  mutable std::mutex mutex;
  std::vector<OpenRequest> opens;
  std::vector<VideoFormat> delivered;         // the format of each successful open
  std::vector<std::pair<int, int>> setControls;  // (id, value) in order
  int picturesSent = 0;
};

class FakeCaptureDevice : public CaptureDevice {
 public:
  FakeCaptureDevice(FakeDeviceScript script, std::shared_ptr<FakeDeviceLog> log);

  QString Name() const override { return script_.name; }
  std::vector<FormatOption> Formats() const override { return script_.formats; }
  std::vector<ControlInfo> Controls() const override;
  bool SetControl(int id, int value) override;
  std::vector<AudioInputOption> AudioInputs() const override { return script_.audioInputs; }

  OpenResult Open(const OpenRequest& request) override;
  ReadStatus Read(int timeoutMs, DeviceFrame& out) override;
  void Close() override { open_ = false; }

 private:
  FakeDeviceScript script_;
  std::shared_ptr<FakeDeviceLog> log_;
  mutable std::mutex controlMutex_;
  std::vector<ControlInfo> controls_;
  bool open_ = false;
  bool gone_ = false;
  VideoFormat format_;
  AVPixelFormat pixels_ = AV_PIX_FMT_YUV420P;
  std::int64_t startUs_ = 0;
  std::int64_t sent_ = 0;
};

}  // namespace video::engine::capture
