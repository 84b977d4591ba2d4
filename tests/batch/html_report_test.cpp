// The HTML report's page without a browser: a day of recording draws as a
// plot of bounded size with the events at their frames, names are escaped,
// and clip links are relative to the page and percent-encoded.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include "batch/html_report.h"

namespace batch {
namespace {

ReportEvent Event(std::int64_t start, std::int64_t end, double fps) {
  ReportEvent event;
  event.file = "/rec/a&b <cam>.avi";
  event.record.startFrame = start;
  event.record.endFrame = end;
  event.record.startTime = start / fps;
  event.record.endTime = end / fps;
  event.clipName = "KQZT_" + std::to_string(start) + ".avi";
  event.pictures.peakFrame = start + 3;
  event.pictures.peakMeasure = 2.5f;
  event.pictures.firstJpeg = std::string("\xff\xd8 first", 8);
  return event;
}

TEST(HtmlReport, ADayOfRecordingStaysSmallAndPutsEventsAtTheirFrames) {
  FileResult day;
  day.file = "/rec/a&b <cam>.avi";
  day.fps = 25.0;
  day.frames = 24 * 3600 * 25;
  day.clipFolder = "/rec/clips of cam";
  day.trace.triggerLevel = 0.1;
  day.trace.measureName = "changed share of the watched area, %";
  day.trace.measures.assign(static_cast<std::size_t>(day.frames), 0.01f);
  day.trace.measures[1'000'000] = 7.0f;
  day.events = {Event(540'000, 540'250, 25.0), Event(1'080'000, 1'081'000, 25.0)};

  const std::string page = HtmlReport({day}, "/rec/report/events.html");
  const QString html = QString::fromStdString(page);
  EXPECT_LT(page.size(), 100'000u) << "a day's plot must not grow with its frames";

  const QRegularExpressionMatch line = QRegularExpression("<polyline class=\"measure\" points=\"([^\"]*)\"").match(html);
  ASSERT_TRUE(line.hasMatch());
  EXPECT_LE(line.captured(1).trimmed().split(' ').size(), HtmlPlotGeometry::kMaxPoints);
  // The one high frame survives the thinning: the plot's top is its value.
  EXPECT_TRUE(html.contains(">7</text>")) << "the axis names the largest measure";

  auto shading = QRegularExpression("<rect class=\"event\" data-start-frame=\"(\\d+)\" data-end-frame=\"(\\d+)\" "
                                    "x=\"([0-9.]+)\" y=\"\\d+\" width=\"([0-9.]+)\"")
                     .globalMatch(html);
  int events = 0;
  while (shading.hasNext()) {
    const QRegularExpressionMatch m = shading.next();
    const double start = m.captured(1).toDouble(), end = m.captured(2).toDouble();
    const double x = HtmlPlotGeometry::kPlotLeft + HtmlPlotGeometry::kPlotWidth * start / static_cast<double>(day.frames);
    EXPECT_NEAR(m.captured(3).toDouble(), x, 0.06);
    EXPECT_GE(m.captured(4).toDouble(), 1.0) << "a short event stays visible";
    EXPECT_LT(start, end);
    ++events;
  }
  EXPECT_EQ(events, 2);

  // Names are text, never markup; links lead from the page's folder to the clip.
  EXPECT_FALSE(html.contains("<cam>"));
  EXPECT_TRUE(html.contains("a&amp;b &lt;cam&gt;.avi"));
  EXPECT_TRUE(html.contains("<a href=\"../clips%20of%20cam/KQZT_540000.avi\">KQZT_540000.avi</a>"));
  // A missing picture is said, not shown broken.
  EXPECT_EQ(html.count("src=\"data:image/jpeg;base64,"), 2);
  EXPECT_EQ(html.count("no picture"), 4);
}

TEST(HtmlReport, FailedAndEmptyRecordingsAreStated) {
  FileResult failed;
  failed.file = "/rec/broken.avi";
  failed.status = FileResult::Status::Failed;
  failed.message = "cannot open the file";
  FileResult quiet;
  quiet.file = "/rec/quiet.avi";
  quiet.fps = 25.0;
  quiet.frames = 100;
  quiet.trace.measures.assign(100, 0.0f);
  quiet.trace.triggerLevel = 128;
  FileResult damaged = quiet;
  damaged.file = "/rec/damaged.avi";
  damaged.status = FileResult::Status::Damaged;
  damaged.message = "3 frames could not be decoded";
  const QString html = QString::fromStdString(HtmlReport({failed, quiet, damaged}, "events.html"));
  EXPECT_TRUE(html.contains("Failed: cannot open the file"));
  EXPECT_TRUE(html.contains("Damaged: 3 frames could not be decoded"));
  EXPECT_EQ(html.count("<svg class=\"plot\""), 2) << "no plot for a file that gave no frame";
  EXPECT_TRUE(html.contains("No event."));
  EXPECT_TRUE(html.contains("3 recordings, 0 events"));
}

}  // namespace
}  // namespace batch
