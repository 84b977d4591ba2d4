#pragma once
// Plain values that describe what a capture device offers and what the user
// chose in the driver dialogs. No FFmpeg types, so dialogs and tests use them
// freely.

#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

namespace video::engine::capture {

// One pixel format of a device with the frame sizes and rates it allows.
struct FormatOption {
  QString pixelFormat;            // FFmpeg's name: "yuyv422", "mjpeg", "yuv420p"
  QString description;            // as the driver names it
  std::vector<QSize> sizes;       // in pixels
  std::vector<int> framesPerSecond;
};

// What the device is asked for and, after opening, what it really delivers.
struct VideoFormat {
  QString pixelFormat;
  int width = 0;
  int height = 0;
  int framesPerSecond = 0;
  bool operator==(const VideoFormat&) const = default;
};

enum class ControlKind { Integer, Boolean, Menu, Button };

// A device control as the driver reports it.
struct ControlInfo {
  int id = 0;
  QString name;
  ControlKind kind = ControlKind::Integer;
  int minimum = 0;
  int maximum = 0;
  int step = 1;
  int defaultValue = 0;
  int value = 0;
  bool inactive = false;  // shown greyed: the driver ignores it just now
  QStringList menuItems;  // Menu: item i has the value minimum + i
};

// An audio input the device can record with.
struct AudioInputOption {
  QString id;     // what the device opens: "default", "hw:1", "tone"
  QString label;  // shown to the user
};

// The entry of the Audio dialog's input list that records no sound.
inline const QString kNoAudioInputId = QStringLiteral("-");
inline const QString kNoAudioInputLabel = QStringLiteral("No audio");

struct AudioSettings {
  QString inputId;  // empty: the device's first input
  int sampleRate = 44100;
  int channels = 2;
  bool operator==(const AudioSettings&) const = default;
};

enum class VideoCodec { Mjpeg, Mpeg4, H264, Ffv1, UtVideo };

struct Compression {
  VideoCodec codec = VideoCodec::Mjpeg;
  // MJPEG and MPEG-4: the quantiser scale (2 best .. 31); H.264: the
  // constant rate factor (0 .. 51); unused by the lossless codecs.
  int quality = 3;
  bool operator==(const Compression&) const = default;
};

}  // namespace video::engine::capture
