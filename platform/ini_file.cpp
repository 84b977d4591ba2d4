#include "platform/ini_file.h"

namespace platform {

QString ReadIniValue(const QString&, const QString&, const QString&, const QString& defaultText) {
  return defaultText;
}

}  // namespace platform
