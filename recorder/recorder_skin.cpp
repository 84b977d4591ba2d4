/*
 * Reads a style sheet from disk and accepts it only as valid UTF-8 text without null bytes; a
 * refused file leaves the sheet empty, which Apply takes as nothing to do.
 */
#include "recorder/recorder_skin.h"

#include <QFile>
#include <QStringDecoder>
#include <QWidget>

namespace recorder {

namespace {
constexpr qint64 kMaxSkinBytes = 1 << 20;  // a style sheet is a few kB
}

bool RecorderSkin::Load(const QString& fileName) {
  styleSheet_.clear();
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSkinBytes) return false;
  // The limit is repeated because size() does not tell how much a pipe or device will deliver.
  const QByteArray bytes = file.read(kMaxSkinBytes);
  if (bytes.contains('\0')) return false;
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return false;
  styleSheet_ = text.trimmed();
  return Loaded();
}

void RecorderSkin::Apply(QWidget& window) const {
  if (Loaded()) window.setStyleSheet(styleSheet_);
}

}  // namespace recorder
