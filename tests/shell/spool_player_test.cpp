// The spool player against the fake video control, driven through the
// window's real buttons.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <limits>

#include "editor/shell/frame_counter.h"
#include "editor/shell/frame_coordinator.h"
#include "editor/shell/spool_player.h"
#include "editor/snapshot/snapshot.h"
#include "editor/splicer/motion_splicer.h"
#include "tests/shell/shell_fixture.h"

namespace {

using editor::testing::ShellFixture;
using editor::testing::WriteFile;

// The values index the rows in ExpectState, so the order here and the order there must stay the
// same.
enum class Spool { NoSpool, Loaded, Playing, Paused, Stopped };

const char* Name(Spool s) {
  switch (s) {
    case Spool::NoSpool: return "No spool";
    case Spool::Loaded: return "Loaded";
    case Spool::Playing: return "Playing";
    case Spool::Paused: return "Paused";
    case Spool::Stopped: return "Stopped";
  }
  return "?";
}

// Each test gets a new window on the fake control, opened in SetUp. Tests click the real buttons
// or call the coordinator directly, then compare the controls and the log of calls the fake
// received.
class PlayerTest : public ::testing::Test, public ShellFixture {
 protected:
  void SetUp() override { Open(); }

  editor::FrameCoordinator& Coordinator() { return window->Coordinator(); }
  const editor::ImageHandles& Images() { return window->Player().Images(); }
  QTimer* CaptureTimer() { return Find<QTimer>("CaptureTimer"); }
  bool On(const char* name) { return Find(name)->isEnabled(); }

  // The row of the player's state table that the controls show.
  void ExpectState(Spool s) {
    SCOPED_TRACE(Name(s));
    struct Row {
      bool initialize, start, pause, backNext, stop, rewind, close, grab, timer;
    };
    const Row rows[] = {
        {true, false, false, false, false, false, false, false, false},  // No spool
        {false, true, false, false, false, false, true, false, false},   // Loaded
        {false, false, true, false, true, false, false, false, true},    // Playing
        {false, false, true, true, true, false, false, true, false},     // Paused
        {false, false, false, false, false, true, true, false, false},   // Stopped
    };
    // Picks the row by the value of the enum: Paused is 3 and so gives the fourth row.
    const Row& r = rows[static_cast<int>(s)];
    EXPECT_EQ(On("Initialize"), r.initialize);
    EXPECT_EQ(On("btnStart"), r.start);
    EXPECT_EQ(On("Pause"), r.pause);
    EXPECT_EQ(On("Back"), r.backNext);
    EXPECT_EQ(On("NextFrame"), r.backNext);
    EXPECT_EQ(On("btnStop"), r.stop);
    EXPECT_EQ(On("Rewind"), r.rewind);
    EXPECT_EQ(On("btnClose"), r.close);
    // The grab controls are switched together, so one column stands for all six, and the name is
    // added to a failure to tell which one differs.
    for (const char* grab : {"PictDisplay", "SnapShot", "CopyImageButton", "ToClipboard", "SaveJPG", "SaveBMP"})
      EXPECT_EQ(On(grab), r.grab) << grab;
    EXPECT_EQ(CaptureTimer()->isActive(), r.timer);
    // The caption is fixed by the state only here. Playing shows "P&ause" after Start but "&Pause"
    // after a resume, and Stopped may still show "Res&ume", so those are checked in the tests that
    // lead there.
    if (s == Spool::Paused) {
      EXPECT_EQ(PauseCaption(), "Res&ume");
    }
  }
  QString PauseCaption() { return Find<QPushButton>("Pause")->text(); }
  QString Counter() { return Find<QLabel>("FrameNo")->text(); }
  // True only if the whole group is enabled; false means that at least one of its controls is off.
  bool OutputGroupOn() {
    for (const char* name : {"Command4", "SCLabel5", "textParaFile", "CheckM", "CheckE", "CheckF", "CheckT"})
      if (!On(name)) return false;
    return true;
  }
  // Calls of these members, in order, from the log.
  QStringList Calls(const QStringList& names) {
    QStringList out;
    for (const auto& call : fake.log.Calls())
      if (names.contains(call.name)) out << call.Text();
    return out;
  }
};

// The fake numbers its images from 1 in the order they are created: the colour image, six grey
// ones, then the snapshot's own. That is why the handles below are 1 to 8, and why Calls can check
// the order.
TEST_F(PlayerTest, SpoolLoadCreatesTheEightBuffersAndReachesLoaded) {
  fake.log.Clear();
  Click("Initialize");
  EXPECT_EQ(Calls({"Mode", "Init", "CreateImage", "CreateGreyImage", "Flag3"}),
            QStringList({"Mode(0)", "Mode(1)", "Init()", "CreateImage()", "CreateGreyImage()", "CreateGreyImage()",
                         "CreateGreyImage()", "CreateGreyImage()", "CreateGreyImage()", "CreateGreyImage()",
                         "CreateImage()", "Flag3(true)"}));
  const editor::ImageHandles& im = Images();
  EXPECT_EQ(std::vector<int>({im.Image, im.GreyImage, im.result_image1, im.result_image2, im.result_image3,
                              im.result_image4, im.SobelFilterImage, im.snapshotOwn}),
            std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}));
  // Until something is grabbed, the current snapshot and the snapshot's own image are the same
  // handle; Unload has to allow for the case where they differ.
  EXPECT_EQ(window->GetSnapshot().Current(), 8) << "the snapshot starts on its own image";
  ExpectState(Spool::Loaded);
  EXPECT_FALSE(On("Pause"));
  EXPECT_EQ(Counter(), "1/250");
  EXPECT_EQ(CaptureTimer()->interval(), 44);
  EXPECT_FALSE(OutputGroupOn());
  EXPECT_EQ(Coordinator().MotionDelta(), 0);
  EXPECT_EQ(Panel1(), "");
}

// A 0 from Init means failure. The load must end before the first buffer is created, since there
// would be nothing to release it later: Unload stays disabled without a spool.
TEST_F(PlayerTest, FailedInitShowsItsErrorAndChangesNothing) {
  WriteFile(folder.filePath("ERRORS.ini"), "[ERROR_CODES]\n1=No video file was chosen.\n");
  fake.script.Queue("Init", {0});
  fake.SetError(1);
  Click("Initialize");
  EXPECT_EQ(Panel1(), "No video file was chosen.");
  EXPECT_EQ(fake.log.Count("CreateImage") + fake.log.Count("CreateGreyImage"), 0);
  ExpectState(Spool::NoSpool);
  // Loading is what turns the output group off, so a load that failed must leave it on.
  EXPECT_TRUE(OutputGroupOn());
}

// The six queued values go to GreyImage, result_image1 to result_image4 and SobelFilterImage in
// turn. The two colour images are not scripted and still get 1 and 8.
TEST_F(PlayerTest, FailedHandlesAreReportedInTurnAndTheLoadGoesOn) {
  // GreyImage and result_image2 come back 0: the later message stays.
  fake.script.Queue("CreateGreyImage", {0, 11, 0, 13, 14, 15});
  Click("Initialize");
  EXPECT_EQ(Panel1(), "Initializing result_image2 handle failed.");
  ExpectState(Spool::Loaded);
  EXPECT_EQ(Images().GreyImage, 0);
  EXPECT_EQ(Images().result_image2, 0);

  // Unload releases only the handles that exist, in release order.
  fake.log.Clear();
  Click("btnClose");
  // Release order is not creation order: the snapshot's 8 goes before the Sobel image's 15. The
  // two zero handles are passed over.
  EXPECT_EQ(Calls({"ReleaseImage"}), QStringList({"ReleaseImage(1)", "ReleaseImage(11)", "ReleaseImage(13)",
                                                  "ReleaseImage(14)", "ReleaseImage(8)", "ReleaseImage(15)"}));
  ExpectState(Spool::NoSpool);
}

// SetDefault makes every creation fail, where Queue would only cover the next calls. The snapshot
// image is created last, so its message is the one left in the panel.
TEST_F(PlayerTest, EveryFailedHandleHasItsMessage) {
  fake.script.SetDefault("CreateImage", 0);
  fake.script.SetDefault("CreateGreyImage", 0);
  Click("Initialize");
  EXPECT_EQ(Panel1(), "Initializing snapshot_image handle failed.");
  ExpectState(Spool::Loaded);
  fake.log.Clear();
  Click("btnClose");
  // A handle of 0 names no image and must not be passed to ReleaseImage.
  EXPECT_EQ(fake.log.Count("ReleaseImage"), 0);
}

// Walks from state to state by button clicks alone, and checks the whole row of controls after
// nearly every step. The captions differ in where the "&" stands, which moves the shortcut key, so
// they are compared exactly.
TEST_F(PlayerTest, StateTableTransitions) {
  Click("Initialize");
  ExpectState(Spool::Loaded);
  Click("btnStart");
  ExpectState(Spool::Playing);
  EXPECT_EQ(PauseCaption(), "P&ause");
  Click("Pause");
  ExpectState(Spool::Paused);
  // The same button resumes: a second click starts the timer again.
  Click("Pause");
  ExpectState(Spool::Playing);
  EXPECT_EQ(PauseCaption(), "&Pause");
  Click("Pause");
  Click("btnStop");
  ExpectState(Spool::Stopped);
  EXPECT_EQ(PauseCaption(), "Res&ume");  // Stop keeps the caption
  Click("Rewind");
  ExpectState(Spool::Loaded);
  EXPECT_EQ(PauseCaption(), "&Pause");
  Click("btnStart");
  Click("btnStop");
  ExpectState(Spool::Stopped);
  Click("btnClose");
  ExpectState(Spool::NoSpool);
  EXPECT_TRUE(OutputGroupOn());
  Click("Initialize");
  ExpectState(Spool::Loaded);
  Click("btnClose");
  ExpectState(Spool::NoSpool);
}

// Play is refused in one case of the four: motion threshold on and no folder to write to. With the
// threshold off, the folder does not matter.
TEST_F(PlayerTest, PlayIsRefusedOnlyWhenSplicingHasNoFolder) {
  struct Case {
    bool motionThreshold;
    const char* folder;
    bool refused;
  };
  const Case cases[] = {{true, "", true}, {true, "/tmp/splices", false}, {false, "", false}, {false, "/x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.motionThreshold << " '" << c.folder << "'");
    // A window of its own for each row, because Play changes the state, the list and the log that
    // the next row would start from.
    ShellFixture f;
    f.Open();
    f.Click("Initialize");
    f.Find<QCheckBox>("CheckMotion")->setChecked(c.motionThreshold);
    f.Find<QLineEdit>("txtSpliceDir")->setText(c.folder);
    // An entry to show whether Play got past its check: a refused Play must leave the list as it
    // was.
    f.window->Widgets().List1->addItem("KQZT_12.avi");
    f.fake.log.Clear();
    f.Click("btnStart");
    EXPECT_EQ(f.Panel1() == "Set up a Directory for the spliced files", c.refused);
    EXPECT_EQ(f.fake.log.Count("StartSource"), c.refused ? 0 : 1);
    EXPECT_EQ(f.Find<QTimer>("CaptureTimer")->isActive(), !c.refused);
    EXPECT_EQ(f.Find("btnStart")->isEnabled(), c.refused);
    EXPECT_EQ(f.window->Widgets().List1->count(), c.refused ? 1 : 0);  // Play empties the list
  }
}

// A 0 from StartSource is a failure. Its error is shown and the timer stays off, so the user can
// press Start again.
TEST_F(PlayerTest, FailedStartSourceStaysLoaded) {
  Click("Initialize");
  fake.script.Queue("StartSource", {0});
  fake.SetError(9);
  Click("btnStart");
  EXPECT_EQ(Panel1(), "Error Code: 9");
  ExpectState(Spool::Loaded);
}

TEST_F(PlayerTest, BackStepsTwiceThenCapturesAndNextOnlyCaptures) {
  Click("Initialize");
  Click("btnStart");
  // Ticks are made by hand, so the number of frames read does not hang on the clock.
  for (int i = 0; i < 5; ++i) Coordinator().Tick();
  Click("Pause");
  // Both conditions for writing splice frames are now met, so the zero counts below show that a
  // step never writes, rather than that it had nothing to write to.
  window->Splicer().State().SpliceActive = true;
  Find<QCheckBox>("CheckMotion")->setChecked(true);

  // The counter is built after the player's own read, before the analysis.
  fake.SetCurrentFrame(10);
  fake.log.Clear();
  Click("Back");
  // Only the first four calls are compared, because the analysis that follows makes a Capture of
  // its own for the grey image.
  EXPECT_EQ(Calls({"StepBack", "Capture", "Display", "AviWriteFrame", "Member90"}).mid(0, 4),
            QStringList({"StepBack()", "StepBack()", "Capture(1)", "Display(1)"}));
  EXPECT_EQ(Counter(), "10/250");  // two back to 8, read frame 8, now at 9
  EXPECT_EQ(fake.log.Count("AviWriteFrame") + fake.log.Count("Member90"), 0);

  fake.SetCurrentFrame(10);
  fake.log.Clear();
  Click("NextFrame");
  EXPECT_EQ(Calls({"StepBack", "Capture", "Display", "AviWriteFrame", "Member90"}).mid(0, 2),
            QStringList({"Capture(1)", "Display(1)"}));
  EXPECT_EQ(Counter(), "12/250");  // read frame 10, now at 11
  EXPECT_EQ(fake.log.Count("StepBack") + fake.log.Count("AviWriteFrame") + fake.log.Count("Member90"), 0);
  ExpectState(Spool::Paused);
}

// Mode 0 takes the control out of file mode while the spool is paused. Steps must then read
// nothing, and Pause must not start the timer.
TEST_F(PlayerTest, StepsAndPauseOutsideFileMode) {
  Click("Initialize");
  Click("btnStart");
  Click("Pause");
  fake.SetMode(0);
  fake.log.Clear();
  Click("NextFrame");
  EXPECT_EQ(Panel1(), "This function is only available in AVI - mode.");
  Click("Back");
  EXPECT_EQ(fake.log.Count("Capture") + fake.log.Count("StepBack"), 0);
  // Turned off by hand so that the check below can show that Pause turns Stop on again even when
  // it cannot resume.
  Find("btnStop")->setEnabled(false);
  Click("Pause");
  EXPECT_EQ(Panel1(), "Not in AVI - mode.");
  EXPECT_TRUE(On("btnStop"));
  EXPECT_FALSE(CaptureTimer()->isActive());
}

TEST_F(PlayerTest, StepWhilePlayingAsksToPauseFirst) {
  Click("Initialize");
  Click("btnStart");
  fake.log.Clear();
  Coordinator().Next();  // the button is disabled while playing; the guard still holds
  EXPECT_EQ(Panel1(), "Pause video first.");
  EXPECT_EQ(fake.log.Count("Capture"), 0);
}

// A splice write needs both SpliceActive and the motion threshold. It does not need a successful
// Capture: in the second row the read fails and Display is left out, yet the writes still happen.
TEST_F(PlayerTest, TickWritesSpliceFramesOnlyWhileSplicingWithMotionThreshold) {
  struct Case {
    bool spliceActive, motionThreshold, captured;
    QStringList expected;
  };
  const QStringList read{"Capture(1)", "Display(1)"};
  // The colour image, handle 1, is written twice with Member90 between; this order is part of what
  // is checked.
  const QStringList writes{"AviWriteFrame(1)", "Member90(1)", "AviWriteFrame(1)"};
  const Case cases[] = {
      {true, true, true, read + writes + QStringList{"CurrentFrame()"}},
      {true, true, false, QStringList{"Capture(1)"} + writes + QStringList{"CurrentFrame()"}},
      {true, false, true, read + QStringList{"CurrentFrame()"}},
      {false, true, true, read + QStringList{"CurrentFrame()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.spliceActive << c.motionThreshold << c.captured);
    ShellFixture f;
    f.Open();
    // Set before Play, which is refused if the motion threshold is on and there is no folder.
    f.Find<QLineEdit>("txtSpliceDir")->setText("/tmp");
    f.Click("Initialize");
    f.Click("btnStart");
    // Set after Play and directly in the state, so the row decides whether a splice is running and
    // not the motion found in earlier frames.
    f.window->Splicer().State().SpliceActive = c.spliceActive;
    f.Find<QCheckBox>("CheckMotion")->setChecked(c.motionThreshold);
    if (!c.captured) f.fake.script.Queue("Capture", {0});
    f.fake.log.Clear();
    f.window->Coordinator().Tick();
    QStringList calls;
    for (const auto& call : f.fake.log.Calls())
      if (QStringList({"Capture", "Display", "AviWriteFrame", "Member90", "CurrentFrame"}).contains(call.name))
        calls << call.Text();
    // Compares only the start of the list, as the analysis goes on to make more calls of the same
    // names. CurrentFrame at the end of the expected list shows that the writes come before the
    // counter is built.
    EXPECT_EQ(calls.mid(0, c.expected.size()), c.expected);
  }
}

// Both splice conditions are on, yet the complete log holds just the read and the display: outside
// file mode there is no write, no counter, no analysis and no end test.
TEST_F(PlayerTest, TickOutsideFileModeOnlyReadsTheFrame) {
  Click("Initialize");
  Click("btnStart");
  window->Splicer().State().SpliceActive = true;
  Find<QCheckBox>("CheckMotion")->setChecked(true);
  fake.SetMode(0);
  fake.log.Clear();
  Coordinator().Tick();
  EXPECT_EQ(fake.log.Texts(), QStringList({"Capture(1)", "Display(1)"}));
}

TEST_F(PlayerTest, TickAtTheEndOfTheSpoolStopsOnce) {
  fake.SetFrameCount(3);
  Click("Initialize");
  Click("btnStart");
  int ticks = 0;
  // The limit of 10 ticks makes a missing end test fail instead of looping forever; three frames
  // need far fewer.
  while (CaptureTimer()->isActive() && ticks < 10) {
    // Checked before each tick, so a Stop that came while the timer was still running would be
    // noticed.
    EXPECT_EQ(fake.log.Count("Stop"), 0);
    Coordinator().Tick();
    ++ticks;
  }
  ExpectState(Spool::Stopped);
  EXPECT_EQ(fake.log.Count("Stop"), 1);
  // The last tick analysed its frame before it stopped.
  EXPECT_EQ(fake.log.Names().lastIndexOf("Stop"), fake.log.Names().lastIndexOf("FrameCount") + 1);
  Click("Rewind");
  EXPECT_EQ(Counter(), "2/3");  // the rewound first frame was read, and the position moved on
  ExpectState(Spool::Loaded);
}

// The whole log is compared, so a grey grab or any other step of the analysis would show up.
// CurrentFrame and FrameCount are there only to build the counter.
TEST_F(PlayerTest, RewindShowsTheFirstFrameWithoutAnalysingIt) {
  Click("Initialize");
  Click("btnStart");
  Coordinator().Tick();
  Click("btnStop");
  fake.log.Clear();
  Click("Rewind");
  EXPECT_EQ(fake.log.Names(),
            QStringList({"RewindSource", "Capture", "Display", "CurrentFrame", "FrameCount"}));
  EXPECT_FALSE(On("Pause"));
  EXPECT_EQ(PauseCaption(), "&Pause");
}

// A failed Stop must not leave the player running: the error is shown, and the timer and controls
// go to Stopped all the same.
TEST_F(PlayerTest, FailedStopIsShownAndStopsAllTheSame) {
  Click("Initialize");
  Click("btnStart");
  fake.script.Queue("Stop", {0});
  fake.SetError(-2);
  Click("btnStop");
  EXPECT_EQ(Panel1(), "Error Code:-2");
  ExpectState(Spool::Stopped);
}

// After the grab the current snapshot names an image that is also held as one of the buffers.
// Unload must release that image once, and still release the snapshot's own image, number 8, which
// the snapshot no longer names.
TEST_F(PlayerTest, UnloadAfterAGrabReleasesEveryImageOnce) {
  Click("Initialize");
  window->GetSnapshot().GrabView(1);  // the snapshot now names the Motion view's image
  // A failing Close comes after the releases and is only reported; the unload is carried through
  // to the end.
  fake.script.Queue("Close", {0});
  fake.SetError(7);
  fake.log.Clear();
  Click("btnClose");
  EXPECT_EQ(Calls({"ReleaseImage", "Close"}),
            QStringList({"ReleaseImage(1)", "ReleaseImage(2)", "ReleaseImage(3)", "ReleaseImage(4)", "ReleaseImage(5)",
                         "ReleaseImage(6)", "ReleaseImage(8)", "ReleaseImage(7)", "Close()"}));
  const editor::ImageHandles& im = Images();
  // Clearing each handle to 0 is what keeps a later Unload from releasing an image twice.
  for (int handle : {im.Image, im.GreyImage, im.result_image1, im.result_image2, im.result_image3, im.result_image4,
                     im.SobelFilterImage, im.snapshotOwn, window->GetSnapshot().Current()})
    EXPECT_EQ(handle, 0);
  EXPECT_EQ(Panel1(), "Error Code: 7");
  ExpectState(Spool::NoSpool);
  EXPECT_FALSE(On("cframe"));
  EXPECT_FALSE(On("FrameNo"));
  EXPECT_EQ(Counter(), "1/250");  // keeps its last text
}

// The second and third values are both 9, so result_image1 and result_image2 share an image. Eight
// handles then name seven images: 1, 2, 9, 4, 5, 8 and 6.
TEST_F(PlayerTest, AHandleHandedOutTwiceIsReleasedOnce) {
  fake.script.Queue("CreateGreyImage", {2, 9, 9, 4, 5, 6});
  Click("Initialize");
  fake.log.Clear();
  Click("btnClose");
  EXPECT_EQ(fake.log.Count("ReleaseImage"), 7);
  EXPECT_EQ(fake.log.TextsOf("ReleaseImage").count("ReleaseImage(9)"), 1);
}

TEST_F(PlayerTest, ATickFallingDueInsideAnAnalysisIsDropped) {
  Click("Initialize");
  Click("btnStart");
  int nested = 0;
  // Work is put inside an analysis by replacing Yield. The count lets it happen on the first yield
  // only; otherwise each later yield would add more.
  window->Services().Yield = [&] {
    if (nested++ == 0) {
      Coordinator().Tick();  // the 44 ms timer firing while this frame is analysed
      Coordinator().Next();  // steps while playing: not possible once the tick is done
      Coordinator().Back();
    }
  };
  fake.log.Clear();
  Coordinator().Tick();
  EXPECT_GT(nested, 0) << "the analysis did not yield";
  // Only the outer tick's colour read may appear. A nested read would overwrite the buffers the
  // running analysis still works on.
  EXPECT_EQ(fake.log.TextsOf("Capture").count("Capture(1)"), 1);
  EXPECT_EQ(fake.log.Count("StepBack"), 0);
  EXPECT_EQ(Panel1(), "") << "a step dropped after the tick says nothing";
  // The mark must be cleared once the tick returns, or later ticks would be dropped as well.
  EXPECT_FALSE(Coordinator().Analysing());
}

// Unlike a tick, a step asked for during an analysis is not lost: it waits and runs when the
// current one is done, because each click stands for a frame the user wants.
TEST_F(PlayerTest, NextClickedInsideAStepsAnalysisRunsAfterIt) {
  Click("Initialize");
  Click("btnStart");
  Click("Pause");
  int yields = 0;
  window->Services().Yield = [&] {
    if (yields++ == 0) Click("NextFrame");
  };
  fake.log.Clear();
  Click("NextFrame");
  EXPECT_GT(yields, 0);
  // Colour read, grey grab, for one frame and then the next: never nested.
  EXPECT_EQ(fake.log.TextsOf("Capture"), QStringList({"Capture(1)", "Capture(2)", "Capture(1)", "Capture(2)"}));
  const QStringList texts = fake.log.Texts();
  EXPECT_LT(texts.indexOf(QRegularExpression("ApplyThreshold.*")), texts.lastIndexOf("Capture(1)"));
  // The spool starts at 0; reading frames 0 and 1 leaves it at 2, and the counter shows one more
  // than that.
  EXPECT_EQ(Counter(), "3/250");
}

// Clicks queued while frames are analysed, as quick clicks arrive: each one
// is delivered while the previous step's analysis yields.
TEST_F(PlayerTest, QuickClicksWhilePausedMoveOneFrameEach) {
  Click("Initialize");
  Click("btnStart");
  Click("Pause");
  fake.log.Clear();
  // Queued calls are not delivered here but when events are next processed, which also happens
  // inside an analysis. All the clicks are thus waiting before the first frame is read.
  const auto clickQueued = [&](const char* name, int times) {
    for (int i = 0; i < times; ++i)
      QMetaObject::invokeMethod(Find<QPushButton>(name), "click", Qt::QueuedConnection);
  };
  // MotionImage is called once per analysis, so it counts finished steps. The last round of events
  // gives any surplus click a chance to run, so that the exact counts afterwards would catch it.
  const auto waitForAnalyses = [&](int count) {
    QDeadlineTimer deadline(20000);
    while (fake.log.Count("MotionImage") < count && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
  };

  clickQueued("NextFrame", 40);
  waitForAnalyses(40);
  EXPECT_EQ(fake.log.Count("MotionImage"), 40);
  EXPECT_EQ(Counter(), "41/250") << "frames 0..39 shown";

  // Each Back goes two back and reads one, a net move of one. From 40, twenty clicks lead to
  // position 20 with frame 19 shown, and make 40 calls of StepBack.
  clickQueued("Back", 20);
  waitForAnalyses(60);
  EXPECT_EQ(fake.log.Count("MotionImage"), 60);
  EXPECT_EQ(fake.log.Count("StepBack"), 40);
  EXPECT_EQ(Counter(), "21/250") << "back to frame 19";
  ExpectState(Spool::Paused);
}

// Two steps are waiting when Stop is clicked. Waiting steps are tested against the state at the
// time they would run, and a stopped spool takes none, so only the outer step's read is logged.
TEST_F(PlayerTest, StepsQueuedBeforeAStopAreDropped) {
  Click("Initialize");
  Click("btnStart");
  Click("Pause");
  int yields = 0;
  window->Services().Yield = [&] {
    if (yields++ == 0) {
      Click("NextFrame");
      Click("Back");
      Click("btnStop");
    }
  };
  fake.log.Clear();
  Click("NextFrame");
  EXPECT_EQ(fake.log.TextsOf("Capture").count("Capture(1)"), 1);
  EXPECT_EQ(fake.log.Count("StepBack"), 0);
  ExpectState(Spool::Stopped);
}

// The analysis goes on after Yield returns, but by then its spool is closed and its buffers are
// released. It has to notice this and leave off, even though the frame it had read was the last
// one.
TEST_F(PlayerTest, UnloadDuringAnAnalysisLeavesTheOldSpoolAlone) {
  fake.SetFrameCount(1);  // the tick reads the last frame: its end test would Stop
  Click("Initialize");
  Click("btnStart");
  int yields = 0;
  window->Services().Yield = [&] {
    if (yields++ == 0) {
      Click("btnStop");
      Click("btnClose");
    }
  };
  fake.log.Clear();
  Coordinator().Tick();
  EXPECT_GT(yields, 0);
  EXPECT_EQ(fake.log.Count("Stop"), 1);  // the user's; the end of the spool adds none
  // One for each buffer; the interrupted analysis neither keeps one back nor releases one again.
  EXPECT_EQ(fake.log.Count("ReleaseImage"), 8);
  // After the unload nothing reads the spool or touches a buffer.
  const auto& calls = fake.log.Calls();
  const auto close = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "Close"; });
  // Must end the test if Close is missing, because the loop below starts one place after it.
  ASSERT_NE(close, calls.end());
  for (auto it = close + 1; it != calls.end(); ++it) ADD_FAILURE() << "after the unload: " << it->Text().toStdString();
  ExpectState(Spool::NoSpool);
}

// Two reasons to stop meet in one tick: the user's click and the end of a spool of one frame. The
// end test must see that the spool is already stopped and not call Stop again.
TEST_F(PlayerTest, StopDuringTheLastFramesAnalysisStopsOnce) {
  fake.SetFrameCount(1);
  Click("Initialize");
  Click("btnStart");
  int yields = 0;
  window->Services().Yield = [&] {
    if (yields++ == 0) Click("btnStop");
  };
  fake.log.Clear();
  Coordinator().Tick();
  EXPECT_EQ(fake.log.Count("Stop"), 1);
  ExpectState(Spool::Stopped);
}

// One load calls CreateImage twice, for the colour image and for the snapshot's own, so a count of
// 2 means a single load. A second one inside the first would overwrite handles that are still
// needed for the release.
TEST_F(PlayerTest, ASecondSpoolLoadWhileTheFirstYieldsIsDropped) {
  int yields = 0;
  window->Services().Yield = [&] {
    if (yields++ == 0) Click("Initialize");
  };
  Click("Initialize");
  EXPECT_EQ(fake.log.Count("Init"), 1);
  EXPECT_EQ(fake.log.Count("CreateImage"), 2);
}

// The sum has to be made in more than 32 bits: the largest index plus one is 2147483648, which an
// int32 cannot hold. A count of 0 gets no special text and gives "1/0".
TEST(FrameCounterText, ShowsTheIndexPlusOneOverTheCount) {
  struct Case {
    std::int32_t current, count;
    const char* text;
  };
  const Case cases[] = {
      {0, 250, "1/250"},
      {249, 250, "250/250"},
      {0, 0, "1/0"},
      {32767, 40000, "32768/40000"},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), "2147483648/2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(editor::FrameCounterText(c.current, c.count), c.text) << c.text;
}

// Both numbers lie above 32767, the largest signed 16-bit value, so a count or position narrowed
// to 16 bits on its way to the label would show here.
TEST_F(PlayerTest, ASpoolLongerThan32767FramesLoads) {
  fake.SetFrameCount(40000);
  fake.SetCurrentFrame(39999);
  Click("Initialize");
  EXPECT_EQ(Counter(), "40000/40000");
  EXPECT_EQ(CaptureTimer()->interval(), 44);
}

}  // namespace
