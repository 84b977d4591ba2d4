#pragma once
// One capture source (a V4L2 camera, the built-in test pattern, a fake in
// tests) behind the few calls the engine needs.
//
// Threads: Open, Read and Close are called on the capture thread only, one
// at a time. Name, Formats, Controls, SetControl and AudioInputs may be
// called on the GUI thread at any time, also while the capture thread reads;
// implementations make those safe.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/av_owned.h"
#include "capture/capture_settings.h"
#include "video/video_errors.h"

namespace video::engine::capture {

enum class FrameKind { Video, Audio };

// A decoded frame, or a packet as the source sent it, and the moment it was
// captured. The receiver owns it.
struct DeviceFrame {
  FrameKind kind = FrameKind::Video;
  video::media::AvFramePtr frame;
  // When the source took it, on the source's own clock (a camera's buffer
  // time, the pattern's pts), shared by its pictures and sound; only
  // differences count. Not the moment Read returned it.
  std::int64_t captureUs = 0;
  // Set instead of (or, for the detector's pictures, beside) `frame` by a
  // device that hands over packets: its data and flags as the source sent
  // them, pts and dts in microseconds on the source's clock (captureUs's).
  video::media::AvPacketPtr packet;
};

// What Read hands over. A device that has no packets to give delivers
// pictures whatever is asked (OpenResult::videoParameters stays null).
enum class Delivery {
  Pictures,                   // decoded pictures only
  Packets,                    // the source's packets only, nothing decoded
  PacketsAndPictures,         // packets, and each picture decoded after its packet
  PacketsAndReducedPictures,  // the same, decoded as cheaply as the decoder allows (smaller, unfiltered)
};

struct OpenRequest {
  VideoFormat format;          // empty fields: the device's defaults
  bool withAudio = false;
  AudioSettings audio;
  Delivery delivery = Delivery::Pictures;
};

struct OpenResult {
  VideoError error = VideoError::None;  // DeviceBusy, DeviceGone, FormatRefused, AudioFailed
  VideoFormat format;                   // what the device really delivers
  bool hasAudio = false;                // audio frames will come
  int audioSampleRate = 0;              // their rate and channels, where the device says (streams)
  int audioChannels = 0;
  QString detail;                       // for the log: what failed and where
  // With packets delivered: the source's video and (where its packets come
  // too) sound streams; null otherwise.
  std::shared_ptr<const AVCodecParameters> videoParameters;
  std::shared_ptr<const AVCodecParameters> audioParameters;
};

enum class ReadStatus {
  Frame,    // `frame` holds one
  Timeout,  // nothing within the time-out; try again
  Gone,     // the device disappeared; no more frames
  Failed,   // any other lasting failure
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  virtual QString Name() const = 0;
  virtual std::vector<FormatOption> Formats() const = 0;
  virtual std::vector<ControlInfo> Controls() const = 0;
  // Applies at once, also while capturing. False when the driver refuses.
  virtual bool SetControl(int id, int value) = 0;
  virtual std::vector<AudioInputOption> AudioInputs() const = 0;

  // Must return within a few seconds, whatever the device does.
  virtual OpenResult Open(const OpenRequest& request) = 0;
  // Waits at most about timeoutMs for the next frame.
  virtual ReadStatus Read(int timeoutMs, DeviceFrame& out) = 0;
  virtual void Close() = 0;
};

}  // namespace video::engine::capture
