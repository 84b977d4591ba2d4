#include "capture/system_catalog.h"

#include <QDir>

#include "capture/test_pattern_device.h"
#include "capture/v4l2_device.h"

namespace video::engine::capture {

std::vector<std::unique_ptr<CaptureDevice>> SystemCatalog::Enumerate() {
  std::vector<std::unique_ptr<CaptureDevice>> devices;
  QDir dev("/dev");
  QStringList nodes = dev.entryList({"video*"}, QDir::System | QDir::Files, QDir::Name);
  // video10 after video9.
  std::sort(nodes.begin(), nodes.end(), [](const QString& a, const QString& b) {
    return a.mid(5).toInt() < b.mid(5).toInt();
  });
  QStringList names;
  for (const QString& node : nodes) {
    const QString path = dev.filePath(node);
    QString card;
    if (!V4l2Device::IsCaptureNode(path, &card)) continue;
    // Two cameras of one model: tell them apart by their node.
    if (names.contains(card)) card += " (" + path + ")";
    names << card;
    devices.push_back(std::make_unique<V4l2Device>(path, card));
  }
  devices.push_back(std::make_unique<TestPatternDevice>());
  return devices;
}

}  // namespace video::engine::capture
