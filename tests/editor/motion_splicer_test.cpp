/*
 * Feeds the splicer chosen pairs of frame number and delta and follows a splice from its start to
 * the kept file. A delta at or above the trigger level starts a splice and opens a writer on a
 * temporary file; a timer or a drop in the delta ends it. A splice that is long enough is closed,
 * moved to a name made from its start frame and listed. The fake writer leaves no file on disk, so
 * tests that need one write it between the start and the end.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "tests/editor/editor_harness.h"

namespace editor::test {
namespace {

QStringList Listed(const QListWidget* list) {
  QStringList names;
  for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
  return names;
}

// A harness with a spool loaded, a splice folder and "Motion Threshold" on.
class SplicerTest : public ::testing::Test {
 protected:
  // Each test starts with the trigger level at 128, a drop value of 2 and the rule that ends a
  // splice by time.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    h.LoadHandles();
    h.w.txtSpliceDir->setText(dir.path());
    h.w.CheckMotion->click();
    ASSERT_TRUE(h.w.CheckMotion->isChecked());
  }
  // Swaps the end by time for the end by delta; the two boxes exclude each other.
  void UseThresholdMode() { h.w.CheckDropThreshold->click(); }
  // One analysed frame's trigger step at a frame with a delta.
  void Frame(std::int32_t frame, std::int16_t delta) {
    // The position comes first because DisplayMotion asks the video control for the current frame
    // instead of being given it.
    h.video.SetCurrentFrame(frame);
    h.splicer.DisplayMotion(delta);
  }
  // What the video control's writer would leave in the temporary file.
  void WriteTempFile(const QByteArray& content = "frames") {
    // Call this after a start, because the path is taken from the splicer's state.
    QFile f(h.splicer.State().TempSplicePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  QString InFolder(const QString& name) const { return dir.filePath(name); }

  // Declared before h and so destroyed after it: the folder still exists while the harness shuts
  // down.
  QTemporaryDir dir;
  EditorHarness h;
};

TEST_F(SplicerTest, DeltaAtTheLevelStartsASpliceAndOpensTheTemporaryFile) {
  Frame(10, 128);

  EXPECT_TRUE(h.splicer.State().SpliceActive);
  EXPECT_EQ(h.splicer.State().SpliceStartFrame, 10);
  EXPECT_EQ(h.splicer.State().TempSplicePath, dir.path() + "/VideoTemp.avi");
  // Image 9 is created for the opening of the writer and released straight afterwards. Member28
  // comes before the open, which matters when an earlier writer was left open.
  EXPECT_EQ(h.Log(), QStringList({"CurrentFrame()", "StartSource()", "Member28()", "AviFrameRate(25)",
                                  "CreateImage()", "AviOpenWrite(" + dir.path() + "/VideoTemp.avi, 9, false)",
                                  "ReleaseImage(9)"}));
  EXPECT_TRUE(h.w.TriggerTimer->isActive());
  // The drop value of 2 counts as seconds here, giving 2000 ms.
  EXPECT_EQ(h.w.TriggerTimer->interval(), 2000);
  EXPECT_EQ(h.w.MotionDisplay->text(), "Trigger = 128 >= 128");
}

TEST_F(SplicerTest, BelowTheLevelOrWithSplicingOffNothingStarts) {
  Frame(10, 127);
  EXPECT_FALSE(h.splicer.State().SpliceActive);
  h.w.CheckMotion->click();  // off
  // 200 would be well over the level, so only the switch holds the splice back; the delta is still
  // displayed.
  Frame(11, 200);
  EXPECT_FALSE(h.splicer.State().SpliceActive);
  EXPECT_EQ(h.w.MotionDisplay->text(), " Motion = 200");
  EXPECT_EQ(h.video.log.Count("AviOpenWrite"), 0);
}

TEST_F(SplicerTest, ThresholdRuleEndsWithHysteresisAndKeepsTheSplice) {
  UseThresholdMode();
  // The level is 128 and the drop value 2, so the splice starts at 128 or more but ends only below
  // 126. Deltas that waver around the level do not chop it up.
  Frame(10, 130);
  EXPECT_FALSE(h.w.TriggerTimer->isActive());
  WriteTempFile();
  Frame(15, 126);
  EXPECT_TRUE(h.splicer.State().SpliceActive) << "126 is not below 128 - 2";
  Frame(20, 125);

  EXPECT_FALSE(h.splicer.State().SpliceActive);
  EXPECT_EQ(h.splicer.State().SpliceEndFrame, 20);
  // The length is the end frame less the start frame, 20 - 10, and the kept file is named after
  // the start frame.
  EXPECT_EQ(h.splicer.State().SpliceLength, 10);
  EXPECT_EQ(h.video.log.Count("AviCloseWrite"), 1);
  EXPECT_TRUE(QFile::exists(InFolder("KQZT_10.avi")));
  EXPECT_FALSE(QFile::exists(h.splicer.State().TempSplicePath));
  EXPECT_EQ(Listed(h.w.List1), QStringList({"KQZT_10.avi"}));
}

TEST_F(SplicerTest, DropTimerEndsTheSplice) {
  Frame(10, 200);
  WriteTempFile();
  // The end takes its frame from the control when the timer fires: 60 - 10 gives 50 frames. Left
  // at 10, the length would be 0 and the splice would be dropped as too short.
  h.video.SetCurrentFrame(60);
  h.w.TriggerTimer->setInterval(1);  // restarts it; the rule's 2000 ms is checked above
  QTRY_VERIFY_WITH_TIMEOUT(!h.splicer.State().SpliceActive, 2000);
  EXPECT_FALSE(h.w.TriggerTimer->isActive());
  EXPECT_EQ(Listed(h.w.List1), QStringList({"KQZT_10.avi"}));
  EXPECT_TRUE(QFile::exists(InFolder("KQZT_10.avi")));
}

TEST_F(SplicerTest, ThresholdEndAfterASecondsStartClosesOnlyOnce) {
  Frame(10, 200);  // drop-seconds start: the timer runs
  ASSERT_TRUE(h.w.TriggerTimer->isActive());
  UseThresholdMode();
  WriteTempFile();
  // Even at 1 ms the timer fires only while events are processed, so the threshold rule below gets
  // there first and the wait then shows whether the timer was stopped.
  h.w.TriggerTimer->setInterval(1);
  Frame(30, 0);  // the threshold rule ends it

  QTest::qWait(30);  // long past the timer's interval
  EXPECT_EQ(h.video.log.Count("AviCloseWrite"), 1);
  EXPECT_EQ(Listed(h.w.List1), QStringList({"KQZT_10.avi"}));
  EXPECT_TRUE(QFile::exists(InFolder("KQZT_10.avi")));
  Frame(31, 200);
  EXPECT_TRUE(h.splicer.State().SpliceActive) << "no stale timer blocks the next start";
}

TEST_F(SplicerTest, ShortSpliceIsNotKeptAndTheNextStartFinalisesItsWriter) {
  UseThresholdMode();
  Frame(10, 200);
  WriteTempFile("short");
  // 13 - 10 gives 3 frames, one short of the 4 that are kept further down. The writer is not
  // closed here, so it stays open until the next start.
  Frame(13, 0);  // 3 frames
  EXPECT_FALSE(h.splicer.State().SpliceActive);
  EXPECT_EQ(h.video.log.Count("AviCloseWrite"), 0);
  EXPECT_TRUE(Listed(h.w.List1).isEmpty());
  EXPECT_TRUE(QFile::exists(h.splicer.State().TempSplicePath)) << "left for the next start";

  h.video.log.Clear();
  Frame(20, 200);
  const QStringList log = h.Log();
  ASSERT_TRUE(log.contains("Member28()"));
  // The old writer has to be finished before the same temporary path is opened again. If
  // AviOpenWrite were absent, indexOf would give -1 and the comparison would fail as well.
  EXPECT_LT(log.indexOf("Member28()"), log.indexOf(QRegularExpression("AviOpenWrite.*")));
  WriteTempFile("long");
  Frame(24, 0);  // 4 frames
  EXPECT_EQ(Listed(h.w.List1), QStringList({"KQZT_20.avi"}));
}

TEST_F(SplicerTest, FailedMoveSaysSoAndListsNothing) {
  UseThresholdMode();
  Frame(10, 200);  // no temporary file is written: the move finds nothing
  // At 10 frames the splice is long enough to keep, so the failure comes from the move and not
  // from the length rule. The splice still counts as ended.
  Frame(20, 0);
  EXPECT_TRUE(Listed(h.w.List1).isEmpty());
  EXPECT_TRUE(h.Panel1().startsWith("Splice KQZT_10.avi not kept: ")) << h.Panel1().toStdString();
  EXPECT_TRUE(h.Panel1().contains("VideoTemp.avi"));
  EXPECT_FALSE(h.splicer.State().SpliceActive);
}

TEST_F(SplicerTest, SplicingSwitchedOffDuringASpliceMovesAndListsNothing) {
  UseThresholdMode();
  Frame(10, 200);
  WriteTempFile();
  h.w.CheckMotion->click();  // off
  // Set directly, so that a delta of 0 lies below 128 - 2 whatever switching off did to the level.
  h.splicer.State().TriggerLevel = 128;
  Frame(20, 0);
  EXPECT_FALSE(h.splicer.State().SpliceActive);
  EXPECT_EQ(h.video.log.Count("AviCloseWrite"), 0);
  EXPECT_TRUE(Listed(h.w.List1).isEmpty()) << "no file reached the folder";
  EXPECT_TRUE(QFile::exists(h.splicer.State().TempSplicePath));
}

TEST_F(SplicerTest, UnopenedSpliceDoesNotKeepTheFileOfAnOlderShortOne) {
  UseThresholdMode();
  Frame(10, 200);
  WriteTempFile("a short splice");
  Frame(11, 0);  // too short: its writer stays open
  // The zero makes the next start fail to open its writer, while the older short splice's file
  // still lies at the shared temporary path.
  h.video.script.Queue("StartSource", {0});
  Frame(20, 200);  // this start opens nothing
  h.video.log.Clear();
  Frame(30, 0);
  // Frames 20 to 30 are long enough to keep, so only the knowledge that this splice opened no
  // writer stops the old file from being listed as KQZT_20.avi.
  EXPECT_EQ(h.video.log.Count("AviCloseWrite"), 0);
  EXPECT_TRUE(Listed(h.w.List1).isEmpty());
  EXPECT_FALSE(QFile::exists(InFolder("KQZT_20.avi")));
}

TEST_F(SplicerTest, StartFramesPast32767KeepTheirName) {
  UseThresholdMode();
  // 40000 does not fit a signed 16-bit number; it would wrap to -25536 and spoil both the file
  // name and the length.
  Frame(40000, 200);
  WriteTempFile();
  Frame(40010, 0);
  EXPECT_EQ(h.splicer.State().SpliceLength, 10);
  EXPECT_EQ(Listed(h.w.List1), QStringList({"KQZT_40000.avi"}));
}

TEST_F(SplicerTest, FailedStartSourceReportsAndOpensNothingButTheSpliceRuns) {
  h.video.script.Queue("StartSource", {0});
  h.video.SetError(7);
  Frame(10, 200);
  EXPECT_EQ(h.Panel1(), "Error Code: 7");
  EXPECT_EQ(h.video.log.Count("AviOpenWrite"), 0);
  // The splice is tracked although nothing is being written, so its end has to remember that there
  // is no file of its own.
  EXPECT_TRUE(h.splicer.State().SpliceActive);
  EXPECT_TRUE(h.w.TriggerTimer->isActive());

  // Its end closes no other writer and keeps no stale temporary file.
  WriteTempFile("an older splice");
  h.video.SetCurrentFrame(30);
  h.w.TriggerTimer->setInterval(1);
  QTRY_VERIFY_WITH_TIMEOUT(!h.splicer.State().SpliceActive, 2000);
  EXPECT_EQ(h.video.log.Count("AviCloseWrite"), 0);
  EXPECT_TRUE(Listed(h.w.List1).isEmpty());
  EXPECT_FALSE(QFile::exists(InFolder("KQZT_10.avi")));
  EXPECT_TRUE(h.Panel1().startsWith("Splice KQZT_10.avi not kept: ")) << h.Panel1().toStdString();
}

TEST_F(SplicerTest, ExitFinalisesWhatIsStillOpen) {
  // A running splice long enough is kept.
  UseThresholdMode();
  Frame(10, 200);
  WriteTempFile();
  // FinishOnExit reads the position itself: 30 - 10 is 20 frames, enough to keep.
  h.video.SetCurrentFrame(30);
  h.splicer.FinishOnExit();
  EXPECT_FALSE(h.splicer.State().SpliceActive);
  EXPECT_EQ(h.video.log.Count("AviCloseWrite"), 1);
  EXPECT_EQ(Listed(h.w.List1), QStringList({"KQZT_10.avi"}));

  // A short splice's writer, still open, is finalised.
  Frame(40, 200);
  // One frame is too short to keep, so the splice has ended but its writer is still open.
  Frame(41, 0);
  h.video.log.Clear();
  h.splicer.FinishOnExit();
  EXPECT_EQ(h.Log(), QStringList({"AviCloseWrite()"}));

  // Nothing open: nothing to close.
  h.video.log.Clear();
  h.splicer.FinishOnExit();
  EXPECT_TRUE(h.Log().isEmpty());
}

TEST_F(SplicerTest, MotionThresholdBoxSwitchesTheGroupsAndStaysUsable) {
  // isHidden reads the widget's own flag, so it gives the right answer even if the window is not
  // on screen.
  EXPECT_FALSE(h.w.SliderTrigger->isHidden());
  EXPECT_TRUE(h.w.txtSpliceDir->isEnabled());
  EXPECT_FALSE(h.w.textParaFile->isEnabled());

  h.w.CheckMotion->click();  // off
  EXPECT_TRUE(h.w.SliderTrigger->isHidden());
  EXPECT_FALSE(h.w.txtSpliceDir->isEnabled());
  EXPECT_TRUE(h.w.textParaFile->isEnabled());
  EXPECT_TRUE(h.w.CheckMotion->isEnabled()) << "splicing can be switched on again";
}

TEST_F(SplicerTest, DropBoxesClearEachOther) {
  h.w.CheckDropThreshold->click();
  EXPECT_FALSE(h.w.CheckDrop2sec->isChecked());
  h.w.CheckDrop2sec->click();
  EXPECT_FALSE(h.w.CheckDropThreshold->isChecked());
  h.w.CheckDrop2sec->click();  // clearing checks nothing
  EXPECT_FALSE(h.w.CheckDrop2sec->isChecked());
  EXPECT_FALSE(h.w.CheckDropThreshold->isChecked());
}

TEST_F(SplicerTest, DropSliderUserChangesSetTheValueAndOneCaption) {
  h.w.SliderDrop->setValue(7);  // by the program: not a click
  EXPECT_EQ(h.splicer.State().DropValue, 2);

  // Back to 2 by program, so that one key press gives exactly 3.
  h.w.SliderDrop->setValue(2);
  QTest::keyClick(h.w.SliderDrop, Qt::Key_Right);
  EXPECT_EQ(h.splicer.State().DropValue, 3);
  EXPECT_EQ(h.w.CheckDrop2sec->text(), "Drop 3 Seconds");
  // Only the caption of the drop rule in force follows the slider; the other keeps its last text,
  // as the 3 Seconds caption does below.
  EXPECT_EQ(h.w.CheckDropThreshold->text(), "Drop on Theshold -2");

  UseThresholdMode();
  // An action counts as the user's, unlike setValue; the slider's upper end is 9.
  h.w.SliderDrop->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(h.splicer.State().DropValue, 9);
  EXPECT_EQ(h.w.CheckDropThreshold->text(), "Drop on Theshold -9");
  EXPECT_EQ(h.w.CheckDrop2sec->text(), "Drop 3 Seconds");

  h.w.SliderDrop->setSliderDown(true);  // a mouse drag counts once, at its release
  h.w.SliderDrop->setSliderPosition(5);
  EXPECT_EQ(h.splicer.State().DropValue, 9);
  h.w.SliderDrop->setSliderDown(false);
  EXPECT_EQ(h.splicer.State().DropValue, 5);
  EXPECT_GE(h.video.log.Count("Repaint"), 2);
}

TEST_F(SplicerTest, TriggerSliderClickCanStartASpliceWhilePaused) {
  // The root of the sum is 1000 and a tenth of it is 100, below the level of 128, so the analysis
  // itself starts no splice.
  h.tools.script.Queue("SumRect", {1000 * 1000});  // an analysed frame with a delta of 100
  h.AnalyseFrame();
  h.w.MotionDisplay->clear();
  h.video.SetCurrentFrame(5);
  h.w.SliderTrigger->setValue(101);  // by the program: nothing happens
  EXPECT_TRUE(h.w.MotionDisplay->text().isEmpty());
  // One step left takes the level from 101 to 100. The last delta is compared again without
  // analysing another frame, and 100 >= 100 starts the splice at the current position, 5.
  QTest::keyClick(h.w.SliderTrigger, Qt::Key_Left);
  EXPECT_EQ(h.splicer.State().TriggerLevel, 100);
  EXPECT_EQ(h.w.MotionDisplay->text(), "Trigger = 100 >= 100");
  EXPECT_TRUE(h.splicer.State().SpliceActive);
  EXPECT_EQ(h.splicer.State().SpliceStartFrame, 5);
}

TEST_F(SplicerTest, FolderPickerTrimsAndCancelClears) {
  // Only one answer is supplied, so the second click finds none and counts as cancelled.
  h.dialogs.folderAnswers = {"  /data/splices  "};
  h.w.Command1->click();
  EXPECT_EQ(h.w.txtSpliceDir->text(), "/data/splices");
  h.w.Command1->click();  // cancelled
  EXPECT_TRUE(h.w.txtSpliceDir->text().isEmpty());
}

}  // namespace
}  // namespace editor::test
