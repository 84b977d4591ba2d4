#include "batch/reports/recording_start.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

#include "media/av_owned.h"
#include "batch/common/regular_file.h"

namespace batch {

namespace {

struct Field {
  char letter;
  int digits;  // 0: any number of digits
};
constexpr Field kFields[] = {{'Y', 4}, {'y', 2}, {'m', 2}, {'d', 2}, {'H', 2},
                             {'M', 2}, {'S', 2}, {'j', 3}, {'s', 0}};

const Field* FieldFor(QChar letter) {
  for (const Field& field : kFields)
    if (letter == QLatin1Char(field.letter)) return &field;
  return nullptr;
}

}  // namespace

const char* StartSourceName(StartSource source) {
  switch (source) {
    case StartSource::Container: return "container";
    case StartSource::FileName: return "file_name";
    case StartSource::FileTime: return "file_time";
    case StartSource::Clock: return "clock";
    case StartSource::Unknown: break;
  }
  return "";
}

StartSource StartSourceFromName(const std::string& name) {
  for (StartSource source : {StartSource::Container, StartSource::FileName, StartSource::FileTime, StartSource::Clock})
    if (name == StartSourceName(source)) return source;
  return StartSource::Unknown;
}

QDateTime RecordingStart::At(double seconds) const {
  if (!Known() || !std::isfinite(seconds)) return {};
  return QDateTime::fromMSecsSinceEpoch(epochMs + std::llround(seconds * 1000.0));
}

bool CheckNameTimePattern(const QString& pattern, std::string* error) {
  bool any = false;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != QLatin1Char('%')) continue;
    if (i + 1 >= pattern.size()) {
      *error = "--name-time: the pattern ends in a lone %";
      return false;
    }
    const QChar letter = pattern[++i];
    if (letter == QLatin1Char('%')) continue;
    if (!FieldFor(letter)) {
      *error = "--name-time: %" + QString(letter).toStdString() +
               " is not a field it reads (it reads %Y %y %m %d %H %M %S %j %s)";
      return false;
    }
    any = true;
  }
  if (!any) {
    *error = "--name-time: the pattern \"" + pattern.toStdString() + "\" has no date or time field";
    return false;
  }
  return true;
}

bool TimeFromName(const QString& fileName, const QString& pattern, QDateTime* time) {
  QString expression;
  std::vector<char> order;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size()) {
      const QChar letter = pattern[++i];
      if (const Field* field = FieldFor(letter)) {
        expression += field->digits > 0 ? "(\\d{" + QString::number(field->digits) + "})" : QString("(\\d+)");
        order.push_back(field->letter);
        continue;
      }
    }
    expression += QRegularExpression::escape(QString(pattern[i]));
  }
  if (order.empty()) return false;
  // Not inside a longer run of digits: "x12024-..." is no year 2024.
  const QRegularExpression regex("(?<!\\d)" + expression + "(?!\\d)");
  const QRegularExpressionMatch match = regex.match(fileName);
  if (!match.hasMatch()) return false;
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, dayOfYear = 0;
  for (std::size_t n = 0; n < order.size(); ++n) {
    const QString text = match.captured(static_cast<int>(n + 1));
    const qlonglong value = text.toLongLong();
    switch (order[n]) {
      case 'Y': year = static_cast<int>(value); break;
      case 'y': year = 2000 + static_cast<int>(value); break;
      case 'm': month = static_cast<int>(value); break;
      case 'd': day = static_cast<int>(value); break;
      case 'H': hour = static_cast<int>(value); break;
      case 'M': minute = static_cast<int>(value); break;
      case 'S': second = static_cast<int>(value); break;
      case 'j': dayOfYear = static_cast<int>(value); break;
      case 's':
        if (text.size() > 12) return false;
        *time = QDateTime::fromSecsSinceEpoch(value);
        return true;
    }
  }
  QDate date(year, month, day);
  if (dayOfYear > 0) date = QDate(year, 1, 1).addDays(dayOfYear - 1);
  const QTime clock(hour, minute, second);
  if (!date.isValid() || !clock.isValid() || (dayOfYear > 0 && date.year() != year)) return false;
  // As the recorder names its files: in local time.
  *time = QDateTime(date, clock, Qt::LocalTime);
  return time->isValid();
}

QDateTime TimeFromContainerTag(const std::string& tag) {
  const QString text = QString::fromStdString(tag).trimmed();
  if (text.isEmpty()) return {};
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) return {};
  // Muxers write UTC; a tag without a zone is read so.
  if (time.timeSpec() == Qt::LocalTime) time.setTimeZone(QTimeZone::utc());
  // A zeroed tag (1904 in MP4, 1970) is a muxer's "unknown".
  if (time.date().year() < 1990) return {};
  return time;
}

RecordingStart FindRecordingStart(const std::string& path, const QString& namePattern, double durationSeconds) {
  RecordingStart start;
  // A named pipe or a device would block the open, and has no file time.
  if (!NotARegularFile(path).empty()) return start;
  {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) >= 0) {
      video::media::AvInputPtr input(raw);
      if (const AVDictionaryEntry* tag = av_dict_get(input->metadata, "creation_time", nullptr, 0)) {
        const QDateTime time = TimeFromContainerTag(tag->value);
        if (time.isValid()) return {StartSource::Container, time.toMSecsSinceEpoch()};
      }
    }
  }
  const QFileInfo info(QString::fromStdString(path));
  QDateTime named;
  if (TimeFromName(info.fileName(), namePattern.isEmpty() ? QString(kDefaultNameTimePattern) : namePattern, &named))
    return {StartSource::FileName, named.toMSecsSinceEpoch()};
  const QDateTime modified = info.lastModified();
  if (modified.isValid()) {
    const double seconds = std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 0.0;
    return {StartSource::FileTime, modified.toMSecsSinceEpoch() - std::llround(seconds * 1000.0)};
  }
  return start;
}

std::string WallClockText(const QDateTime& time) {
  if (!time.isValid()) return {};
  // With the offset from UTC, which a plain local time leaves out.
  const QDateTime local = time.toLocalTime();
  return QDateTime(local.date(), local.time(), Qt::OffsetFromUTC, local.offsetFromUtc())
      .toString(Qt::ISODateWithMs)
      .toStdString();
}

}  // namespace batch
