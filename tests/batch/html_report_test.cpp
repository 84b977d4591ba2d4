// The HTML report's page without a browser: a day of recording draws as a
// plot of bounded size with the events at their frames, names are escaped,
// clip links are relative to the page and percent-encoded, and the page's
// data puts each event at its time of day on its camera's lane.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <algorithm>

#include "batch/reports/html_report.h"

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

  const HtmlPage page = HtmlReport({day}, "/rec/report/events.html");
  const QString html = QString::fromStdString(page.html);
  EXPECT_LT(page.html.size(), 100'000u) << "a day's page must not grow with its frames";
  EXPECT_EQ(page.folder, "events_files");
  const auto plot = std::find_if(page.files.begin(), page.files.end(), [](const auto& f) { return f.first == "plot-1.svg"; });
  ASSERT_NE(plot, page.files.end());
  const QString svg = QString::fromStdString(plot->second);
  EXPECT_LT(plot->second.size(), 100'000u) << "a day's plot must not grow with its frames";
  EXPECT_TRUE(html.contains("src=\"events_files/plot-1.svg\"")) << "the page shows the plot from its folder";

  const QRegularExpressionMatch line = QRegularExpression("<polyline class=\"measure\" points=\"([^\"]*)\"").match(svg);
  ASSERT_TRUE(line.hasMatch());
  EXPECT_LE(line.captured(1).trimmed().split(' ').size(), HtmlPlotGeometry::kMaxPoints);
  // The one high frame survives the thinning: the plot's top is its value.
  EXPECT_TRUE(svg.contains(">7</text>")) << "the axis names the largest measure";

  auto shading = QRegularExpression("<rect class=\"event\" data-start-frame=\"(\\d+)\" data-end-frame=\"(\\d+)\" "
                                    "x=\"([0-9.]+)\" y=\"\\d+\" width=\"([0-9.]+)\"")
                     .globalMatch(svg);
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
  EXPECT_TRUE(html.contains("<a class=\"clip\" href=\"../clips%20of%20cam/KQZT_540000.avi\">KQZT_540000.avi</a>"));
  // Only the pictures there are: a missing one is left out, not linked broken.
  int pictures = 0;
  for (const auto& [name, bytes] : page.files) pictures += QString::fromStdString(name).endsWith(".jpg");
  EXPECT_EQ(pictures, 2);
  EXPECT_FALSE(html.contains("data:image")) << "pictures load from the folder when shown, not with the page";
}

// The data the page's script draws from, out of its <script> block.
QJsonObject PageData(const std::string& html) {
  const std::string open = "<script type=\"application/json\" id=\"data\">";
  const std::size_t from = html.find(open) + open.size();
  const std::string text = html.substr(from, html.find("</script>", from) - from);
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

TEST(HtmlReport, EventsSitAtTheirTimeOfDayOnTheirCamerasLane) {
  FileResult night, later, other;
  night.file = "/rec/cam1_2026-12-15_23-00-00.avi";
  night.fps = 25.0;
  night.frames = 3600 * 25;
  night.start = {StartSource::FileName, 1'797'375'600'000};  // 2026-12-15 23:00:00 UTC
  night.events = {Event(25 * 600, 25 * 610, 25.0)};
  later = night;
  later.file = "/rec/cam1_2026-12-16_00-00-00.avi";
  later.start.epochMs += 3'600'000;
  other = night;
  other.file = "/rec/yard <b>&amp;/2026-12-15_23-30-00.avi";  // named by its folder
  other.start.epochMs += 1'800'000;
  const HtmlPage page = HtmlReport({night, later, other}, "/rec/events.html");
  EXPECT_EQ(page.html.find("yard <b>"), std::string::npos) << "a name is never markup, not even in the page's data";

  const QJsonObject data = PageData(page.html);
  const QJsonArray cameras = data.value("cameras").toArray();
  ASSERT_EQ(cameras.size(), 2);
  EXPECT_EQ(cameras[0].toString(), "cam1");
  EXPECT_EQ(cameras[1].toString(), "yard <b>&amp;");
  const QJsonArray recordings = data.value("recordings").toArray();
  const QJsonArray events = data.value("events").toArray();
  ASSERT_EQ(events.size(), 3);
  const qint64 starts[] = {night.start.epochMs, later.start.epochMs, other.start.epochMs};
  const int lanes[] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    const QJsonObject event = events[i].toObject();
    EXPECT_EQ(event.value("r").toInt(), i);
    EXPECT_EQ(recordings[i].toArray()[0].toInt(), lanes[i]) << "event " << i;
    EXPECT_DOUBLE_EQ(event.value("s").toDouble(), static_cast<double>(starts[i] + 600'000)) << "event " << i;
    EXPECT_DOUBLE_EQ(event.value("e").toDouble(), static_cast<double>(starts[i] + 610'000)) << "event " << i;
  }
}

// A page that is served carries its pictures and plots inside it.
TEST(HtmlReport, ASelfContainedPageNeedsNoFolder) {
  FileResult night;
  night.file = "/rec/cam1_2026-12-15_23-00-00.avi";
  night.fps = 25.0;
  night.frames = 250;
  night.trace.measures.assign(250, 0.5f);
  night.start = {StartSource::Clock, 1'797'375'600'000};
  night.events = {Event(25, 75, 25.0)};
  night.events[0].pictures.lastJpeg = "\xff\xd8 last";
  const HtmlPage page = HtmlReport({night}, "/rec/review.html");
  const std::string html = SelfContainedHtml(page);
  EXPECT_EQ(html.find("review_files/"), std::string::npos) << "nothing left to load from the folder";
  for (const auto& [name, bytes] : page.files)
    EXPECT_NE(html.find(QByteArray::fromStdString(bytes).toBase64().toStdString()), std::string::npos) << name;
  EXPECT_NE(html.find("time from the recorder's clock"), std::string::npos);
}

TEST(HtmlReport, CameraOfARecording) {
  struct Case {
    const char* path;
    const char* camera;
  };
  const Case cases[] = {
      {"/rec/cam1_2026-12-15_02-00-00.avi", "cam1"},
      {"/rec/Front door 20261215T020000.mp4", "Front door"},
      {"/rec/cam2/2026-12-15_02-00-00.avi", "cam2"},   // the recorder's own names, a folder a camera
      {"/rec/cam2/2026-12-15_02-00-00_02.avi", "cam2"},
      {"/rec/yard.mp4", "yard"},
      {"2026-12-15_02-00-00.avi", "2026-12-15_02-00-00"},  // nothing else to go by
  };
  for (const Case& c : cases) EXPECT_EQ(CameraOf(c.path), c.camera) << c.path;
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
  const HtmlPage page = HtmlReport({failed, quiet, damaged}, "events.html");
  const QString html = QString::fromStdString(page.html);
  EXPECT_TRUE(html.contains("Failed: cannot open the file"));
  EXPECT_TRUE(html.contains("Damaged: 3 frames could not be decoded"));
  EXPECT_EQ(html.count("<img class=\"plot\""), 2) << "no plot for a file that gave no frame";
  EXPECT_EQ(page.files.size(), 2u);
  EXPECT_TRUE(html.contains("No event."));
  EXPECT_TRUE(html.contains("3 recordings, 3 cameras, 0 events"));
}

}  // namespace
}  // namespace batch
