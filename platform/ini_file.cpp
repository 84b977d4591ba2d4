#include "platform/ini_file.h"

#include <QFile>
#include <QStringView>

namespace platform {

namespace {

// The reader keeps 254 characters of a value, like a fixed 255-byte buffer
// with its terminator.
constexpr qsizetype kMaxValueChars = 254;

QString Unquoted(const QString& value) {
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == u'"' || first == u'\'') && value.back() == first) return value.mid(1, value.size() - 2);
  }
  return value;
}

}  // namespace

QString ReadIniValue(const QString& filePath, const QString& section, const QString& key,
                     const QString& defaultText) {
  const QString wantedSection = section.trimmed();
  const QString wantedKey = key.trimmed();
  if (wantedKey.isEmpty()) return defaultText;

  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) return defaultText;

  bool inSection = false;
  bool firstLine = true;
  while (!file.atEnd()) {
    QByteArray raw = file.readLine();
    if (firstLine && raw.startsWith("\xEF\xBB\xBF")) raw.remove(0, 3);
    firstLine = false;
    // trimmed() also drops the '\r' of files written with CRLF line ends.
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.front() == u';' || line.front() == u'#') continue;

    if (line.front() == u'[') {
      const qsizetype close = line.indexOf(u']');
      const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
      inSection = name.compare(wantedSection, Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inSection) continue;

    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0) continue;
    if (line.left(equals).trimmed().compare(wantedKey, Qt::CaseInsensitive) != 0) continue;

    const QString value = Unquoted(line.mid(equals + 1).trimmed()).left(kMaxValueChars);
    return value.isEmpty() ? defaultText : value;
  }
  return defaultText;
}

}  // namespace platform
