// Which file each frame reaches, on the fake's model of the video control's
// writers: the splice file takes only the colour frame of the playback tick,
// the view recording only its view image.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "tests/editor/editor_harness.h"

namespace editor::test {
namespace {

using video::fake::FakeWriter;
using video::fake::ImageKind;

bool AllAre(const std::vector<video::ImageHandle>& frames, video::ImageHandle image) {
  return std::all_of(frames.begin(), frames.end(), [&](video::ImageHandle f) { return f == image; });
}

TEST(FrameWriters, SpliceAndViewFramesReachOnlyTheirOwnFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EditorHarness h;
  const QString viewFile = dir.filePath("view.avi");
  h.w.textParaFile->setText(viewFile);
  h.w.CheckE->click();  // the Edge Filter view is recorded
  h.LoadHandles();      // opens the view file
  h.w.txtSpliceDir->setText(dir.path());
  h.w.CheckMotion->click();
  h.w.CheckDropThreshold->click();
  h.w.btnStart->click();
  h.w.CaptureTimer->stop();  // the ticks are driven below
  // Deltas per tick: the second starts a splice (>= 128), the eighth ends it.
  h.tools.script.Queue("SumRect",
                       {0, 1500 * 1500, 1500 * 1500, 1500 * 1500, 1500 * 1500, 1500 * 1500, 1500 * 1500, 0, 0});
  for (int tick = 0; tick < 9; ++tick) h.coordinator.Tick();
  h.w.btnStop->click();

  const std::vector<FakeWriter>& writers = h.video.Writers();
  ASSERT_EQ(writers.size(), 2u);
  const FakeWriter& view = writers[0];
  const FakeWriter& splice = writers[1];
  EXPECT_EQ(view.fileName, viewFile);
  EXPECT_EQ(view.kind, ImageKind::Grey);
  EXPECT_EQ(view.frames.size(), 2u * 9) << "every analysed frame twice";
  EXPECT_TRUE(AllAre(view.frames, h.Images().result_image2)) << "only the view's image reaches the view file";
  EXPECT_FALSE(view.open) << "Stop finalised the view file";

  EXPECT_EQ(splice.fileName, dir.filePath("VideoTemp.avi"));
  EXPECT_EQ(splice.kind, ImageKind::Colour);
  // Ticks 3 to 8 write; the frame whose analysis started the splice is not in it.
  EXPECT_EQ(splice.frames.size(), 2u * 6);
  EXPECT_TRUE(AllAre(splice.frames, h.Images().Image)) << "only the colour frame reaches the splice file";
  EXPECT_EQ(splice.flushes, 6);
  EXPECT_FALSE(splice.open) << "the splice's own end finalised it";
}

// A splice outlives Stop, an unload and the next load; its file does not:
// Stop finishes it with what was played, and its own close at its end must
// not cut the next spool's view recording short.
TEST(FrameWriters, ASpliceThatOutlivesStopKeepsItsFramesAndSparesTheNextViewFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EditorHarness h;
  constexpr int kBig = 1500 * 1500;  // a delta that starts a splice
  h.w.textParaFile->setText(dir.filePath("view1.avi"));
  h.LoadHandles();
  h.w.txtSpliceDir->setText(dir.path());
  h.w.CheckMotion->click();
  h.w.CheckDropThreshold->click();  // only a quiet frame ends the splice
  h.w.btnStart->click();
  h.w.CaptureTimer->stop();
  h.tools.script.Queue("SumRect", {0, kBig, kBig, kBig});
  for (int tick = 0; tick < 4; ++tick) h.coordinator.Tick();  // the splice starts at frame 2
  h.w.btnStop->click();

  h.w.btnClose->click();
  h.w.textParaFile->setText(dir.filePath("view2.avi"));
  h.LoadHandles();
  h.w.btnStart->click();
  h.w.CaptureTimer->stop();
  // Still running, the splice ends at the seventh tick (frame 7): kept.
  h.tools.script.Queue("SumRect", {kBig, kBig, kBig, kBig, kBig, kBig, 0, 0});
  for (int tick = 0; tick < 8; ++tick) h.coordinator.Tick();
  ASSERT_TRUE(h.Log().contains("AviCloseWrite()")) << "the splice's own close came";

  const std::vector<FakeWriter>& writers = h.video.Writers();
  ASSERT_EQ(writers.size(), 3u);
  const FakeWriter& splice = writers[1];
  EXPECT_EQ(splice.kind, ImageKind::Colour);
  EXPECT_FALSE(splice.open);
  EXPECT_EQ(splice.frames.size(), 2u * 2) << "ticks 3 and 4 only: the next spool's frames are not the splice's";
  const FakeWriter& view2 = writers[2];
  EXPECT_EQ(view2.fileName, dir.filePath("view2.avi"));
  EXPECT_TRUE(view2.open) << "the splice's close reached the view recording";
  EXPECT_EQ(view2.frames.size(), 2u * 8);
  h.w.btnStop->click();
  EXPECT_FALSE(view2.open);
}

TEST(FrameWriters, StepsWriteTheViewButNoSpliceFrame) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EditorHarness h;
  h.w.textParaFile->setText(dir.filePath("view.avi"));
  h.LoadHandles();  // the Motion view is recorded
  h.w.txtSpliceDir->setText(dir.path());
  h.w.CheckMotion->click();
  h.w.btnStart->click();
  h.w.Pause->click();
  h.tools.script.Queue("SumRect", {1500 * 1500, 1500 * 1500, 1500 * 1500});
  h.w.NextFrame->click();  // starts a splice: its writer opens
  h.w.NextFrame->click();
  h.w.Back->click();

  const std::vector<FakeWriter>& writers = h.video.Writers();
  ASSERT_EQ(writers.size(), 2u);
  EXPECT_EQ(writers[0].frames, std::vector<video::ImageHandle>(6, h.Images().result_image1));
  EXPECT_TRUE(writers[1].frames.empty()) << "Next and Back write no splice frame";
  EXPECT_TRUE(writers[1].open);
}

}  // namespace
}  // namespace editor::test
