#include "platform/ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace platform {

namespace {

// The reader keeps 254 characters of a value, like a fixed 255-byte buffer
// with its terminator.
constexpr qsizetype kMaxValueChars = 254;
// Initialisation files are small; a larger file is read only this far.
constexpr qint64 kMaxFileBytes = 16 << 20;

// UTF-8 (a byte order mark is dropped); a file that is not valid UTF-8 was
// written in a single-byte code page and is read as Latin-1.
QString Decode(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  if (utf8.hasError()) return QString::fromLatin1(bytes);
  return text;
}

QString Unquoted(const QString& value) {
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == u'"' || first == u'\'') && value.back() == first) return value.mid(1, value.size() - 2);
  }
  return value;
}

}  // namespace

IniDocument ReadIniDocument(const QString& filePath) {
  IniDocument document;
  // Only a regular file (or a link to one): opening a FIFO or a device
  // would wait for a writer, or read without end.
  if (!QFileInfo(filePath).isFile()) return document;
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) return document;
  document.read = true;

  const QString text = Decode(file.read(kMaxFileBytes));
  QString section;
  int number = 0;
  for (QStringView rawLine : QStringTokenizer(text, u'\n')) {
    ++number;
    // trimmed() also drops the '\r' of files written with CRLF line ends.
    const QString line = rawLine.trimmed().toString();
    if (line.isEmpty() || line.front() == u';' || line.front() == u'#') continue;
    if (line.front() == u'[') {
      const qsizetype close = line.indexOf(u']');
      section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0) {
      document.badLines.push_back(number);
      continue;
    }
    document.entries.push_back({section, line.left(equals).trimmed(), Unquoted(line.mid(equals + 1).trimmed()), number});
  }
  return document;
}

QString ReadIniValue(const QString& filePath, const QString& section, const QString& key,
                     const QString& defaultText) {
  const QString wantedKey = key.trimmed();
  if (wantedKey.isEmpty()) return defaultText;
  for (const IniEntry& entry : ReadIniDocument(filePath).entries) {
    if (entry.section.compare(section.trimmed(), Qt::CaseInsensitive) != 0) continue;
    if (entry.key.compare(wantedKey, Qt::CaseInsensitive) != 0) continue;
    const QString value = entry.value.left(kMaxValueChars);
    return value.isEmpty() ? defaultText : value;
  }
  return defaultText;
}

}  // namespace platform
