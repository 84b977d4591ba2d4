// The scene detector through the program, on the labelled camera-like
// recordings: every true event found near its true start, nothing found in
// noise, key-frame pulses, changes of light, swaying foliage or the part of
// the picture that is not watched; and the HTML report of a run over three
// recordings, looked at in a real browser.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "tests/batch/event_score.h"
#include "tests/batch/labelled_footage.h"
#include "tests/support/program_run.h"

namespace batch::labelled {
namespace {

constexpr int kStartTolerance = 3;

class LabelledSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(folder_->isValid());
    for (const Clip& clip : StandardSet()) {
      std::string error;
      ASSERT_TRUE(WriteClip(clip, Folder(), &error)) << error;
      if (clip.watch == Clip::Watch::Mask) {
        ASSERT_TRUE(WriteMask(clip, MaskPath(clip), &error)) << error;
      }
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::string Folder() { return folder_->path().toStdString(); }
  static std::string PathOf(const Clip& clip) { return Folder() + "/" + clip.FileName(); }
  static std::string MaskPath(const Clip& clip) { return Folder() + "/" + clip.name + "_mask.png"; }
  static Clip Named(const std::string& name) {
    for (const Clip& clip : StandardSet())
      if (clip.name == name) return clip;
    ADD_FAILURE() << "no clip " << name;
    return {};
  }

  // Scans one recording with the given arguments; the events of its JSON report.
  static std::vector<FoundEvent> Scan(const Clip& clip, const std::vector<std::string>& arguments) {
    const QString report = QString::fromStdString(Folder() + "/" + clip.name + ".json");
    QStringList all{"--scan-only", "--quiet", "--report", report};
    for (const std::string& a : arguments) all << QString::fromStdString(a);
    all << QString::fromStdString(PathOf(clip));
    const test::ProgramRun run = test::RunProgram(ORDVANE_SPLICE_PROGRAM, all, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    std::vector<FoundEvent> events;
    std::string error;
    EXPECT_TRUE(ReadReportEvents(report.toStdString(), clip.FileName(), &events, &error)) << error;
    return events;
  }

  static std::unique_ptr<QTemporaryDir> folder_;
};

std::unique_ptr<QTemporaryDir> LabelledSet::folder_;

std::string Notes(const Score& score) {
  std::string text;
  for (const std::string& note : score.notes) text += "\n  " + note;
  return text;
}

TEST_F(LabelledSet, SceneDetectorFindsEveryEventNearItsStartAndNothingElse) {
  for (const Clip& clip : StandardSet()) {
    SCOPED_TRACE(clip.name);
    const Score score = ScoreEvents(clip.Truth(), Scan(clip, clip.ScanArguments(MaskPath(clip))));
    EXPECT_EQ(score.missed, 0) << Notes(score);
    EXPECT_EQ(score.falseEvents, 0) << Notes(score);
    EXPECT_EQ(score.extraPieces, 0) << Notes(score);
    EXPECT_LE(score.worstStartError, kStartTolerance) << Notes(score);
  }
}

// The traffic in the masked-out part is real motion: without the mask or
// the region it is found, so the clean result above is the mask's doing.
TEST_F(LabelledSet, TheUnwatchedTrafficCountsOnceItIsWatched) {
  const Clip clip = Named("road_masked");
  const Score score = ScoreEvents(clip.Truth(), Scan(clip, {"--detector", "scene"}));
  EXPECT_EQ(score.missed, 0) << Notes(score);
  EXPECT_GE(score.falseEvents, 3) << Notes(score);
}

// --- Things that come to rest ---------------------------------------------

// One of each kind, at each frame rate and both codecs, short: a person who
// stops and walks on, a car that parks, a lamp left on, a paused scene.
std::vector<Clip> RestingSubset() {
  std::vector<Clip> subset;
  for (const Clip& clip : RestingSet(RestLength::Short))
    for (const char* name : {"walker_pause_mjpeg_5fps", "car_parks_h264_10fps", "lamp_on_mjpeg_25fps",
                             "pause_play_h264_30fps", "walker_pause_h264_25fps"})
      if (clip.name == name) subset.push_back(clip);
  return subset;
}

TEST_F(LabelledSet, WhatComesToRestEndsItsEventAndEveryLaterEventIsItsOwn) {
  // The detector's defaults: the settle time and the hold after it.
  constexpr double kSettleAndHoldSeconds = 0.75 + 0.5;
  for (const Clip& clip : RestingSubset()) {
    SCOPED_TRACE(clip.name);
    std::string error;
    ASSERT_TRUE(WriteClip(clip, Folder(), &error)) << error;
    const Score score = ScoreEvents(clip.Truth(), Scan(clip, clip.ScanArguments("")));
    EXPECT_EQ(score.ownEvents, score.trueEvents) << Notes(score);
    EXPECT_EQ(score.falseEvents, 0) << Notes(score);
    // A person walking in from the edge shows a sliver at first: a quarter
    // of a second at 30 fps until enough of it is in view.
    EXPECT_LE(score.worstStartError, std::max(kStartTolerance, clip.fps / 4)) << Notes(score);
    EXPECT_LE(score.worstEndError, static_cast<int>((kSettleAndHoldSeconds + 0.3) * clip.fps)) << Notes(score);
  }
}

// The number of B pictures in a recording, by ffprobe.
int BPictures(const std::string& path) {
  const test::ProgramRun probe = test::RunProgram(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of", "csv=p=0",
                  QString::fromStdString(path)},
      60000);
  return static_cast<int>(probe.out.count('B'));
}

// Within two frames; where motion sets in again from a standstill (the
// paused scene), within three, as the help says: the first steps are a
// pixel or two, and whether the frame they show in is looked at decides.
TEST_F(LabelledSet, TheFastScanFindsTheEventsOfTheExactScanOnH264WithBPictures) {
  std::vector<Clip> clips{Named("yard_h264")};
  for (const Clip& clip : RestingSubset())
    if (clip.codec == Clip::Codec::H264) clips.push_back(clip);
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.name);
    const int tolerance = clip.freezes.empty() ? 2 : 3;
    if (!QFileInfo::exists(QString::fromStdString(PathOf(clip)))) {
      std::string error;
      ASSERT_TRUE(WriteClip(clip, Folder(), &error)) << error;
    }
    ASSERT_GT(BPictures(PathOf(clip)), 0);
    const std::vector<FoundEvent> fast = Scan(clip, clip.ScanArguments(MaskPath(clip)));
    std::vector<std::string> exactArguments = clip.ScanArguments(MaskPath(clip));
    exactArguments.push_back("--exact");
    const std::vector<FoundEvent> exact = Scan(clip, exactArguments);
    ASSERT_EQ(fast.size(), exact.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      EXPECT_NEAR(fast[i].startFrame, exact[i].startFrame, tolerance) << "event " << i;
      EXPECT_NEAR(fast[i].endFrame, exact[i].endFrame, tolerance) << "event " << i;
    }
  }
}

// --- The HTML report in headless Chromium --------------------------------

struct Rgb {
  int r, g, b;
};

bool Near(QRgb pixel, Rgb want) {
  return std::abs(qRed(pixel) - want.r) <= 8 && std::abs(qGreen(pixel) - want.g) <= 8 &&
         std::abs(qBlue(pixel) - want.b) <= 8;
}

constexpr Rgb kPlotArea{0xf4, 0xf8, 0xff};
constexpr Rgb kEventShade{0xff, 0xc0, 0x4d};

struct Span {
  int from, to;  // columns, to exclusive
};

// Runs of the shading colour along one row of the screenshot, pieces closer
// than a few pixels joined (the measure's line crosses the shading).
std::vector<Span> ShadedRuns(const QImage& image, int row, int left, int right) {
  std::vector<Span> runs;
  for (int x = left; x < right; ++x) {
    if (!Near(image.pixel(x, row), kEventShade)) continue;
    if (!runs.empty() && x - runs.back().to <= 3)
      runs.back().to = x + 1;
    else
      runs.push_back({x, x + 1});
  }
  return runs;
}

TEST_F(LabelledSet, HtmlReportOfThreeRecordingsInABrowser) {
  const QString chromium = QStandardPaths::findExecutable("chromium");
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed (Debian package chromium): the page is not looked at";

  const std::vector<Clip> clips{Named("street_mpeg4"), Named("yard_h264"), Named("trees_h264")};
  const QString out = QString::fromStdString(Folder()) + "/html_run";
  const QString page = out + "/events.html";
  QStringList arguments{"--detector", "scene", "--quiet", "--into", out + "/clips", "--report", page};
  for (const Clip& clip : clips) arguments << QString::fromStdString(PathOf(clip));
  const test::ProgramRun splice = test::RunProgram(ORDVANE_SPLICE_PROGRAM, arguments, 180000);
  ASSERT_EQ(splice.exitCode, 0) << splice.err.toStdString();

  // The browser, kept off the network and away from any profile.
  QTemporaryDir profile;
  const QStringList quiet{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--user-data-dir=" + profile.path(), "--window-size=1100,800", "--hide-scrollbars"};
  const QString url = "file://" + page;
  const test::ProgramRun dom = test::RunProgram(chromium, quiet + QStringList{"--dump-dom", url}, 120000);
  ASSERT_EQ(dom.exitCode, 0) << dom.err.toStdString();
  const QString html = dom.out;

  // Per recording: a section with a plot; per event a shading at its frames,
  // a table row with three pictures and a link to a clip that exists.
  const QStringList sections = html.split("<section class=\"input\"").mid(1);
  ASSERT_EQ(sections.size(), 3);
  std::vector<std::vector<Span>> shadedFrames;
  std::vector<int> frameCounts;
  std::vector<QString> plots;
  int eventsBefore = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(clips[static_cast<std::size_t>(i)].name);
    const QString& section = sections[i];
    // The plot is a picture of its own beside the page.
    const QRegularExpressionMatch plotLink = QRegularExpression("<img class=\"plot\"[^>]* src=\"([^\"]+)\"").match(section);
    ASSERT_TRUE(plotLink.hasMatch());
    plots.push_back(QDir(out).filePath(plotLink.captured(1)));
    QFile plotFile(plots.back());
    ASSERT_TRUE(plotFile.open(QIODevice::ReadOnly)) << plots.back().toStdString();
    const QString plot = QString::fromUtf8(plotFile.readAll());
    const QRegularExpressionMatch frames = QRegularExpression("<svg class=\"plot\"[^>]*data-frames=\"(\\d+)\"").match(plot);
    ASSERT_TRUE(frames.hasMatch());
    frameCounts.push_back(frames.captured(1).toInt());
    std::vector<Span> events;
    auto shading = QRegularExpression("<rect class=\"event\" data-start-frame=\"(\\d+)\" data-end-frame=\"(\\d+)\"")
                       .globalMatch(plot);
    while (shading.hasNext()) {
      const QRegularExpressionMatch m = shading.next();
      events.push_back({m.captured(1).toInt(), m.captured(2).toInt()});
    }
    std::vector<FoundEvent> found;
    for (const Span& e : events) found.push_back({e.from, e.to});
    const Score score = ScoreEvents(clips[static_cast<std::size_t>(i)].Truth(), found);
    EXPECT_EQ(score.missed + score.falseEvents, 0) << Notes(score);
    EXPECT_LE(score.worstStartError, kStartTolerance) << Notes(score);
    shadedFrames.push_back(events);

    EXPECT_EQ(section.count(QRegularExpression("<li class=\"event\"")), static_cast<int>(events.size()));
    // Each event's pictures are in the page's folder, to load when it is shown.
    for (int e = 0; e < static_cast<int>(events.size()); ++e)
      for (const char* which : {"first", "peak", "last", "large"})
        EXPECT_TRUE(QFileInfo(out + QString("/events_files/e%1-%2.jpg").arg(eventsBefore + e + 1).arg(which)).isFile())
            << "event " << e << " " << which;
    eventsBefore += static_cast<int>(events.size());
    auto links = QRegularExpression("<a class=\"clip\" href=\"([^\"]+)\">").globalMatch(section);
    int linked = 0;
    while (links.hasNext()) {
      const QString target = QDir(out).filePath(QUrl::fromPercentEncoding(links.next().captured(1).toUtf8()));
      EXPECT_TRUE(QFileInfo(target).isFile()) << target.toStdString();
      ++linked;
    }
    EXPECT_EQ(linked, static_cast<int>(events.size()));
  }

  // The picture: the first plot's shading lies at its events' frames, as
  // the browser draws it.
  const QString shot = out + "/shot.png";
  const test::ProgramRun screenshot =
      test::RunProgram(chromium, quiet + QStringList{"--screenshot=" + shot, "file://" + plots[0]}, 120000);
  ASSERT_EQ(screenshot.exitCode, 0) << screenshot.err.toStdString();
  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  int top = -1;
  for (int y = 0; y < image.height() && top < 0; ++y) {
    int area = 0;
    for (int x = 0; x < image.width(); ++x) area += Near(image.pixel(x, y), kPlotArea) || Near(image.pixel(x, y), kEventShade);
    if (area > 800) top = y;
  }
  ASSERT_GE(top, 0) << "no plot in the screenshot";
  const int row = top + 40;
  int left = image.width(), right = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (Near(image.pixel(x, row), kPlotArea) || Near(image.pixel(x, row), kEventShade)) {
      left = std::min(left, x);
      right = std::max(right, x + 1);
    }
  }
  const double width = right - left;
  const std::vector<Span> runs = ShadedRuns(image, row, left, right);
  ASSERT_EQ(runs.size(), shadedFrames[0].size());
  for (std::size_t e = 0; e < runs.size(); ++e) {
    const double from = left + width * shadedFrames[0][e].from / frameCounts[0];
    const double to = left + width * shadedFrames[0][e].to / frameCounts[0];
    EXPECT_NEAR(runs[e].from, from, 2.0) << "event " << e;
    EXPECT_NEAR(runs[e].to, to, 2.0) << "event " << e;
  }
}

}  // namespace
}  // namespace batch::labelled
