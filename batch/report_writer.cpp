#include "batch/report_writer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>
#include <cmath>
#include <cstdio>

#include "batch/html_report.h"

namespace batch {

namespace {

// Fixed three decimals, so 1.5 becomes "1.500"; Rounded gives the JSON numbers the same
// millisecond precision.
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// RFC 4180: quote a field that holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled: a"b comes out as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

const char* StatusName(FileResult::Status status) {
  switch (status) {
    case FileResult::Status::Ok: return "ok";
    case FileResult::Status::Truncated: return "truncated";
    case FileResult::Status::Failed: return "failed";
  }
  return "failed";
}

}  // namespace

// Compares only the lower-cased end of the path, so "RUN.HTM" gives Html. On false, *format is
// left as it was.
bool ReportFormatFor(const std::string& path, ReportFormat* format) {
  const QString lower = QString::fromStdString(path).toLower();
  if (lower.endsWith(".csv")) {
    *format = ReportFormat::Csv;
    return true;
  }
  if (lower.endsWith(".json")) {
    *format = ReportFormat::Json;
    return true;
  }
  if (lower.endsWith(".html") || lower.endsWith(".htm")) {
    *format = ReportFormat::Html;
    return true;
  }
  return false;
}

std::string CsvReport(const std::vector<FileResult>& results) {
  std::string text = "file,start_frame,end_frame,start_time,end_time,peak_delta,clip,clip_first_frame,clip_end_frame\r\n";
  for (const FileResult& result : results) {
    for (const ReportEvent& event : result.events) {
      const ClipRecord& r = event.record;
      const std::string fields[] = {CsvField(event.file), std::to_string(r.startFrame), std::to_string(r.endFrame),
                                    Seconds(r.startTime),  Seconds(r.endTime),          std::to_string(r.peakDelta),
                                    CsvField(event.clipName), std::to_string(r.firstFrame), std::to_string(r.clipEnd)};
      for (std::size_t f = 0; f < std::size(fields); ++f) {
        if (f > 0) text.push_back(',');
        text.append(fields[f]);
      }
      text.append("\r\n");
    }
  }
  return text;
}

std::string JsonReport(const std::vector<FileResult>& results) {
  QJsonArray files;
  QJsonArray events;
  for (const FileResult& result : results) {
    QJsonObject file{{"file", QString::fromStdString(result.file)},
                     {"status", StatusName(result.status)},
                     {"frames", static_cast<qint64>(result.frames)},
                     {"fps", result.fps},
                     {"clips", static_cast<qint64>(result.events.size())}};
    if (!result.message.empty()) file.insert("message", QString::fromStdString(result.message));
    files.append(file);
    for (const ReportEvent& event : result.events) {
      const ClipRecord& r = event.record;
      events.append(QJsonObject{{"file", QString::fromStdString(event.file)},
                                {"start_frame", static_cast<qint64>(r.startFrame)},
                                {"end_frame", static_cast<qint64>(r.endFrame)},
                                {"start_time", std::round(r.startTime * 1000.0) / 1000.0},
                                {"end_time", std::round(r.endTime * 1000.0) / 1000.0},
                                {"peak_delta", r.peakDelta},
                                {"clip", QString::fromStdString(event.clipName)},
                                {"clip_first_frame", static_cast<qint64>(r.firstFrame)},
                                {"clip_end_frame", static_cast<qint64>(r.clipEnd)}});
    }
  }
  return QJsonDocument(QJsonObject{{"files", files}, {"events", events}}).toJson().toStdString();
}

bool WriteReport(const std::string& path, const std::vector<FileResult>& results, std::string* error) {
  ReportFormat format = ReportFormat::Csv;
  if (!ReportFormatFor(path, &format)) {
    *error = "the report must end in .csv, .json or .html: " + path;
    return false;
  }
  const std::string text = format == ReportFormat::Csv    ? CsvReport(results)
                           : format == ReportFormat::Json ? JsonReport(results)
                                                          : HtmlReport(results, path);
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    *error = "cannot write the report " + path + ": " + file.errorString().toStdString();
    return false;
  }
  file.write(text.data(), static_cast<qint64>(text.size()));
  if (!file.commit()) {
    *error = "cannot write the report " + path + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace batch
