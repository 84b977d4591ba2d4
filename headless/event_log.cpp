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

// ISO 8601 with the offset from UTC, which a plain local time leaves out.
QString WallClock(const QDateTime& t) {
  const QDateTime local = t.toLocalTime();
  return QDateTime(local.date(), local.time(), Qt::OffsetFromUTC, local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// The fields of one CSV line, as Field writes them.
QStringList SplitFields(const QString& line) {
  QStringList fields;
  QString field;
  bool quoted = false;
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      if (c != '"') field += c;
      else if (i + 1 < line.size() && line[i + 1] == '"') field += '"', ++i;
      else quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields << field;
      field.clear();
    } else {
      field += c;
    }
  }
  fields << field;
  return fields;
}

QDateTime ReadTime(const QStringList& fields, int plain, int withOffset) {
  if (withOffset < fields.size()) {
    const QDateTime t = QDateTime::fromString(fields[withOffset], Qt::ISODateWithMs);
    if (t.isValid()) return t;
  }
  return QDateTime::fromString(fields[plain], "yyyy-MM-dd HH:mm:ss.zzz");
}

constexpr char kHeader[] = "kind,start,end,seconds,file,frames,detail";
constexpr char kWallClockColumns[] = ",start_wallclock,end_wallclock,time_source";

}  // namespace

bool EventLog::Append(const EventRow& row) {
  // O_NOFOLLOW: a link put in the log's place never leads the rows out of
  // the folder. Read too: the header says which columns an older log has.
  const int fd = ::open(QFile::encodeName(QDir(folder_).filePath(kFileName)).constData(),
                        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  QFile file;
  if (fd < 0 || !file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  const bool fresh = file.size() == 0;
  // A log an older version began keeps its columns.
  bool wallClock = true;
  if (!fresh) {
    char head[160] = {};
    const ssize_t got = ::pread(fd, head, sizeof head - 1, 0);
    wallClock = got > 0 && QByteArray(head, static_cast<int>(got)).split('\n').front().contains("time_source");
  }
  QString text;
  if (fresh) text += QString(kHeader) + kWallClockColumns + "\n";
  QStringList fields{Field(row.kind), Time(row.start), Time(row.end),
                     QString::number(row.start.msecsTo(row.end) / 1000.0, 'f', 2),
                     Field(row.file), row.frames >= 0 ? QString::number(row.frames) : QString(),
                     Field(row.detail)};
  if (wallClock) fields << WallClock(row.start) << WallClock(row.end) << Field(row.timeSource);
  text += fields.join(',') + '\n';
  const QByteArray bytes = text.toUtf8();
  return file.write(bytes) == bytes.size() && file.flush();
}

std::vector<EventRow> EventLog::ReadLast(std::size_t maxRows) const {
  constexpr qint64 kMaxBytes = 4 << 20;
  const int fd = ::open(QFile::encodeName(QDir(folder_).filePath(kFileName)).constData(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  QFile file;
  if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  const qint64 size = file.size();
  const bool fromStart = size <= kMaxBytes;
  if (!fromStart && !file.seek(size - kMaxBytes)) return {};
  QList<QByteArray> lines = file.read(kMaxBytes).split('\n');
  // The header, or a line cut by where the reading began.
  if (!lines.isEmpty()) lines.removeFirst();
  std::vector<EventRow> rows;
  for (const QByteArray& bytes : lines) {
    const QStringList f = SplitFields(QString::fromUtf8(bytes));
    if (f.size() < 7) continue;
    EventRow row;
    row.kind = f[0];
    row.start = ReadTime(f, 1, 7);
    row.end = ReadTime(f, 2, 8);
    row.file = f[4];
    bool ok = false;
    row.frames = f[5].toLongLong(&ok);
    if (!ok) row.frames = -1;
    row.detail = f[6];
    if (f.size() > 9) row.timeSource = f[9];
    if (!row.start.isValid() || !row.end.isValid()) continue;
    rows.push_back(std::move(row));
  }
  if (rows.size() > maxRows) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(maxRows));
  return rows;
}

}  // namespace headless
