#include "capture/recording_name.h"

#include <QDir>
#include <QFileInfo>

namespace video::engine::capture {
namespace {

bool HoldsNothing(const QString& fileName) {
  const QFileInfo info(fileName);
  // A link is judged by what it points to; a dangling one is taken as free
  // only if nothing is there at all.
  if (!info.exists() && !info.isSymLink()) return true;
  if (!info.exists()) return false;
  return !info.isFile() || info.size() == 0;
}

}  // namespace

QString RecordingFileName(const QString& wanted) {
  if (HoldsNothing(wanted)) return wanted;
  const QFileInfo info(wanted);
  const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
  const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
  for (int n = 2;; ++n) {
    const QString candidate = info.dir().filePath(QString("%1-%2%3").arg(stem).arg(n).arg(suffix));
    if (HoldsNothing(candidate)) return QDir::cleanPath(candidate);
  }
}

}  // namespace video::engine::capture
