/*
 * Reads a style sheet from the first usable of two folders and keeps it for ApplyTo, so Load has
 * to run first.
 */
#include "editor/shell/skin_engine.h"

#include <QDir>
#include <QFile>
#include <QWidget>

namespace editor {

namespace {
// A skin is a small text file; anything larger is not one.
constexpr qint64 kMaxSkinBytes = 1 << 20;
}  // namespace

SkinEngine::SkinEngine(QString programFolder) : programFolder_(std::move(programFolder)) {}

bool SkinEngine::Load(const QString& fileName) {
  const QStringList candidates{QDir::current().filePath(fileName), QDir(programFolder_).filePath(fileName)};
  for (const QString& path : candidates) {
    QFile file(path);
    // An oversized file is passed over like a missing one, and the next folder is still tried.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSkinBytes) continue;
    styleSheet_ = QString::fromUtf8(file.readAll());
    return true;
  }
  return false;
}

void SkinEngine::ApplyTo(QWidget& window) const {
  if (!styleSheet_.isEmpty()) window.setStyleSheet(styleSheet_);
}

}  // namespace editor
