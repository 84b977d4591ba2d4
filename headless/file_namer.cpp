#include "headless/file_namer.h"

#include <QDir>
#include <ctime>

#include "headless/output_folder.h"

namespace headless {

QString FileNamer::NameFor(const QDateTime& start, int n, const QString& extension) const {
  const std::time_t seconds = static_cast<std::time_t>(start.toSecsSinceEpoch());
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[512] = {};
  const QByteArray pattern = pattern_.toUtf8();
  if (std::strftime(text, sizeof text, pattern.constData(), &local) == 0) return {};
  const QString stem = QDir::cleanPath(QString::fromUtf8(text));
  if (!IsPlainRelativeName(stem)) return {};
  // Two digits, so that the names of one second sort in their order.
  return n <= 1 ? stem + '.' + extension : QString("%1_%2.%3").arg(stem).arg(n, 2, 10, QChar('0')).arg(extension);
}

}  // namespace headless
