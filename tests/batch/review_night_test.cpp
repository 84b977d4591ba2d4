// A night of camera recordings, named by their start times as the recorder
// names them, spliced by the program and looked at in a real browser: the
// clips keep the source's rate and sound and play in the page, every event
// has its time of day, and the page's timeline puts each event there.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <iostream>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "batch/reports/report_writer.h"
#include "tests/support/headless_browser.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_video.h"

namespace {

constexpr int kFps = 15;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 12 * kFps;
constexpr int kMotionFrom = 4 * kFps;  // a box crosses the picture from 4 s to 8 s
constexpr int kMotionTo = 8 * kFps;
constexpr int kBox = 40;

// A still, textured scene; a white box moving left to right while it moves.
void PaintNight(int index, cv::Mat& bgr) {
  for (int y = 0; y < bgr.rows; ++y)
    bgr.row(y).setTo(cv::Scalar(60 + y / 4, 70 + y / 4, 80 + y / 5));
  cv::rectangle(bgr, {20, 20}, {100, 60}, cv::Scalar(30, 30, 30), cv::FILLED);
  if (index >= kMotionFrom && index < kMotionTo) {
    const int x = 10 + (index - kMotionFrom) * (kWidth - kBox - 20) / (kMotionTo - kMotionFrom);
    cv::rectangle(bgr, cv::Rect(x, 120, kBox, kBox), cv::Scalar(240, 240, 240), cv::FILLED);
  }
}

struct Recording {
  const char* name;
  bool withAudio;
};

// Across midnight; two cameras; MP4 with AAC sound and MKV without.
constexpr Recording kNight[] = {{"cam1_2026-12-15_23-59-50.mp4", true},
                                {"cam2_2026-12-16_00-00-05.mkv", false},
                                {"cam1_2026-12-16_00-00-02.mp4", true}};

QDateTime NameTime(const QString& name) {
  const QString stamp = name.section('_', 1, 2).section('.', 0, 0);
  return QDateTime::fromString(stamp, "yyyy-MM-dd_HH-mm-ss");
}

QJsonObject ReadJson(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

class ReviewNight : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    for (const Recording& r : kNight) {
      test::SyntheticSpec spec{.path = Path(r.name), .width = kWidth, .height = kHeight, .frameCount = kFrames,
                               .fpsNum = kFps, .codec = test::SyntheticSpec::Codec::H264BFrames,
                               .withAudio = r.withAudio};
      std::string error;
      ASSERT_TRUE(test::WriteSyntheticVideo(spec, PaintNight, &error)) << r.name << ": " << error;
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Path(const std::string& name) { return folder_->filePath(QString::fromStdString(name)).toStdString(); }

  // Splices the night into out/, clips by `format`; the JSON report.
  static QJsonObject Splice(const QString& out, const QString& format) {
    QStringList arguments{"--detector", "scene", "--quiet", "--clip-format", format, "--into", out + "/clips",
                          "--report", out + "/night.json", "--report", out + "/night.html"};
    for (const Recording& r : kNight) arguments << QString::fromStdString(Path(r.name));
    const test::ProgramRun run = test::RunProgram(ORDVANE_SPLICE_PROGRAM, arguments, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return ReadJson(out + "/night.json");
  }

  static QTemporaryDir* folder_;
};
QTemporaryDir* ReviewNight::folder_ = nullptr;

bool HadAudio(const QString& file) {
  for (const Recording& r : kNight)
    if (QFileInfo(file).fileName() == r.name) return r.withAudio;
  return false;
}

TEST_F(ReviewNight, ClipsKeepTheRateAndSoundAndEventsTheirTimeOfDay) {
  struct Route {
    const char* format;
    // A copy of a stream with B-frames also holds the pictures past the end
    // that the last ones shown refer to (three here): they are part of the
    // packets it keeps.
    int slackFrames;
  };
  for (const Route& route : {Route{"copy", 3}, Route{"h264", 0}}) {
    SCOPED_TRACE(route.format);
    const QString out = folder_->filePath(QString("out-") + route.format);
    const QJsonObject report = Splice(out, route.format);
    const QJsonArray events = report.value("events").toArray();
    ASSERT_EQ(events.size(), 3);
    for (const QJsonValue& value : report.value("files").toArray())
      EXPECT_EQ(value.toObject().value("time_source").toString(), "file_name");
    for (const QJsonValue& value : events) {
      const QJsonObject event = value.toObject();
      const QString file = event.value("file").toString();
      SCOPED_TRACE(file.toStdString());
      // The event is where the box moved, and its time of day is the file's
      // start plus its time into the file.
      const double start = event.value("start_time").toDouble();
      EXPECT_NEAR(start, static_cast<double>(kMotionFrom) / kFps, 0.5);
      const QDateTime wall = QDateTime::fromString(event.value("start_wallclock").toString(), Qt::ISODateWithMs);
      ASSERT_TRUE(wall.isValid()) << event.value("start_wallclock").toString().toStdString();
      EXPECT_NEAR(NameTime(QFileInfo(file).fileName()).msecsTo(wall), start * 1000.0, 1.0);
      const QDateTime wallEnd = QDateTime::fromString(event.value("end_wallclock").toString(), Qt::ISODateWithMs);
      EXPECT_NEAR(wall.msecsTo(wallEnd), (event.value("end_time").toDouble() - start) * 1000.0, 1.0);
      // What moved is boxed where the box was (its row, its size).
      const QJsonArray areas = event.value("moving_areas").toArray();
      ASSERT_FALSE(areas.isEmpty());
      const QJsonObject area = areas[0].toObject();
      EXPECT_NEAR(area.value("y").toInt(), 120, 8);
      EXPECT_NEAR(area.value("height").toInt(), kBox, 16);

      // The clip: MP4, at the source's rate, as long as the event's clip
      // stretch (within a frame), with sound where the source had it.
      const QString clip = QDir(out + "/clips/" + QFileInfo(file).completeBaseName())
                               .filePath(event.value("clip").toString());
      ASSERT_TRUE(clip.endsWith(".mp4")) << clip.toStdString();
      const test::VideoProbe probe = test::ProbeVideo(clip.toStdString());
      ASSERT_TRUE(probe.ok) << probe.error;
      EXPECT_EQ(probe.codecName, "h264");
      EXPECT_NEAR(probe.fps, kFps, 0.01);
      const int wanted = event.value("clip_end_frame").toInt() - event.value("clip_first_frame").toInt();
      EXPECT_NEAR(probe.frameCount, wanted, 1 + route.slackFrames);
      EXPECT_EQ(probe.hasAudio, HadAudio(file));
    }
  }
}

// A copy into a container that cannot hold the source's codecs (MJPEG and
// PCM sound into MP4) is re-encoded as H.264 with AAC into it; one that can
// keeps the packets.
TEST(ClipContainer, ACopyTheContainerCannotHoldIsReencoded) {
  QTemporaryDir folder;
  const std::string source = folder.filePath("cam3_2026-12-16_01-00-00.avi").toStdString();
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo({.path = source, .width = kWidth, .height = kHeight, .frameCount = kFrames,
                                         .fpsNum = kFps, .codec = test::SyntheticSpec::Codec::Mjpeg, .withAudio = true},
                                        PaintNight, &error))
      << error;
  struct Case {
    const char* container;
    const char* codec;
  };
  for (const Case c : {Case{"mp4", "h264"}, Case{"mkv", "mjpeg"}}) {
    SCOPED_TRACE(c.container);
    const QString out = folder.filePath(c.container);
    const test::ProgramRun run = test::RunProgram(
        ORDVANE_SPLICE_PROGRAM, {"--detector", "scene", "--quiet", "--container", c.container, "--into", out, "--report",
                                 out + "/r.json", QString::fromStdString(source)}, 120000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray events = ReadJson(out + "/r.json").value("events").toArray();
    ASSERT_EQ(events.size(), 1);
    const QJsonObject event = events[0].toObject();
    const QString clip = out + "/" + event.value("clip").toString();
    EXPECT_TRUE(clip.endsWith(QString(".") + c.container)) << clip.toStdString();
    const test::VideoProbe probe = test::ProbeVideo(clip.toStdString());
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.codecName, c.codec);
    EXPECT_TRUE(probe.hasAudio);
    EXPECT_NEAR(probe.frameCount, event.value("clip_end_frame").toInt() - event.value("clip_first_frame").toInt(), 1);
  }
}

// A page whose pictures' folder cannot be made is refused before the scan.
TEST_F(ReviewNight, APageWithoutRoomForItsPicturesIsRefusedFirst) {
  const QString out = folder_->filePath("no-room");
  QDir().mkpath(out);
  QFile blocker(out + "/night_files");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const test::ProgramRun run = test::RunProgram(
      ORDVANE_SPLICE_PROGRAM,
      {"--detector", "scene", "--quiet", "--report", out + "/night.html", QString::fromStdString(Path(kNight[0].name))},
      60000);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.err.contains("pictures' folder")) << run.err.toStdString();
  EXPECT_FALSE(QFile::exists(out + "/night.html"));
  EXPECT_FALSE(QDir(QString::fromStdString(Path(kNight[0].name)).chopped(4)).exists()) << "no clip written either";
}

// The page of the copied night in Chromium: the timeline places every event
// at its time of day, a click shows it and plays its clip, the keyboard
// steps on, and the screenshot shows the marks where the page says.
TEST_F(ReviewNight, ThePageShowsTheNightAndPlaysTheClips) {
  if (test::HeadlessBrowser::Find().isEmpty())
    GTEST_SKIP() << "chromium is not installed (Debian package chromium): the page is not looked at";
  const QString out = folder_->filePath("out-page");
  const QJsonObject report = Splice(out, "copy");
  ASSERT_EQ(report.value("events").toArray().size(), 3);

  test::HeadlessBrowser browser;
  std::string error;
  ASSERT_TRUE(browser.Start(1400, 900, &error)) << error;
  ASSERT_TRUE(browser.Open("file://" + out + "/night.html", &error)) << error;
  ASSERT_TRUE(browser.WaitFor("document.body.dataset.ready === '1'", 20000, &error)) << error;

  // Every mark in its camera's lane, at its time of day along the track.
  const QJsonArray marks = browser
                               .Evaluate(R"(Array.from(document.querySelectorAll('#timeline .mark')).map((m) => {
        const t = m.parentElement.getBoundingClientRect(), r = m.getBoundingClientRect();
        return {camera: m.closest('.lane').dataset.camera, start: Number(m.dataset.startMs),
                end: Number(m.dataset.endMs), left: r.left, width: r.width, top: r.top, height: r.height,
                trackLeft: t.left, trackWidth: t.width, event: Number(m.dataset.event)}; }))",
                                         &error)
                               .toArray();
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(marks.size(), 3);
  const double from = browser.Evaluate("Number(document.getElementById('timeline').dataset.fromMs)", &error).toDouble();
  const double to = browser.Evaluate("Number(document.getElementById('timeline').dataset.toMs)", &error).toDouble();
  ASSERT_LT(from, to);
  const QJsonArray events = report.value("events").toArray();
  for (const QJsonValue& value : marks) {
    const QJsonObject mark = value.toObject();
    const QJsonObject event = events[mark.value("event").toInt()].toObject();
    SCOPED_TRACE(event.value("file").toString().toStdString());
    EXPECT_EQ(mark.value("camera").toString(), QFileInfo(event.value("file").toString()).fileName().section('_', 0, 0));
    const QDateTime wall = QDateTime::fromString(event.value("start_wallclock").toString(), Qt::ISODateWithMs);
    EXPECT_NEAR(mark.value("start").toDouble(), static_cast<double>(wall.toMSecsSinceEpoch()), 1.0);
    const double x = mark.value("trackLeft").toDouble() +
                     mark.value("trackWidth").toDouble() * (wall.toMSecsSinceEpoch() - from) / (to - from);
    const double left = mark.value("left").toDouble(), width = mark.value("width").toDouble();
    EXPECT_GE(width, 10.0) << "a mark big enough to click";
    EXPECT_LE(left, x + 5.5);
    EXPECT_GE(left + width, x);
  }

  // A click on the second mark in time shows that event and plays its clip.
  std::vector<QJsonObject> byTime;
  for (const QJsonValue& value : marks) byTime.push_back(value.toObject());
  std::sort(byTime.begin(), byTime.end(),
            [](const QJsonObject& a, const QJsonObject& b) { return a.value("start").toDouble() < b.value("start").toDouble(); });
  const QJsonObject target = byTime[1];
  ASSERT_TRUE(browser.Click(target.value("left").toDouble() + target.value("width").toDouble() / 2,
                            target.value("top").toDouble() + target.value("height").toDouble() / 2, &error))
      << error;
  EXPECT_EQ(browser.Evaluate("Number(document.body.dataset.shown)", &error).toInt(), target.value("event").toInt());
  const QString clipName = events[target.value("event").toInt()].toObject().value("clip").toString();
  EXPECT_TRUE(browser.Evaluate("document.getElementById('clip').src", &error).toString().endsWith(clipName));
  ASSERT_TRUE(browser.WaitFor("document.getElementById('clip').readyState >= 2 && "
                              "document.getElementById('clip').currentTime > 0.2", 20000, &error))
      << error << "; media error: "
      << QJsonDocument::fromVariant(browser.Evaluate("String(document.getElementById('clip').error && "
                                                     "document.getElementById('clip').error.code)", &error).toVariant())
             .toJson().toStdString();
  const double playedAt = browser.Evaluate("document.getElementById('clip').currentTime", &error).toDouble();
  EXPECT_TRUE(browser.WaitFor("document.getElementById('clip').currentTime > " + QString::number(playedAt + 0.2) +
                                  " || document.getElementById('clip').ended", 20000, &error))
      << "the clip does not play on: " << error;
  // Every other clip of the night plays in the page too, sound or none.
  for (const QJsonObject& mark : {byTime[0], byTime[2]}) {
    ASSERT_TRUE(browser.Click(mark.value("left").toDouble() + mark.value("width").toDouble() / 2,
                              mark.value("top").toDouble() + mark.value("height").toDouble() / 2, &error))
        << error;
    EXPECT_EQ(browser.Evaluate("Number(document.body.dataset.shown)", &error).toInt(), mark.value("event").toInt());
    EXPECT_TRUE(browser.WaitFor("document.getElementById('clip').readyState >= 2 && "
                                "document.getElementById('clip').currentTime > 0.2", 20000, &error))
        << events[mark.value("event").toInt()].toObject().value("clip").toString().toStdString() << ": " << error;
  }
  ASSERT_TRUE(browser.Click(target.value("left").toDouble() + target.value("width").toDouble() / 2,
                            target.value("top").toDouble() + target.value("height").toDouble() / 2, &error))
      << error;

  // Its larger picture is there, at most 640 wide.
  ASSERT_TRUE(browser.WaitFor("document.getElementById('large').complete && "
                              "document.getElementById('large').naturalWidth > 0", 10000, &error)) << error;
  EXPECT_EQ(browser.Evaluate("document.getElementById('large').naturalWidth", &error).toInt(), kWidth);

  // The keyboard steps to the next event in time, and back.
  ASSERT_TRUE(browser.Press("ArrowDown", &error)) << error;
  EXPECT_EQ(browser.Evaluate("Number(document.body.dataset.shown)", &error).toInt(), byTime[2].value("event").toInt());
  ASSERT_TRUE(browser.Press("k", &error)) << error;
  ASSERT_TRUE(browser.Press("k", &error)) << error;
  EXPECT_EQ(browser.Evaluate("Number(document.body.dataset.shown)", &error).toInt(), byTime[0].value("event").toInt());

  // The screenshot, kept with the test's log, shows each mark where the page
  // placed it: the selected one red, the others orange.
  const QString shot = QString(TEST_LOG_FOLDER) + "/review-night-1400x900.png";
  QDir().mkpath(TEST_LOG_FOLDER);
  ASSERT_TRUE(browser.Screenshot(shot, &error)) << error;
  const QImage image(shot);
  ASSERT_EQ(image.size(), QSize(1400, 900));
  for (const QJsonObject& mark : byTime) {
    const QColor pixel = image.pixelColor(static_cast<int>(mark.value("left").toDouble() + mark.value("width").toDouble() / 2),
                                          static_cast<int>(mark.value("top").toDouble() + mark.value("height").toDouble() / 2));
    EXPECT_GT(pixel.red(), 180) << "no mark drawn at " << mark.value("left").toDouble();
    EXPECT_LT(pixel.blue(), 80);
  }
}

// Many cameras over a day and a week, as a merge would join them (events
// only, nothing scanned): the page opens with every lane, mark and list row
// and the first event shown. Its size and opening time are logged for the
// record; speed is not judged here.
TEST(ReviewPage, ADayAndAWeekOfSixteenCamerasOpen) {
  if (test::HeadlessBrowser::Find().isEmpty())
    GTEST_SKIP() << "chromium is not installed (Debian package chromium): the page is not looked at";
  struct Case {
    int days;
    bool pictures;  // a week's 64,000 small files are left out: they load only when shown
  };
  for (const Case c : {Case{1, true}, Case{7, false}}) {
    SCOPED_TRACE(std::to_string(c.days) + " days");
    constexpr int kCameras = 16, kFileHours = 2, kEventsPerFile = 12;
    const qint64 night = QDateTime(QDate(2026, 12, 15), QTime(0, 0)).toMSecsSinceEpoch();
    std::vector<batch::FileResult> results;
    const std::string jpeg = std::string("\xff\xd8\xff\xe0 small picture \xff\xd9", 20);
    for (int camera = 0; camera < kCameras; ++camera)
      for (int file = 0; file < c.days * 24 / kFileHours; ++file) {
        batch::FileResult r;
        const qint64 start = night + static_cast<qint64>(file) * kFileHours * 3'600'000 + camera * 1'000;
        r.file = "/rec/cam" + std::to_string(camera + 1) + "/cam" + std::to_string(camera + 1) + "_" +
                 QDateTime::fromMSecsSinceEpoch(start).toString("yyyy-MM-dd_HH-mm-ss").toStdString() + ".mp4";
        r.fps = 15;
        r.frames = kFileHours * 3600 * 15;
        r.start = {batch::StartSource::FileName, start};
        r.clipFolder = "/rec/clips/cam" + std::to_string(camera + 1);
        for (int e = 0; e < kEventsPerFile; ++e) {
          batch::ReportEvent event;
          event.file = r.file;
          event.record.startFrame = (e * 600 + camera * 7) * 15;
          event.record.endFrame = event.record.startFrame + 84;
          event.record.startTime = event.record.startFrame / 15.0;
          event.record.endTime = event.record.endFrame / 15.0;
          event.clipName = "KQZT_" + std::to_string(event.record.startFrame) + ".mp4";
          event.pictures.peakMeasure = 1.5f;
          event.pictures.areas = {{100, 120, 40, 80}};
          if (c.pictures) event.pictures.firstJpeg = event.pictures.peakJpeg = event.pictures.lastJpeg =
                                event.pictures.peakLargeJpeg = jpeg;
          r.events.push_back(event);
        }
        r.trace.measures.assign(static_cast<std::size_t>(r.frames), 0.0f);
        results.push_back(std::move(r));
      }
    QTemporaryDir folder;
    const QString page = folder.filePath("week.html");
    std::string error;
    ASSERT_TRUE(batch::WriteReport(page.toStdString(), results, &error)) << error;
    const int events = kCameras * c.days * 24 / kFileHours * kEventsPerFile;

    test::HeadlessBrowser browser;
    ASSERT_TRUE(browser.Start(1400, 900, &error)) << error;
    ASSERT_TRUE(browser.Open("file://" + page, &error)) << error;
    ASSERT_TRUE(browser.WaitFor("document.body.dataset.ready === '1'", 60000, &error)) << error;
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#timeline .lane').length", &error).toInt(), kCameras);
    // Marks that would touch at the widest view are one, saying how many.
    EXPECT_EQ(browser
                  .Evaluate("Array.from(document.querySelectorAll('#timeline .mark'))"
                            ".filter((m) => m.style.display !== 'none')"
                            ".reduce((n, m) => n + Number(m.dataset.count), 0)", &error)
                  .toInt(),
              events);
    EXPECT_EQ(browser.Evaluate("Number(document.getElementById('list').dataset.count)", &error).toInt(), events);
    EXPECT_GE(browser.Evaluate("Math.min(...Array.from(document.querySelectorAll('#timeline .mark'), "
                               "(m) => m.style.display === 'none' ? 99 : m.getBoundingClientRect().width))", &error)
                  .toDouble(),
              10.0)
        << "every mark big enough to click, at the widest view";
    // From the start of the navigation to the page's script having drawn
    // every lane and shown the first event.
    const double openMs = browser.Evaluate("performance.now()", &error).toDouble();
    const double readyMs = browser
                               .Evaluate("performance.getEntriesByType('navigation')[0].loadEventEnd", &error)
                               .toDouble();
    std::cout << "[ review page ] " << kCameras << " cameras x " << c.days * 24 << " h, " << events << " events: "
              << QFileInfo(page).size() << " bytes, loaded in " << readyMs << " ms (asked at " << openMs << " ms)"
              << std::endl;
    RecordProperty("page_bytes_" + std::to_string(c.days) + "d", std::to_string(QFileInfo(page).size()));
    RecordProperty("page_load_ms_" + std::to_string(c.days) + "d", std::to_string(readyMs));
    if (c.days == 1) {
      const QString shot = QString(TEST_LOG_FOLDER) + "/review-day-16-cameras-1400x900.png";
      QDir().mkpath(TEST_LOG_FOLDER);
      EXPECT_TRUE(browser.Screenshot(shot, &error)) << error;
    }
  }
}

}  // namespace
