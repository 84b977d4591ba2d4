#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace platform {

QString ProgramFolder() {
  // QCoreApplication::applicationDirPath resolves /proc/self/exe, so a link
  // in bin/ still finds the files beside the real program.
  QString dir = QCoreApplication::applicationDirPath();
  return QFileInfo(dir).canonicalFilePath().isEmpty() ? dir : QFileInfo(dir).canonicalFilePath();
}

}  // namespace platform
