#include "headless/review_page.h"

#include <QDir>

#include "batch/reports/html_report.h"

namespace headless {
namespace {

// The page places events by frame: a nominal rate turns the day's seconds
// into frames, so that a day spans the plot and an event's start reads as
// its time of day.
constexpr double kNominalFps = 25.0;
constexpr std::int64_t kSecondsPerDay = 24 * 3600;

double SecondsIntoDay(const QDateTime& t, const QDate& day) {
  const QDateTime local = t.toLocalTime();
  return QDateTime(day, QTime(0, 0)).msecsTo(local) / 1000.0;
}

}  // namespace

std::string ReviewPageHtml(const std::vector<ReviewEntry>& entries, const QString& camera, const QString& folder) {
  std::vector<batch::FileResult> days;
  QDate day;
  for (const ReviewEntry& entry : entries) {
    const QDate entryDay = entry.start.toLocalTime().date();
    if (days.empty() || entryDay != day) {
      day = entryDay;
      batch::FileResult result;
      result.file = QString("%1 %2").arg(camera, day.toString(Qt::ISODate)).toStdString();
      result.fps = kNominalFps;
      result.frames = static_cast<std::int64_t>(kSecondsPerDay * kNominalFps);
      result.clipFolder = QDir(folder).absolutePath().toStdString();
      // The day's timeline starts at its midnight, by the recorder's clock.
      result.start = {batch::StartSource::Clock, QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch()};
      days.push_back(std::move(result));
    }
    batch::ReportEvent event;
    event.file = days.back().file;
    const double from = SecondsIntoDay(entry.start, day);
    const double to = std::max(from, SecondsIntoDay(entry.end, day));
    event.record.startTime = from;
    event.record.endTime = to;
    event.record.startFrame = static_cast<std::int64_t>(from * kNominalFps);
    event.record.endFrame = static_cast<std::int64_t>(to * kNominalFps) + 1;
    event.record.firstFrame = event.record.startFrame;
    event.record.clipEnd = event.record.endFrame;
    event.record.kept = true;
    event.clipName = entry.file.toStdString();
    event.pictures.peakFrame = event.record.startFrame;
    event.pictures.firstJpeg = entry.firstJpeg;
    event.pictures.lastJpeg = entry.lastJpeg;
    if (entry.peakPercent >= 0) event.pictures.peakMeasure = static_cast<float>(entry.peakPercent);
    if (!entry.peakJpeg.empty()) {
      event.pictures.peakJpeg = entry.peakJpeg;
      event.pictures.peakLargeJpeg = entry.peakJpeg;
    }
    days.back().events.push_back(std::move(event));
  }
  if (days.empty()) {
    batch::FileResult result;
    result.file = camera.toStdString();
    result.fps = kNominalFps;
    days.push_back(std::move(result));
  }
  // Served as one page: its pictures inside it.
  return batch::SelfContainedHtml(batch::HtmlReport(days, QDir(folder).absoluteFilePath("review.html").toStdString()));
}

}  // namespace headless
