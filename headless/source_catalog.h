#pragma once
// Turns the --source text into a capture source, and lists what there is.

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

#include "capture/capture_device.h"

namespace headless {

enum class SourceKind {
  Live,  // a camera, the test pattern or a network stream: reopened when it drops
  File,  // a video file: recorded once, as fast as it can be read
};

struct Source {
  std::unique_ptr<video::engine::capture::CaptureDevice> device;  // null: nothing by that name
  SourceKind kind = SourceKind::Live;
};

// "test", "/dev/videoN", a V4L2 card name, a URL with a scheme, or a file.
// `stop` cuts off a stream's blocking reads; it must outlive the source.
Source ResolveSource(const QString& spec, const std::atomic<bool>& stop, QString* error);

// Months of a flaky camera would fill the log with FFmpeg's notes on each
// damaged picture; the recorder reports what matters itself, so FFmpeg says
// only what is fatal, and never a password in a URL. Process-wide: for the
// program's main.
void QuietMediaLibraryLog();

// One line per source: what to give as --source, then its name; under a
// camera, one line per setting --control can change.
QStringList ListSources();

}  // namespace headless
