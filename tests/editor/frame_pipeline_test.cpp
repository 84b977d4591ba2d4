/*
 * Runs single frames through the coordinator on fake video and image tools that log their calls. A
 * frame is captured, then passes the motion, edge, topology and threshold stages, and
 * DisplayMotion comes last. The stages hand numbered images on to each other, so call order and
 * handles are checked together. Results queued by function name make a chosen stage fail, and a
 * hook on the yields lets a test act in the middle of a frame.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "editor/shell/image_box.h"
#include "tests/editor/editor_harness.h"

namespace editor::test {
namespace {

// Red and 3 by 3, it cannot be mistaken for a picture the stages produce, so finding it in a view
// proves the view was left alone.
QImage Marker() {
  QImage picture(3, 3, QImage::Format_RGB32);
  picture.fill(Qt::red);
  return picture;
}

TEST(FramePipeline, CallsEveryStageInOrderWithYieldsAndWrites) {
  EditorHarness h;
  h.LoadHandles();
  h.recorder.Arm();
  h.w.CheckE->setChecked(true);
  h.w.SliderTopLow->setValue(128);
  h.w.SliderTopHigh->setValue(129);
  h.w.SliderThreshold->setValue(200);
  h.video.SetCurrentFrame(40);
  // The delta is a tenth of the sum's square root, rounded: the root of 5625 is 75, and 7.5
  // becomes 8.
  h.tools.script.Queue("SumRect", {5625});

  h.AnalyseFrame();

  // Image 7 carries the Sobel result from the edge stage into the topology stage. Image 6 is used
  // twice, first as the topology result that is banded into 5, then as the threshold output, so
  // the band must run before the threshold. The recorded edge view is written twice per frame.
  const QStringList expected = {
      "Capture(2)",  // GreyImage; the fake moves the position to 41
      "Yield()",
      "MotionImage(2, 3)",
      "ImageWidth(3)",
      "ImageHeight(3)",
      "SumRect(3, 0, 0, 32, 24)",
      "SetTextStyle(3, Arial, 10, 255, 127, 127)",
      QString::fromUtf8("DrawText(3, Lumivance\u2122 Delta:8, 5, 10)"),
      "CurrentFrame()",
      "DrawText(3, Frame: 41, 5, 20)",
      "GetPicture(3)",
      "Yield()", "Repaint()", "Yield()",
      "SobelFilter(2, 7)",
      "BandFilter(7, 0, 255, 4)",
      "GetPicture(4)",
      "AviWriteFrame(4)",
      "AviWriteFrame(4)",
      "Yield()", "Repaint()", "Yield()",
      "TopologyImage(2, 7, 6)",
      "BandFilter(6, 128, 129, 5)",
      "GetPicture(5)",
      "Yield()", "Repaint()", "Yield()",
      "ApplyThreshold(2, 200, 6)",
      "GetPicture(6)",
      "Yield()", "Repaint()", "Yield()",
  };
  EXPECT_EQ(h.Log(), expected);
  EXPECT_EQ(h.coordinator.MotionDelta(), 8);
  EXPECT_EQ(h.w.MotionDisplay->text(), " Motion = 8") << "DisplayMotion ran last";
  EXPECT_FALSE(h.coordinator.Analysing());
}

TEST(FramePipeline, FailedStageKeepsItsViewAndSkipsItsWrite) {
  struct Case {
    const char* failing;
    QCheckBox* EditorWidgets::*recordBox;
    ImageBox* EditorWidgets::*view;
    video::ImageHandle handle;
  };
  const Case cases[] = {
      {"MotionImage", &EditorWidgets::CheckM, &EditorWidgets::Motion, 3},
      {"SobelFilter", &EditorWidgets::CheckE, &EditorWidgets::SobelFil, 4},
      {"BandFilter", &EditorWidgets::CheckE, &EditorWidgets::SobelFil, 4},  // the Edge stage's band
      {"TopologyImage", &EditorWidgets::CheckF, &EditorWidgets::SobelMag, 5},
      {"ApplyThreshold", &EditorWidgets::CheckT, &EditorWidgets::Threshold, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    EditorHarness h;
    h.LoadHandles();
    h.recorder.Arm();
    (h.w.*c.recordBox)->setChecked(true);
    (h.w.*c.view)->SetPicture(Marker());
    // The zero is used up by the next call of that name. In the BandFilter case the edge band
    // fails while the later topology band succeeds, which keeps that view among the three shown.
    h.tools.script.Queue(c.failing, {0});

    h.AnalyseFrame();

    EXPECT_EQ((h.w.*c.view)->Picture(), Marker());
    // The failing stage's own view is the one being recorded, so a single write here would mean a
    // stale image reached the file.
    EXPECT_EQ(h.video.log.Count("AviWriteFrame"), 0);
    EXPECT_EQ(h.video.log.Count("GetPicture"), 3) << "the other three views are shown";
    EXPECT_FALSE(h.w.MotionDisplay->text().isEmpty()) << "the pipeline went on to DisplayMotion";
  }
}

TEST(FramePipeline, FailedSobelSkipsBandAndTopologyUsesTheOldSobelImage) {
  EditorHarness h;
  h.LoadHandles();
  h.tools.script.Queue("SobelFilter", {0});
  h.AnalyseFrame();
  // The one band left belongs to the topology stage; banding 7 into 4 would have shown an old edge
  // image as new.
  EXPECT_EQ(h.video.log.TextsOf("BandFilter"), QStringList({"BandFilter(6, 0, 255, 5)"}));
  EXPECT_EQ(h.video.log.TextsOf("TopologyImage"), QStringList({"TopologyImage(2, 7, 6)"}));
}

TEST(FramePipeline, FailedMotionStageKeepsTheDeltaAndDrawsNoStamps) {
  EditorHarness h;
  h.LoadHandles();
  // The root of the sum is 770, so the first frame leaves a delta of 77 for the failed frame to
  // keep.
  h.tools.script.Queue("SumRect", {770 * 770});
  h.AnalyseFrame();
  ASSERT_EQ(h.coordinator.MotionDelta(), 77);
  h.video.log.Clear();
  h.tools.script.Queue("MotionImage", {0});
  h.AnalyseFrame();
  EXPECT_EQ(h.coordinator.MotionDelta(), 77);
  EXPECT_EQ(h.video.log.Count("SumRect") + h.video.log.Count("DrawText"), 0);
  EXPECT_EQ(h.w.MotionDisplay->text(), " Motion = 77");
}

TEST(FramePipeline, SpoolUnloadDuringAYieldStopsTheFrame) {
  // A full frame yields nine times: once after the capture, then before and after each of the four
  // repaints. So 1 stops before any stage, 4 stops once the edge picture is set but not repainted,
  // and 9 stops with only DisplayMotion left.
  for (int stopAtYield : {1, 4, 9}) {
    SCOPED_TRACE(stopAtYield);
    EditorHarness h;
    h.LoadHandles();
    int yields = 0;
    bool runningInside = false;
    std::size_t callsAfterUnload = 0;
    h.onYield = [&] {
      runningInside = h.coordinator.Analysing();
      if (++yields == stopAtYield) {
        // A disabled button ignores click, so it is enabled first.
        h.w.btnClose->setEnabled(true);
        h.w.btnClose->click();  // Spool Unload inside the analysis
        // Counted after the click, so the calls made by the unload itself are allowed and only
        // later ones fail the test.
        callsAfterUnload = h.video.log.Calls().size();
      }
    };

    EXPECT_FALSE(h.coordinator.AnalyseFrame());

    EXPECT_EQ(yields, stopAtYield);
    EXPECT_EQ(h.video.log.Calls().size(), callsAfterUnload) << "nothing is called after the yield";
    EXPECT_TRUE(h.w.MotionDisplay->text().isEmpty()) << "DisplayMotion does not run";
    EXPECT_TRUE(runningInside);
    EXPECT_FALSE(h.coordinator.Analysing());
  }
}

}  // namespace
}  // namespace editor::test
