#include "headless/event_log.h"

#include <QDir>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "platform/url_redaction.h"

namespace headless {
namespace {

QString Field(const QString& shown) {
  const QString text = platform::RedactUrlPasswords(shown);
  if (!text.contains(',') && !text.contains('"') && !text.contains('\n')) return text;
  return '"' + QString(text).replace('"', "\"\"") + '"';
}

QString Time(const QDateTime& t) { return t.toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz"); }

}  // namespace

bool EventLog::Append(const EventRow& row) {
  // O_NOFOLLOW: a link put in the log's place never leads the rows out of
  // the folder.
  const int fd = ::open(QFile::encodeName(QDir(folder_).filePath(kFileName)).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  QFile file;
  if (fd < 0 || !file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  const bool fresh = file.size() == 0;
  QString text;
  if (fresh) text += "kind,start,end,seconds,file,frames,detail\n";
  text += QStringList{Field(row.kind), Time(row.start), Time(row.end),
                      QString::number(row.start.msecsTo(row.end) / 1000.0, 'f', 2),
                      Field(row.file), row.frames >= 0 ? QString::number(row.frames) : QString(),
                      Field(row.detail)}
              .join(',') +
          '\n';
  const QByteArray bytes = text.toUtf8();
  return file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace headless
