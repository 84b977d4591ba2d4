#include "headless/source_catalog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "platform/url_redaction.h"

#include "capture/stream_device.h"
#include "capture/test_pattern_device.h"
#include "capture/v4l2_device.h"

namespace headless {

using video::engine::capture::StreamDevice;
using video::engine::capture::TestPatternDevice;
using video::engine::capture::V4l2Device;

namespace {

struct Camera {
  QString path;
  QString card;
};

std::vector<Camera> Cameras() {
  QDir dev("/dev");
  // Qt lists device nodes under QDir::System; with Files alone they would be left out.
  QStringList nodes = dev.entryList({"video*"}, QDir::System | QDir::Files, QDir::Name);
  std::sort(nodes.begin(), nodes.end(), [](const QString& a, const QString& b) {
    // Compares the number after "video", so that video10 comes after video2 and not before it.
    return a.mid(5).toInt() < b.mid(5).toInt();
  });
  std::vector<Camera> cameras;
  for (const QString& node : nodes) {
    Camera camera{dev.filePath(node), {}};
    if (V4l2Device::IsCaptureNode(camera.path, &camera.card)) cameras.push_back(camera);
  }
  return cameras;
}

}  // namespace

// When nothing matches, error is set and the returned source has no device.
Source ResolveSource(const QString& spec, const std::atomic<bool>& stop, QString* error) {
  Source source;
  const QString text = spec.trimmed();
  if (text.compare("test", Qt::CaseInsensitive) == 0 ||
      text.compare("test-pattern", Qt::CaseInsensitive) == 0) {
    source.device = std::make_unique<TestPatternDevice>();
    return source;
  }
  const int scheme = text.indexOf("://");
  if (scheme > 0) {
    const bool file = text.left(scheme).compare("file", Qt::CaseInsensitive) == 0;
    source.kind = file ? SourceKind::File : SourceKind::Live;
    source.device = std::make_unique<StreamDevice>(text, stop);
    return source;
  }
  if (text.startsWith("/dev/")) {
    // A camera that is not plugged in yet is waited for like one that drops.
    QString card;
    if (!V4l2Device::IsCaptureNode(text, &card)) card = text;
    source.device = std::make_unique<V4l2Device>(text, card);
    return source;
  }
  if (QFileInfo(text).isFile()) {
    source.kind = SourceKind::File;
    source.device = std::make_unique<StreamDevice>(text, stop);
    return source;
  }
  for (const Camera& camera : Cameras()) {
    // The whole name must match, apart from case. Of two cameras with the same name, the lower
    // node number wins.
    if (camera.card.compare(text, Qt::CaseInsensitive) == 0) {
      source.device = std::make_unique<V4l2Device>(camera.path, camera.card);
      return source;
    }
  }
  *error = QString("no source \"%1\": give a camera, \"test\", a URL or a file (see --list-sources)")
               .arg(text);
  return source;
}

namespace {

// FFmpeg's own lines may quote the URL it opens: they are printed as the
// default callback would, less any password.
void RedactingLog(void* context, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level()) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::fputs(platform::RedactUrlPasswords(std::string(line)).c_str(), stderr);
}

}  // namespace

void QuietMediaLibraryLog() {
  av_log_set_level(AV_LOG_FATAL);
  av_log_set_callback(&RedactingLog);
}

QStringList ListSources() {
  QStringList lines;
  for (const Camera& camera : Cameras()) {
    lines << QString("%1\t%2").arg(camera.path, camera.card);
    // What --control can set, as the driver names it.
    V4l2Device device(camera.path, camera.card);
    for (const auto& control : device.Controls())
      lines << QString("\t  control \"%1\": %2 .. %3, now %4")
                   .arg(control.name)
                   .arg(control.minimum)
                   .arg(control.maximum)
                   .arg(control.value);
  }
  lines << QString("test\t%1").arg(TestPatternDevice::kName);
  return lines;
}

}  // namespace headless
