#pragma once
// A source that FFmpeg opens by URL: a network stream (RTSP, HTTP MJPEG,
// MPEG-TS over HTTP or UDP, ...) or a video file.
//
// Pictures are stamped from the stream's own timestamps, so a stream that
// arrives in bursts keeps its timing and a file read faster than real time
// keeps its frame rate. A timestamp that goes back or jumps by more than
// ten seconds continues the clock one frame on.
//
// Every blocking FFmpeg call is cut off after `stallLimitMs` without data,
// and at once when `stop` turns true; either ends the stream (Gone).

#include <atomic>

#include "video/engine/capture/capture_device.h"

namespace headless {

class StreamDevice : public video::engine::capture::CaptureDevice {
 public:
  StreamDevice(QString url, const std::atomic<bool>& stop, int stallLimitMs = 5000);
  ~StreamDevice() override;

  // The URL without its password: the name every message shows.
  QString Name() const override { return shownName_; }
  std::vector<video::engine::capture::FormatOption> Formats() const override { return {}; }
  std::vector<video::engine::capture::ControlInfo> Controls() const override { return {}; }
  bool SetControl(int, int) override { return false; }
  std::vector<video::engine::capture::AudioInputOption> AudioInputs() const override { return {}; }

  // Video only; the request's format is ignored (the stream decides).
  video::engine::capture::OpenResult Open(const video::engine::capture::OpenRequest& request) override;
  // Gone at the end of the stream or file, when it stalls, or on stop.
  video::engine::capture::ReadStatus Read(int timeoutMs,
                                          video::engine::capture::DeviceFrame& out) override;
  void Close() override;

 private:
  static int Interrupt(void* self);
  void ArmDeadline(int ms);
  std::int64_t StampUs(const AVFrame& frame);

  QString url_;
  QString shownName_;
  const std::atomic<bool>& stop_;
  int stallLimitMs_;
  std::int64_t deadlineUs_ = 0;
  video::engine::capture::InputContextPtr input_;
  video::engine::capture::CodecContextPtr decoder_;
  video::engine::capture::PacketPtr packet_;
  int stream_ = -1;
  AVRational timeBase_{1, 1};
  std::int64_t periodUs_ = 40000;
  std::int64_t lastPts_ = AV_NOPTS_VALUE;
  std::int64_t lastUs_ = 0;
  bool draining_ = false;
};

}  // namespace headless
