#pragma once
// A V4L2 camera. What it offers (formats, sizes, rates, controls) is asked
// with raw ioctls on a node of its own; the pictures are read through
// libavdevice's v4l2 input, in non-blocking mode so that a silent device
// never holds the capture thread past its time-out. Audio, when asked for,
// comes from an ALSA input beside it. A camera that sends MJPEG or H.264
// hands over its packets as they came when asked (OpenRequest::delivery),
// stamped with their buffer times, its sound as PCM packets.

#include <QString>
#include <deque>
#include <mutex>

#include "capture/capture_device.h"
#include "media/decode_loop.h"

namespace video::engine::capture {

class V4l2Device : public CaptureDevice {
 public:
  V4l2Device(QString path, QString cardName);
  ~V4l2Device() override;

  // True for a node that can capture video and stream (metadata and output
  // nodes are not); *cardName receives the driver's name for it.
  static bool IsCaptureNode(const QString& path, QString* cardName);

  QString Name() const override { return cardName_; }
  std::vector<FormatOption> Formats() const override;
  std::vector<ControlInfo> Controls() const override;
  bool SetControl(int id, int value) override;
  std::vector<AudioInputOption> AudioInputs() const override;

  OpenResult Open(const OpenRequest& request) override;
  ReadStatus Read(int timeoutMs, DeviceFrame& out) override;
  void Close() override;

 private:
  struct Input {
    video::media::AvInputPtr context;
    video::media::AvCodecContextPtr decoder;
    int stream = -1;
    std::unique_ptr<media::DecodeLoop> loop;  // over the two above; made on the first read
  };
  int ControlFd() const;  // opened on first use, for the ioctls
  ReadStatus ReadFrom(Input& input, FrameKind kind, DeviceFrame& out);
  // The packet deliveries (v4l2_packets.cpp). OfferPackets fills the
  // result's parameters when the camera's format can be copied.
  void OfferPackets(const OpenRequest& request, OpenResult* result);
  ReadStatus ReadPackets(int timeoutMs, DeviceFrame& out);
  ReadStatus ReadPacketFrom(Input& input, FrameKind kind, DeviceFrame& out);

  QString path_;
  QString cardName_;
  mutable std::mutex controlMutex_;
  mutable int controlFd_ = -1;
  Input video_;
  Input audio_;
  video::media::AvPacketPtr packet_;
  Delivery delivery_ = Delivery::Pictures;
  std::deque<DeviceFrame> pending_;  // pictures of a packet handed over, for the detector
};

}  // namespace video::engine::capture
