// The editor's subsystems inside the real main window: on the fake control
// for the image ownership, and on the real engine and image tools from
// Spool Load to the files they leave behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <opencv2/core.hpp>

#include "editor/shell/frame_coordinator.h"
#include "editor/shell/frm_main.h"
#include "editor/shell/image_box.h"
#include "editor/shell/spool_player.h"
#include "editor/snapshot/snapshot.h"
#include "tests/editor/editor_harness.h"
#include "tests/support/synthetic_video.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/user_choices.h"
#include "video/engine/video_engine.h"
#include "video/fake/fake_video.h"

namespace editor::test {
namespace {

// --- On the fake control ------------------------------------------------------

TEST(EditorWindow, UnloadAfterAGrabReleasesEveryImageOnce) {
  QTemporaryDir folder;
  video::fake::FakeVideo fake;
  video::fake::FakeTools tools(fake.log);
  ScriptedDialogs dialogs;
  FrmMain window(fake, tools, dialogs, {.programFolder = folder.path(), .splash = SplashMode::Skip});
  window.Widgets().Initialize->click();
  const ImageHandles loaded = window.Player().Images();
  window.GetSnapshot().GrabView(1);
  ASSERT_EQ(window.GetSnapshot().Current(), loaded.result_image1);
  fake.log.Clear();

  window.Widgets().btnClose->click();

  QStringList released = fake.log.TextsOf("ReleaseImage");
  released.sort();
  QStringList expected;
  for (video::ImageHandle h : {loaded.Image, loaded.GreyImage, loaded.result_image1, loaded.result_image2,
                               loaded.result_image3, loaded.result_image4, loaded.snapshotOwn, loaded.SobelFilterImage})
    expected << QStringLiteral("ReleaseImage(%1)").arg(h);
  expected.sort();
  EXPECT_EQ(released, expected);
}

// --- On the real engine -------------------------------------------------------

class Choices : public video::engine::UserChoices {
 public:
  QStringList answers;
  int asked = 0;
  QString ChooseSpool(QWidget*) override { return Next(); }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return Next(); }

 private:
  QString Next() {
    ++asked;
    return answers.isEmpty() ? QString() : answers.takeFirst();
  }
};

// A blue scene with a yellow square that stands still except in the bursts
// [first, last): there it moves `stepPx` pixels a frame in the burst's
// direction, so frame i differs from frame i - 1 exactly for i in a burst.
struct Scene {
  struct Burst {
    int first, last, direction;
  };
  std::vector<Burst> bursts;
  int squarePx = 12;
  int stepPx = 4;

  int SquareX(int frame) const {
    int x = 0;
    for (const Burst& b : bursts) x += b.direction * stepPx * std::clamp(frame - b.first + 1, 0, b.last - b.first);
    return x;
  }
  void Paint(int frame, cv::Mat& bgr) const {
    bgr.setTo(cv::Scalar(200, 50, 50));
    bgr(cv::Rect(SquareX(frame), bgr.rows / 2 - squarePx / 2, squarePx, squarePx)).setTo(cv::Scalar(0, 255, 255));
  }
};

// Where the yellow square is in a decoded colour frame (its left edge).
int FindSquareX(const cv::Mat& bgr) {
  const int row = bgr.rows / 2;
  for (int x = 0; x < bgr.cols; ++x) {
    const cv::Vec3b p = bgr.at<cv::Vec3b>(row, x);
    if (p[1] > 150 && p[2] > 150 && p[0] < 100) return x;
  }
  return -1;
}

// Mean of |B - R| over the picture: large for the blue-and-yellow spool,
// about 0 for a grey view.
double ColourSpread(const cv::Mat& bgr) {
  cv::Mat channels[3];
  cv::split(bgr, channels);
  cv::Mat diff;
  cv::absdiff(channels[0], channels[2], diff);
  return cv::mean(diff)[0];
}

class EngineEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    auto owned = std::make_unique<Choices>();
    choices = owned.get();
    engine.SetChoices(std::move(owned));
    window = std::make_unique<FrmMain>(engine, tools, dialogs,
                                       FrmMainOptions{.programFolder = dir.path(), .splash = SplashMode::Skip});
  }

  QString MakeSpool(const Scene& scene, int frames, int width = 64, int height = 48) {
    const QString path = dir.filePath("spool.avi");
    ::test::SyntheticSpec spec;
    spec.path = path.toStdString();
    spec.width = width;
    spec.height = height;
    spec.frameCount = frames;
    std::string error;
    EXPECT_TRUE(::test::WriteSyntheticVideo(spec, [&](int i, cv::Mat& bgr) { scene.Paint(i, bgr); }, &error))
        << error;
    return path;
  }
  void Load(const QString& spool) {
    choices->answers.prepend(spool);
    w().Initialize->click();
    ASSERT_TRUE(w().btnStart->isEnabled()) << Panel1().toStdString();
  }
  // Splicing on, drop on threshold, trigger level `level`, into `folder`.
  void SpliceInto(const QString& folder, int level) {
    QDir().mkpath(folder);
    w().CheckMotion->click();
    w().CheckDropThreshold->click();
    w().txtSpliceDir->setText(folder);
    w().SliderTrigger->setValue(level);
  }
  // Play pressed, then the playback ticks driven directly until Stop; the
  // number of ticks.
  int PlayToEnd(int maxTicks = 100000) {
    w().btnStart->click();
    int ticks = 0;
    while (w().CaptureTimer->isActive() && ticks < maxTicks) {
      window->Coordinator().Tick();
      ++ticks;
    }
    return ticks;
  }
  EditorWidgets& w() { return window->Widgets(); }
  QString Panel1() { return w().statusPanel1->text(); }
  QStringList Listed() {
    QStringList names;
    for (int i = 0; i < w().List1->count(); ++i) names << w().List1->item(i)->text();
    return names;
  }
  QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  QTemporaryDir dir;
  video::engine::VideoEngine engine;
  video::engine::OpenCvImageTools tools{engine.Images()};
  Choices* choices = nullptr;
  ScriptedDialogs dialogs;
  std::unique_ptr<FrmMain> window;
};

TEST_F(EngineEditor, SplicesEachMotionBurstIntoItsOwnFile) {
  const Scene scene{{{20, 30, 1}, {60, 70, -1}}};
  Load(MakeSpool(scene, 90));
  const QString folder = dir.filePath("splices");
  SpliceInto(folder, 5);

  EXPECT_EQ(PlayToEnd(), 90);

  // The frame whose analysis sees the motion is at index i; the counter is
  // then at i + 1, where the splice starts. It ends when frame 30 (70) shows
  // no motion, and holds the frames of the ticks in between, twice each.
  EXPECT_EQ(Listed(), QStringList({"KQZT_21.avi", "KQZT_61.avi"}));
  EXPECT_EQ(FilesIn(folder), QStringList({"KQZT_21.avi", "KQZT_61.avi"}));
  for (int start : {21, 61}) {
    SCOPED_TRACE(start);
    const std::string path = (folder + QStringLiteral("/KQZT_%1.avi").arg(start)).toStdString();
    const ::test::VideoProbe probe = ::test::ProbeVideo(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.frameCount, 2 * 10);
    EXPECT_DOUBLE_EQ(probe.fps, 25.0);
    const std::vector<cv::Mat> frames = ::test::DecodeAllFrames(path);
    ASSERT_EQ(frames.size(), 20u);
    for (int k = 0; k < 20; ++k) {
      EXPECT_GT(ColourSpread(frames[k]), 50.0) << "colour frame " << k;
      EXPECT_NEAR(FindSquareX(frames[k]), scene.SquareX(start + k / 2), 1) << "frame " << k;
    }
  }
  w().btnClose->click();
  EXPECT_EQ(engine.Images().LiveCount(), 0u) << "no image left behind by the splice starts";
}

TEST_F(EngineEditor, ShortSpliceLeavesNoFramesInTheNextKeptOne) {
  // A burst of 2 frames gives a splice of 2 frames, not kept; the next one
  // must start from an empty file.
  const Scene scene{{{10, 12, 1}, {30, 38, 1}}};
  Load(MakeSpool(scene, 50));
  const QString folder = dir.filePath("splices");
  SpliceInto(folder, 5);

  PlayToEnd();

  EXPECT_EQ(Listed(), QStringList({"KQZT_31.avi"}));
  const std::vector<cv::Mat> frames = ::test::DecodeAllFrames((folder + "/KQZT_31.avi").toStdString());
  ASSERT_EQ(frames.size(), 16u);
  EXPECT_NEAR(FindSquareX(frames.front()), scene.SquareX(31), 1);
  EXPECT_EQ(FilesIn(folder), QStringList({"KQZT_31.avi"}));
}

TEST_F(EngineEditor, ClosingTheWindowMidSpliceKeepsAReadableSplice) {
  const Scene scene{{{10, 40, 1}}, 12, 1};
  Load(MakeSpool(scene, 50));
  const QString folder = dir.filePath("splices");
  SpliceInto(folder, 3);
  w().btnStart->click();
  for (int i = 0; i < 20; ++i) window->Coordinator().Tick();  // the splice started at 11
  ASSERT_TRUE(window->Splicer().State().SpliceActive);

  window->close();

  EXPECT_EQ(FilesIn(folder), QStringList({"KQZT_11.avi"}));
  const ::test::VideoProbe probe = ::test::ProbeVideo((folder + "/KQZT_11.avi").toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.frameCount, 2 * 9);
}

TEST_F(EngineEditor, SplicesPastFrame32767UnderTheirTrueNames) {
  constexpr int kFrames = 32800;
  const Scene scene{{{32770, 32775, 1}}, 6, 2};
  Load(MakeSpool(scene, kFrames, 16, 16));
  EXPECT_EQ(w().FrameNo->text(), QStringLiteral("1/%1").arg(kFrames));
  const QString folder = dir.filePath("splices");
  SpliceInto(folder, 4);
  // Jump close to the burst by reading frames, without the analysis.
  for (int i = 0; i < 32760; ++i) engine.Capture(window->Player().Images().Image);

  EXPECT_EQ(PlayToEnd(), kFrames - 32760);

  EXPECT_EQ(engine.CurrentFrame(), kFrames);
  EXPECT_EQ(Listed(), QStringList({"KQZT_32771.avi"}));
  EXPECT_EQ(::test::ProbeVideo((folder + "/KQZT_32771.avi").toStdString()).frameCount, 10);
}

TEST_F(EngineEditor, RecordsTheChosenViewFromLoadToStop) {
  const QString output = dir.filePath("lumivanced.avi");
  dialogs.saveAnswers = {output};
  w().Command4->click();
  w().CheckE->click();
  Load(MakeSpool(Scene{{{5, 10, 1}}}, 30));

  EXPECT_EQ(PlayToEnd(), 30);

  const ::test::VideoProbe probe = ::test::ProbeVideo(output.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.frameCount, 2 * 30);
  EXPECT_EQ(probe.width, 64);
  EXPECT_EQ(probe.height, 48);
  const std::vector<cv::Mat> frames = ::test::DecodeAllFrames(output.toStdString());
  ASSERT_FALSE(frames.empty());
  for (const cv::Mat& f : {frames.front(), frames.back()}) {
    // The Edge Filter view: grey, black where the scene is flat, bright only
    // along the square's border; the colour frame is bright blue all over.
    EXPECT_LT(ColourSpread(f), 5.0);
    cv::Mat grey;
    cv::extractChannel(f, grey, 1);
    EXPECT_LT(grey.at<uchar>(2, 2), 30);
    double maxValue = 0;
    cv::minMaxLoc(grey, nullptr, &maxValue);
    EXPECT_GT(maxValue, 100);
  }

  // A second playback after Rewind writes into no file and breaks nothing.
  QFile before(output);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray bytes = before.readAll();
  w().Rewind->click();  // shows frame 0 without analysing it
  EXPECT_EQ(PlayToEnd(), 29);
  QFile after(output);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), bytes);
}

TEST_F(EngineEditor, OutputFileAndSplicesKeepTheirOwnFrames) {
  const QString output = dir.filePath("view.avi");
  w().textParaFile->setText(output);
  const Scene scene{{{20, 30, 1}}};
  Load(MakeSpool(scene, 40));
  const QString folder = dir.filePath("splices");
  SpliceInto(folder, 5);  // "Motion Threshold" checked after the load

  PlayToEnd();

  const std::vector<cv::Mat> viewFrames = ::test::DecodeAllFrames(output.toStdString());
  EXPECT_EQ(viewFrames.size(), 2u * 40);
  for (const cv::Mat& f : viewFrames) ASSERT_LT(ColourSpread(f), 5.0) << "only view frames";
  ASSERT_EQ(Listed(), QStringList({"KQZT_21.avi"}));
  const std::vector<cv::Mat> spliceFrames = ::test::DecodeAllFrames((folder + "/KQZT_21.avi").toStdString());
  EXPECT_EQ(spliceFrames.size(), 20u);
  for (const cv::Mat& f : spliceFrames) ASSERT_GT(ColourSpread(f), 50.0) << "only colour frames";
}

TEST_F(EngineEditor, SnapshotOfAViewIsCaptionedSavedAndCopied) {
  Load(MakeSpool(Scene{{{5, 10, 1}}}, 250));
  w().btnStart->click();
  for (int i = 0; i < 41; ++i) window->Coordinator().Tick();
  w().Pause->click();
  ASSERT_EQ(engine.CurrentFrame(), 41);

  QTest::mouseClick(w().Motion, Qt::LeftButton);
  EXPECT_EQ(Panel1(), "Captured frame Motion: 41/250");
  EXPECT_EQ(w().SnapShot->Picture().size(), QSize(64, 48));

  const QString jpg = dir.filePath("snap.jpg");
  const QString bmp = dir.filePath("snap.bmp");
  choices->answers = {jpg, bmp};
  w().SaveJPG->click();
  EXPECT_EQ(Panel1(), "JPEG saved");
  EXPECT_EQ(QImage(jpg).size(), QSize(64, 48));
  w().SaveBMP->click();
  EXPECT_EQ(Panel1(), "Bitmap saved");
  EXPECT_EQ(QImage(bmp).size(), QSize(64, 48));
  w().ToClipboard->click();
  EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(64, 48));

  w().btnStop->click();
  w().btnClose->click();
  EXPECT_EQ(engine.Images().LiveCount(), 0u) << "every buffer, the splice writers' too, released";
  const int askedBefore = choices->asked;
  Snapshot& snapshot = window->GetSnapshot();
  for (auto exportIt : {&Snapshot::SaveJpg, &Snapshot::SaveBmp, &Snapshot::SendToClipboard}) {
    w().statusPanel1->clear();
    (snapshot.*exportIt)();
    EXPECT_EQ(Panel1(), "Nothing to save. Capture an image first!");
  }
  EXPECT_EQ(choices->asked, askedBefore);
}

}  // namespace
}  // namespace editor::test
