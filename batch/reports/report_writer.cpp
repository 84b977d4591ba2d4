#include "batch/reports/report_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "batch/reports/html_report.h"

namespace batch {

namespace {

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
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

double Rounded(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

}  // namespace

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
  std::string text =
      "file,start_frame,end_frame,start_time,end_time,peak_delta,clip,clip_first_frame,clip_end_frame,"
      "clip_error,file_status,file_message,start_wallclock,end_wallclock,time_source\r\n";
  auto row = [&text](std::initializer_list<std::string> fields) {
    bool first = true;
    for (const std::string& field : fields) {
      if (!first) text.push_back(',');
      text.append(field);
      first = false;
    }
    text.append("\r\n");
  };
  for (const FileResult& result : results) {
    const std::string status = OutcomeName(result.status);
    const std::string message = CsvField(result.message);
    const std::string source = StartSourceName(result.start.source);
    if (result.events.empty())
      row({CsvField(result.file), "", "", "", "", "", "", "", "", "", status, message, "", "", source});
    for (const ReportEvent& event : result.events) {
      const ClipRecord& r = event.record;
      row({CsvField(event.file), std::to_string(r.startFrame), std::to_string(r.endFrame), Seconds(r.startTime),
           Seconds(r.endTime), std::to_string(r.peakDelta), CsvField(event.clipName), std::to_string(r.firstFrame),
           std::to_string(r.clipEnd), CsvField(event.clipError), status, message,
           WallClockText(result.start.At(r.startTime)), WallClockText(result.start.At(r.endTime)), source});
    }
  }
  return text;
}

std::string JsonReport(const std::vector<FileResult>& results) {
  QJsonArray files;
  QJsonArray events;
  for (const FileResult& result : results) {
    QJsonObject file{{"file", QString::fromStdString(result.file)},
                     {"status", OutcomeName(result.status)},
                     {"frames", static_cast<qint64>(result.frames)},
                     {"fps", result.fps},
                     {"seconds_read", Rounded(result.secondsRead)},
                     {"damaged_frames", static_cast<qint64>(result.damagedFrames)},
                     {"clips", static_cast<qint64>(result.events.size())}};
    if (result.framesExpected > 0) file.insert("frames_expected", static_cast<qint64>(result.framesExpected));
    if (result.secondsExpected > 0) file.insert("seconds_expected", Rounded(result.secondsExpected));
    if (!result.message.empty()) file.insert("message", QString::fromStdString(result.message));
    if (result.start.Known()) {
      file.insert("recording_start", QString::fromStdString(WallClockText(result.start.At(0.0))));
      file.insert("time_source", StartSourceName(result.start.source));
    }
    files.append(file);
    for (const ReportEvent& event : result.events) {
      const ClipRecord& r = event.record;
      QJsonObject row{{"file", QString::fromStdString(event.file)},
                      {"start_frame", static_cast<qint64>(r.startFrame)},
                      {"end_frame", static_cast<qint64>(r.endFrame)},
                      {"start_time", Rounded(r.startTime)},
                      {"end_time", Rounded(r.endTime)},
                      {"peak_delta", r.peakDelta},
                      {"clip_first_frame", static_cast<qint64>(r.firstFrame)},
                      {"clip_end_frame", static_cast<qint64>(r.clipEnd)}};
      if (!event.clipName.empty()) row.insert("clip", QString::fromStdString(event.clipName));
      if (!event.clipError.empty()) row.insert("clip_error", QString::fromStdString(event.clipError));
      if (result.start.Known()) {
        row.insert("start_wallclock", QString::fromStdString(WallClockText(result.start.At(r.startTime))));
        row.insert("end_wallclock", QString::fromStdString(WallClockText(result.start.At(r.endTime))));
      }
      // The moving areas at the event's peak, in picture pixels.
      if (!event.pictures.areas.empty()) {
        QJsonArray areas;
        for (const MovingArea& a : event.pictures.areas)
          areas.append(QJsonObject{{"x", a.x}, {"y", a.y}, {"width", a.width}, {"height", a.height}});
        row.insert("moving_areas", areas);
      }
      events.append(row);
    }
  }
  return QJsonDocument(QJsonObject{{"files", files}, {"events", events}}).toJson().toStdString();
}

ReportFileCalls SystemFileCalls() {
  return {[](int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); },
          [](int fd) { return ::fsync(fd); }};
}

namespace {

// Writes text to path whole or not at all: a temporary file beside it,
// synced, renamed over it.
enum class Sync { File, None };

bool WriteWhole(const std::string& path, const std::string& text, std::string* error, const ReportFileCalls& calls,
                const std::string& what, Sync sync = Sync::File) {
  auto fail = [&](const std::string& problem, int code) {
    *error = what + " " + path + " was not written: " + problem + ": " + std::strerror(code);
    return false;
  };

  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Hidden, beside the report, so the rename stays within one file system.
  std::string hidden = target.filename().string();
  hidden.insert(hidden.begin(), '.');
  hidden.append(".XXXXXX");
  std::string temp = (folder / hidden).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a file in " + folder.string(), errno);
  struct Temp {
    int fd;
    const std::string& path;
    bool kept = false;
    ~Temp() {
      if (fd >= 0) ::close(fd);
      if (!kept) ::unlink(path.c_str());
    }
  } guard{fd, temp};
  fchmod(fd, 0644);

  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = calls.write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return fail("writing failed", wrote < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(wrote);
  }
  if (sync == Sync::File && calls.sync(fd) != 0) return fail("it could not be synced to the disk", errno);
  guard.fd = -1;
  if (::close(fd) != 0) return fail("closing it failed", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot put it in place", errno);
  guard.kept = true;
  // The rename itself is on the disk once the folder is synced; a folder
  // that cannot be synced still holds the whole report.
  if (sync == Sync::None) return true;
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

bool WriteReport(const std::string& path, const std::vector<FileResult>& results, std::string* error,
                 const ReportFileCalls& calls) {
  ReportFormat format = ReportFormat::Csv;
  if (!ReportFormatFor(path, &format)) {
    *error = "the report must end in .csv, .json or .html: " + path;
    return false;
  }
  if (format != ReportFormat::Html)
    return WriteWhole(path, format == ReportFormat::Csv ? CsvReport(results) : JsonReport(results), error, calls,
                      "the report");
  // The page's pictures first, so that a page on the disk finds them all.
  const HtmlPage page = HtmlReport(results, path);
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = (target.has_parent_path() ? target.parent_path() : fs::path(".")) / page.folder;
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) {
    *error = "the report " + path + " was not written: cannot create its pictures' folder " + folder.string() + ": " +
             made.message();
    return false;
  }
  for (const auto& [name, bytes] : page.files)
    // Thousands of small files: synced together, with the page, not one by one.
    if (!WriteWhole((folder / name).string(), bytes, error, calls, "the report's picture", Sync::None)) return false;
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::syncfs(dir);
    ::close(dir);
  }
  if (!WriteWhole(path, page.html, error, calls, "the report")) return false;
  // Pictures of an earlier page there that this one does not show.
  std::set<std::string> kept;
  for (const auto& file : page.files) kept.insert(file.first);
  std::error_code listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, listed)) {
    const std::string name = entry.path().filename().string();
    const bool ours = (name.rfind("plot-", 0) == 0 && name.ends_with(".svg")) || (name[0] == 'e' && name.ends_with(".jpg"));
    std::error_code ignored;
    if (ours && !kept.count(name)) fs::remove(entry.path(), ignored);
  }
  return true;
}

}  // namespace batch
