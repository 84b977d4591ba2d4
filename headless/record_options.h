#pragma once
// The recorder's options, from the command line and an optional
// configuration file (INI, read by the suite's one reader,
// platform/ini_file.h: values as written, names in any case). A value given
// on the command line wins over the file's.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include <optional>

#include "headless/serve_options.h"
#include "capture/capture_settings.h"
#include "media/container.h"

namespace motion {
struct DetectorSettings;
}

namespace headless {

enum class RecordMode { Continuous, MotionOnly };

// What becomes of the source's pictures: encoded again with `compression`,
// or its packets kept as they came (--codec copy).
enum class VideoRoute {
  Encode,
  Copy,
  // The default: a live source that offers packets (a network stream, a
  // camera that sends MJPEG or H.264) at the size asked for is copied; a
  // file, the test pattern and a camera of raw pictures are encoded.
  CopyWhereOffered,
};

struct RecordOptions {
  // "test" (the built-in pattern), a V4L2 node ("/dev/video0") or card name,
  // a stream URL ("rtsp://...", "http://...", "udp://...") or a video file.
  QString source;
  QString outputFolder = ".";
  // strftime fields of the file's start time (local); the container's
  // extension (".avi", ".mkv", ".mp4") is added. May
  // name sub-folders ("%Y-%m-%d/%H-%M-%S").
  QString namePattern = "%Y-%m-%d_%H-%M-%S";
  double segmentMinutes = 60.0;
  std::int64_t maxDiskBytes = 0;  // this recorder's files together; 0: no limit
  double keepDays = 0.0;          // 0: no age limit
  RecordMode mode = RecordMode::Continuous;
  double beforeSeconds = 5.0;
  double afterSeconds = 5.0;
  // How --motion-only watches the picture: the scene detector's sensitivity,
  // smallest object, watched regions and mask. Set by ParseRecordOptions;
  // null means the detector's defaults over the whole picture.
  std::shared_ptr<const motion::DetectorSettings> motionWatch;
  video::engine::capture::VideoFormat format;  // empty fields: the source's own
  video::engine::capture::Compression compression;
  // A source that has no packets to give (the test pattern, a camera of raw
  // pictures) is encoded whatever this says.
  VideoRoute route = VideoRoute::CopyWhereOffered;
  // --container; none: AVI when encoding, and when copying AVI for codecs
  // whose pictures are never reordered (MJPEG), MKV for the others.
  std::optional<video::media::Container> container;
  // Camera settings, "name=value", applied at every opening of the camera.
  QStringList cameraControls;
  QString configFile;  // where options were read from, if anywhere
  // Whose recordings these are: keeps this recorder's list of files apart
  // from another's in the same folder. --name, else the configuration
  // file's name, else taken from the source (without any password).
  QString recorderName;
  // With --motion-only: programs run as an event starts and as it ends
  // (command lines, run without a shell; empty: none), each stopped after
  // hookSeconds.
  // Record the camera's sound beside its pictures (its sound card input, or
  // the test pattern's tone); a stream's own sound is always kept.
  bool withAudio = false;
  // Also says each time the open file on disk is brought up to date.
  bool verbose = false;
  video::engine::capture::AudioSettings audio;
  QString onEventStart;
  QString onEventEnd;
  double hookSeconds = 30.0;
  // The web face and the MQTT notices; off unless asked for.
  ServeOptions serve;
  MqttOptions mqtt;
};

struct ParsedOptions {
  enum class Action { Record, ListSources, Help, Version, Error };
  Action action = Action::Error;
  RecordOptions options;
  QString message;  // the help text, or what is wrong
};

// `arguments` without the program name.
ParsedOptions ParseRecordOptions(const QStringList& arguments);

// "500M", "20G", "1T", "123456" (bytes; K, M, G, T are powers of 1024).
// -1 when it is not such a size.
std::int64_t ParseByteSize(const QString& text);

}  // namespace headless
