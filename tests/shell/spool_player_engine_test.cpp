// The spool player on the real engine: synthetic spools whose frames carry
// their own index, played by the real CaptureTimer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <numeric>

#include "editor/shell/frame_coordinator.h"
#include "editor/shell/frm_main.h"
#include "editor/shell/spool_player.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_video.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/video_engine.h"

namespace {

using Codec = test::SyntheticSpec::Codec;

// The window on the real engine, on a spool whose frames carry their index.
class PlayerOnEngine {
 protected:
  void OpenWindow(const QString& spool) {
    engine.SetStartupFile(spool);
    editor::FrmMainOptions options;
    options.programFolder = dir.path();
    options.splash = editor::SplashMode::Skip;
    window = std::make_unique<editor::FrmMain>(engine, tools, dialogs, options);
    // Each analysis yields first thing: note which frame it works on.
    window->Services().Yield = [this] {
      const int shown = ShownFrame();
      if (analysed.empty() || analysed.back() != shown) analysed.push_back(shown);
      if (onYield) onYield();
      QCoreApplication::processEvents();
    };
  }
  void Click(const char* name) { window->findChild<QPushButton*>(name)->click(); }
  bool On(const char* name) { return window->findChild<QWidget*>(name)->isEnabled(); }
  int ShownFrame() {
    const video::engine::StoredImage* image = engine.Images().Get(window->Player().Images().Image);
    return image ? test::IndexOfFrame(image->pixels) : -2;
  }
  // Plays, and pauses as the picture showing `index` is analysed; true once
  // the spool is paused.
  bool PlayAndPauseAt(int index) {
    onYield = [this, index] {
      if (ShownFrame() == index && window->Widgets().CaptureTimer->isActive()) Click("Pause");
    };
    Click("btnStart");
    QDeadlineTimer deadline(20000);
    while (!On("NextFrame") && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    onYield = nullptr;
    QCoreApplication::processEvents();
    return On("NextFrame");
  }
  // Runs the event loop until the spool stopped at its end (or a deadline).
  bool PlayToStop() {
    QDeadlineTimer deadline(20000);
    while (!On("Rewind") && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return On("Rewind");
  }

  QTemporaryDir dir;
  video::engine::VideoEngine engine;
  // Refers to the engine's image store, so the engine has to be declared before it.
  video::engine::OpenCvImageTools tools{engine.Images()};
  editor::testing::ScriptedDialogs dialogs;
  std::unique_ptr<editor::FrmMain> window;
  std::vector<int> analysed;
  std::function<void()> onYield;
};

class EnginePlayer : public PlayerOnEngine, public ::testing::TestWithParam<Codec> {
 protected:
  static constexpr int kFrames = 12;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    test::SyntheticSpec clip;
    clip.path = dir.filePath("spool.avi").toStdString();
    clip.frameCount = kFrames;
    clip.codec = GetParam();
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo(clip, test::PaintIndex, &error)) << error;
    OpenWindow(QString::fromStdString(clip.path));
  }
  void TearDown() override { window.reset(); }
};

TEST_P(EnginePlayer, PlaysEveryFrameOnceThenStopsRewindsAndUnloads) {
  Click("Initialize");
  ASSERT_FALSE(On("Initialize")) << window->Widgets().statusPanel1->text().toStdString();
  EXPECT_EQ(window->findChild<QLabel*>("FrameNo")->text(), QString("1/%1").arg(kFrames));
  // One for each buffer that Spool Load creates; Unload must bring the count back to 0.
  EXPECT_EQ(engine.Images().LiveCount(), 8u);

  analysed.clear();  // Spool Load's own yields come before any frame
  Click("btnStart");
  ASSERT_TRUE(PlayToStop());
  // The expected list is 0 to 11 in order, so a frame that is dropped or out of place fails the
  // comparison.
  std::vector<int> all(kFrames);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(analysed, all);
  EXPECT_FALSE(On("btnStart"));

  Click("Rewind");
  EXPECT_EQ(ShownFrame(), 0);
  EXPECT_TRUE(On("btnStart"));

  Click("btnClose");
  EXPECT_EQ(engine.Images().LiveCount(), 0u);
  EXPECT_TRUE(On("Initialize"));
}

TEST_P(EnginePlayer, PausedStepsShowTheNextAndThePreviousFrame) {
  Click("Initialize");
  ASSERT_TRUE(PlayAndPauseAt(5));
  EXPECT_EQ(ShownFrame(), 5);

  const struct {
    const char* button;
    int frame;
  } steps[] = {{"NextFrame", 6}, {"NextFrame", 7}, {"Back", 6}, {"Back", 5}, {"Back", 4}, {"NextFrame", 5}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.button);
    analysed.clear();
    Click(step.button);
    EXPECT_EQ(ShownFrame(), step.frame);
    EXPECT_EQ(analysed, std::vector<int>({step.frame}));
  }
  Click("btnStop");
  Click("btnClose");
  EXPECT_EQ(engine.Images().LiveCount(), 0u);
}

TEST_P(EnginePlayer, ReplayAfterRewindStartsWithoutMotion) {
  Click("Initialize");
  // The first frame a pass analyses, and its motion delta: the delta is set
  // when a frame's analysis completes, so it is read at the first yield of
  // the frame after it.
  int firstFrame = -1;
  int firstFrameDelta = -1;
  int yields = 0;
  onYield = [&] {
    if (firstFrame < 0) firstFrame = ShownFrame();
    // The count goes up only on frames after the first, so the delta is taken once, at the first
    // yield of the second frame.
    if (ShownFrame() != firstFrame && yields++ == 0) firstFrameDelta = window->Coordinator().MotionDelta();
  };
  for (const char* pass : {"first play", "replay after Rewind"}) {
    SCOPED_TRACE(pass);
    // Set back to -1 so that a pass that never reaches a second frame fails instead of keeping the
    // 0 of the pass before.
    firstFrame = firstFrameDelta = -1;
    yields = 0;
    Click("btnStart");
    ASSERT_TRUE(PlayToStop());
    // The first frame of a pass has nothing before it and must show no motion. On the replay, a
    // grey image left over from frame 11 would give frame 0 a false delta.
    EXPECT_EQ(firstFrameDelta, 0) << "frame " << firstFrame << " compared with a frame it does not follow";
    Click("Rewind");
  }
  onYield = nullptr;
  Click("btnClose");
}

// MJPEG frames decode on their own, while H.264 B-frames depend on later ones, so between them the
// two codecs test order and stepping in both an easy and a hard case.
INSTANTIATE_TEST_SUITE_P(Codecs, EnginePlayer, ::testing::Values(Codec::Mjpeg, Codec::H264BFrames),
                         [](const auto& info) { return info.param == Codec::Mjpeg ? "Mjpeg" : "H264"; });

// Camera files whose frames can only be counted (no usable times), made by
// the ffmpeg program from a lossless spool, played through the window with
// decoder threads forced to 1, 2 and FFmpeg's most, and the engine's own choice: on any
// machine, each frame shows its own picture, playing and stepping back.
struct FieldSpool {
  const char* name;
  const char* file;
  std::vector<const char*> steps;  // ffmpeg runs; %D is the folder
  bool cut = false;                // cut at 60 %
};

#define FROM_SOURCE "-i %D/source.avi -pix_fmt yuv420p "
#define XVID FROM_SOURCE "-c:v libxvid -bf 2 -g 12 -q:v 2 %D/x.avi"

const FieldSpool kFieldSpools[] = {
    {"raw_hevc", "h.hevc", {FROM_SOURCE "-c:v libx265 -x265-params log-level=none:bframes=2:keyint=12 %D/h.hevc"}},
    {"xvid_avi", "x.avi", {XVID}},
    {"h264_pts_set_to_dts_mp4", "b.mp4",
     {FROM_SOURCE "-c:v libx264 -bf 3 -g 12 %D/a.mp4", "-i %D/a.mp4 -c copy -bsf:v setts=pts=DTS %D/b.mp4"}},
    {"cut_xvid_avi", "x.avi", {XVID}, true},
};

struct FieldCase {
  FieldSpool spool;
  int decodeThreads;  // 0: the engine's own choice
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.spool.name << " at " << c.decodeThreads << " threads"; }

class FieldPlayer : public PlayerOnEngine, public ::testing::TestWithParam<FieldCase> {
 protected:
  static constexpr int kFrames = 90;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    test::SyntheticSpec source;
    source.path = dir.filePath("source.avi").toStdString();
    source.width = 128;
    source.height = 96;
    source.frameCount = kFrames;
    source.codec = Codec::Ffv1;
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo(source, test::PaintIndex, &error)) << error;
    const FieldSpool& spool = GetParam().spool;
    for (const char* step : spool.steps) {
      QStringList arguments = {"-v", "error", "-y", "-nostdin"};
      arguments += QString(step).replace("%D", dir.path()).split(' ', Qt::SkipEmptyParts);
      const test::ProgramRun run = test::RunProgram("ffmpeg", arguments, 60000);
      ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    const QString path = dir.filePath(spool.file);
    if (spool.cut) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.resize(file.size() * 6 / 10));
    }
    engine.SetDecodeThreads(GetParam().decodeThreads);
    OpenWindow(path);
  }
  void TearDown() override { window.reset(); }

  int FrameCount() {
    const QString text = window->findChild<QLabel*>("FrameNo")->text();  // "1/N"
    return text.section('/', 1).toInt();
  }
};

TEST_P(FieldPlayer, EveryFrameShowsItsOwnPictureForwardAndBack) {
  // FFmpeg's own decode on one thread says which picture each frame is (it
  // drops what an edit list cuts and a packed B-frame the file ends on).
  std::vector<int> expected;
  for (const cv::Mat& picture : test::DecodeAllFrames(dir.filePath(GetParam().spool.file).toStdString()))
    expected.push_back(test::IndexOfFrame(picture));
  ASSERT_GT(expected.size(), static_cast<std::size_t>(kFrames / 3));
  Click("Initialize");
  ASSERT_FALSE(On("Initialize")) << window->Widgets().statusPanel1->text().toStdString();
  const int frames = FrameCount();
  EXPECT_EQ(frames, static_cast<int>(expected.size()));

  analysed.clear();
  Click("btnStart");
  ASSERT_TRUE(PlayToStop());
  // The analyses note a picture again only when it changes (a file cut
  // short may end in a repeat of the picture before).
  std::vector<int> pictures = expected;
  pictures.erase(std::unique(pictures.begin(), pictures.end()), pictures.end());
  int outOfPlace = 0;
  std::string shown;
  for (std::size_t i = 0; i < std::max(pictures.size(), analysed.size()); ++i) {
    if (i < analysed.size()) shown += std::to_string(analysed[i]) + ' ';
    if (i >= analysed.size() || i >= pictures.size() || analysed[i] != pictures[i]) ++outOfPlace;
  }
  EXPECT_EQ(outOfPlace, 0) << "frames played out of place; shown: " << shown;

  // Paused near the middle, fourteen steps back each show the frame before.
  Click("Rewind");
  const int pauseAt = frames / 2;
  ASSERT_TRUE(PlayAndPauseAt(expected[pauseAt]));
  ASSERT_EQ(ShownFrame(), expected[pauseAt]);
  for (int step = 1; step <= 14; ++step) {
    Click("Back");
    EXPECT_EQ(ShownFrame(), expected[pauseAt - step]) << "step back " << step;
  }
  Click("btnStop");
  Click("btnClose");
}

std::vector<FieldCase> FieldCases() {
  std::vector<FieldCase> cases;
  for (const FieldSpool& spool : kFieldSpools)
    for (int threads : {1, 2, 16, 0}) cases.push_back({spool, threads});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, FieldPlayer, ::testing::ValuesIn(FieldCases()), [](const auto& info) {
  return std::string(info.param.spool.name) +
         (info.param.decodeThreads == 0 ? "_own_threads" : "_threads" + std::to_string(info.param.decodeThreads));
});

}  // namespace
