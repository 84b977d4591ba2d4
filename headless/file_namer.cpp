/*
 * Expands the pattern with strftime, refuses a result that is absolute or climbs out of the
 * folder, then tries numbered variants until one is free.
 */
#include "headless/file_namer.h"

#include <QDir>
#include <QFileInfo>
#include <ctime>

namespace headless {

FileNamer::FileNamer(QString folder, QString pattern)
    : folder_(std::move(folder)), pattern_(std::move(pattern)) {}

QString FileNamer::NameFor(const QDateTime& start, const QSet<QString>& taken) const {
  const std::time_t seconds = static_cast<std::time_t>(start.toSecsSinceEpoch());
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[512] = {};
  const QByteArray pattern = pattern_.toUtf8();
  // Zero means an empty result or one that does not fit in 512 bytes; the buffer must not be used
  // then.
  if (std::strftime(text, sizeof text, pattern.constData(), &local) == 0) return {};
  const QString stem = QDir::cleanPath(QString::fromUtf8(text));
  // cleanPath has already folded inner dots, a/../../b to ../b, so looking at the start is enough.
  if (stem.isEmpty() || stem.startsWith('/') || stem == "." || stem.startsWith("../")) return {};
  const QDir folder(folder_);
  const QString parent = QFileInfo(stem).path();
  if (parent != "." && !folder.mkpath(parent)) return {};
  for (int n = 1; n < 10000; ++n) {
    const QString name = n == 1 ? stem + ".avi" : QString("%1_%2.avi").arg(stem).arg(n);
    if (!taken.contains(name) && !QFileInfo::exists(folder.filePath(name))) return name;
  }
  return {};
}

}  // namespace headless
