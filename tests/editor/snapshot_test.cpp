/*
 * Checks how a view's image becomes the current snapshot and how that snapshot is then exported. A
 * grab, called directly or set off by a button, a view click or a video event, stamps a caption
 * into the view's image and makes its handle current; the export buttons then act on that handle.
 * Results are read from the first status panel and from the ordered log of calls the fake video
 * control received, so the log is cleared wherever only later calls matter.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "editor/shell/image_box.h"
#include "tests/editor/editor_harness.h"

namespace editor::test {
namespace {

TEST(Snapshot, GrabPointsAtTheViewStampsTheCaptionAndShowsIt) {
  EditorHarness h;
  h.LoadHandles();
  h.video.SetCurrentFrame(41);
  h.video.SetPictureSize({16, 8});

  h.snapshot.GrabView(1);

  EXPECT_EQ(h.Panel1(), "Captured frame Motion: 41/250");
  EXPECT_EQ(h.snapshot.Current(), h.Images().result_image1);
  EXPECT_EQ(h.Images().snapshotOwn, 8) << "the snapshot's own image is still known for its release";
  // The order matters as much as the calls: the text style has to be set before the caption is
  // drawn, and the picture fetched after it, or the picture shown would lack the caption.
  EXPECT_EQ(h.Log(), QStringList({"CurrentFrame()", "FrameCount()", "SetTextStyle(3, Arial, 10, 255, 127, 127)",
                                  "DrawText(3, Captured frame Motion: 41/250, 10, 10)", "GetPicture(3)"}));
  EXPECT_EQ(h.w.SnapShot->Picture().size(), QSize(16, 8));
}

TEST(Snapshot, EveryTriggerGrabsItsView) {
  struct Case {
    const char* trigger;
    QString caption;
    video::ImageHandle handle;
  };
  EditorHarness h;
  h.LoadHandles();
  h.video.SetCurrentFrame(0);
  // Paired with cases by position: triggers[i] must produce the caption and handle of cases[i], so
  // a new trigger needs its row at the same index and a higher loop bound.
  const std::function<void()> triggers[] = {
      [&] { h.w.CopyImageButton->click(); }, [&] { emit h.w.Motion->clicked(); },
      [&] { emit h.w.SobelFil->clicked(); }, [&] { emit h.w.SobelMag->clicked(); },
      [&] { emit h.w.Threshold->clicked(); }, [&] { emit h.video.Event9(1, 0, 5, 5); },
  };
  const Case cases[] = {
      {"grab button", "Captured frame RAW: 0/250", 1},          {"Motion box", "Captured frame Motion: 0/250", 3},
      {"Edge box", "Captured frame Edge Filter: 0/250", 4},     {"Topology box", "Captured frame Topology: 0/250", 5},
      {"Threshold box", "Captured frame Threshold: 0/250", 6}, {"event 9 left", "Captured frame RAW: 0/250", 1},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(cases[i].trigger);
    h.snapshot.UseOwnImage(8);
    triggers[i]();
    EXPECT_EQ(h.Panel1(), cases[i].caption);
    EXPECT_EQ(h.snapshot.Current(), cases[i].handle);
  }
  h.video.log.Clear();
  emit h.video.Event9(2, 0, 5, 5);
  EXPECT_TRUE(h.Log().isEmpty()) << "only the first argument 1 grabs";
}

TEST(Snapshot, ExportsReportSuccessOrTheErrorText) {
  struct Case {
    const char* member;
    // A pointer to member rather than a button, because each case builds its own harness and the
    // button exists only once that harness does.
    QPushButton* EditorWidgets::*button;
    QString call;
    // Copying to the clipboard reports nothing on success, so its row expects the text put in the
    // panel before the click to be still there.
    QString onSuccess;
    bool yields;
  };
  const Case cases[] = {
      {"SaveImageJPG", &EditorWidgets::SaveJPG, "SaveImageJPG(3, 100, )", "JPEG saved", true},
      {"SaveImageBMP", &EditorWidgets::SaveBMP, "SaveImageBMP(3, )", "Bitmap saved", false},
      {"CopyToClipboard", &EditorWidgets::ToClipboard, "CopyToClipboard(3)", "earlier text", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    EditorHarness h;
    h.LoadHandles();
    h.snapshot.GrabView(1);
    h.video.log.Clear();
    h.messages.MyMessageBox("earlier text");
    (h.w.*c.button)->click();
    QStringList expected = {c.call};
    if (c.yields) expected << "Yield()";
    expected << "Repaint()";
    EXPECT_EQ(h.Log(), expected);
    EXPECT_EQ(h.Panel1(), c.onSuccess);

    // The second click takes the failure path: the queued 0 is the export's answer, and the panel
    // then shows the number from SetError instead of the success text.
    h.video.script.Queue(c.member, {0});
    h.video.SetError(34);
    (h.w.*c.button)->click();
    EXPECT_EQ(h.Panel1(), "Error Code: 34");
  }
}

TEST(Snapshot, ExportsWithoutASpoolOnlyShowTheGuard) {
  EditorHarness h;  // no spool: every handle is 0
  for (QPushButton* b : {h.w.SaveJPG, h.w.SaveBMP, h.w.ToClipboard}) {
    // Emptied before each click, so a button can't pass on the message left by the one before it.
    h.messages.MyMessageBox("");
    b->click();
    EXPECT_EQ(h.Panel1(), "Nothing to save. Capture an image first!");
  }
  EXPECT_TRUE(h.Log().isEmpty());
}

}  // namespace
}  // namespace editor::test
