// The spool player on the real engine: synthetic spools whose frames carry
// their own index, played by the real CaptureTimer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <numeric>

#include "editor/shell/frame_coordinator.h"
#include "editor/shell/frm_main.h"
#include "editor/shell/spool_player.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/synthetic_video.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/video_engine.h"

namespace {

using Codec = test::SyntheticSpec::Codec;

// Runs each test once per codec. SetUp writes a short clip whose frames have their index painted
// in, and puts a window on the real engine. Yield is replaced by a hook that reads the index back
// from the pixels, so the tests can tell which frame was worked on without trusting the player's
// own counter.
class EnginePlayer : public ::testing::TestWithParam<Codec> {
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
    // Names the clip before the window exists, so that Initialize can load it without anyone
    // choosing a file.
    engine.SetStartupFile(QString::fromStdString(clip.path));
    editor::FrmMainOptions options;
    options.programFolder = dir.path();
    options.splash = editor::SplashMode::Skip;
    window = std::make_unique<editor::FrmMain>(engine, tools, dialogs, options);
    // Each analysis yields first thing: note which frame it works on.
    window->Services().Yield = [this] {
      const int shown = ShownFrame();
      // An analysis may yield several times, so an index is noted only when it changes: yields on
      // frames 0, 0, 1 leave {0, 1}.
      if (analysed.empty() || analysed.back() != shown) analysed.push_back(shown);
      // The test's hook runs before the events, so it sees the frame noted above; the events then
      // let timer ticks and clicks arrive in the middle of an analysis.
      if (onYield) onYield();
      QCoreApplication::processEvents();
    };
  }
  // Members are destroyed in reverse order, so the hook and the list that Yield uses would go
  // before the window. Closing the window here keeps them alive for as long as it can yield.
  void TearDown() override { window.reset(); }

  void Click(const char* name) { window->findChild<QPushButton*>(name)->click(); }
  bool On(const char* name) { return window->findChild<QWidget*>(name)->isEnabled(); }
  int ShownFrame() {
    const video::engine::StoredImage* image = engine.Images().Get(window->Player().Images().Image);
    // No stored image gives -2, which cannot be taken for one of the indexes 0 to 11.
    return image ? test::IndexOfFrame(image->pixels) : -2;
  }
  // Runs the event loop until the spool stopped at its end (or a deadline).
  bool PlayToStop() {
    // Rewind becomes enabled only once the spool has stopped, so it serves as the sign of the end.
    // The limit of 20 seconds turns a spool that never stops into a failure.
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
  onYield = [this] {
    // Pause is a toggle. Without the timer check, a later yield on the same frame would click it
    // again and resume play.
    if (ShownFrame() == 5 && window->Widgets().CaptureTimer->isActive()) Click("Pause");
  };
  Click("btnStart");
  QDeadlineTimer deadline(20000);
  while (!On("NextFrame") && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  onYield = nullptr;
  ASSERT_TRUE(On("NextFrame"));
  QCoreApplication::processEvents();
  EXPECT_EQ(ShownFrame(), 5);

  // With frame 5 shown the spool already stands at 6. NextFrame reads 6 and then 7, leaving it at
  // 8; Back goes two back to 6 and reads that, so one click moves the picture by one frame.
  const struct {
    const char* button;
    int frame;
  } steps[] = {{"NextFrame", 6}, {"NextFrame", 7}, {"Back", 6}, {"Back", 5}, {"Back", 4}, {"NextFrame", 5}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.button);
    analysed.clear();
    Click(step.button);
    EXPECT_EQ(ShownFrame(), step.frame);
    // Only the frame that ends up shown may be analysed, not those Back passes over.
    EXPECT_EQ(analysed, std::vector<int>({step.frame}));
  }
  // Unload is disabled while paused, so the spool must be stopped before it can be closed.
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

}  // namespace
