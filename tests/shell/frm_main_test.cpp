// The main window: start-up, its controls, the splash window and the exit.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "editor/shell/frm_splash.h"
#include "editor/shell/spool_player.h"
#include "editor/analysis/view_recorder.h"
#include "editor/shell/frame_coordinator.h"
#include "editor/snapshot/snapshot.h"
#include "editor/splicer/motion_splicer.h"
#include "tests/shell/shell_fixture.h"

namespace {

using editor::FrmMain;
using editor::FrmSplash;
using editor::testing::ShellFixture;
using editor::testing::WriteFile;

// One row of the start-up table. A row with checked 0 or 1 must name a QCheckBox, because the cast
// is used without a null test.
struct ControlCase {
  const char* name;
  bool enabled;
  int checked;          // -1: not a check box
  const char* caption;  // nullptr: not checked
};

// Shared by the plain start and the start behind a splash window, so both must end in the same
// state. A failed ASSERT leaves only this function, not the test that called it.
void ExpectStartUpState(const ShellFixture& f) {
  const ControlCase cases[] = {
      {"Initialize", true, -1, "Spool &Load"},
      {"btnStart", false, -1, "&Play"},
      {"btnStop", false, -1, "&Stop "},
      {"Rewind", false, -1, "&Rewind"},
      {"btnClose", false, -1, "Spool &Unload"},
      {"cframe", false, -1, "Current Frame:"},
      {"FrameNo", false, -1, ""},
      {"Pause", false, -1, "P&ause"},
      {"Back", false, -1, "&Back"},
      {"NextFrame", false, -1, "&Next"},
      {"Command4", true, -1, "..."},
      {"SCLabel5", true, -1, "Output File:"},
      {"textParaFile", true, -1, ""},
      {"CheckM", true, 1, "Motion"},
      {"CheckE", true, 0, "Edge"},
      {"CheckF", true, 0, "Topology"},
      {"CheckT", true, 0, "Threshold"},
      {"CheckMotion", true, 0, "Motion Threshold"},
      {"SliderTrigger", false, -1, nullptr},
      {"SCLabel1", false, -1, "Splice Directory:"},
      {"MotionDisplay", false, -1, ""},
      {"Command1", false, -1, "..."},
      {"txtSpliceDir", false, -1, ""},
      {"List1", false, -1, nullptr},
      {"CheckDropThreshold", false, 0, "Drop on Theshold -2"},
      {"CheckDrop2sec", false, 1, "Drop 2 Seconds"},
      {"SliderDrop", false, -1, nullptr},
      {"PictDisplay", false, -1, nullptr},
      {"SnapShot", false, -1, nullptr},
      {"CopyImageButton", false, -1, "&Grab from Video"},
      {"ToClipboard", false, -1, "Send tTo &Clipboard"},
      {"SaveJPG", false, -1, "Save to &JPG"},
      {"SaveBMP", false, -1, "Save to B&MP"},
      {"SCLabel2", true, -1, "Threshold Luminance"},
      {"SCLabel3", true, -1, "Background Saturation"},
      {"SCLabel4", true, -1, "Foreground Intensity"},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* widget = f.Find(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->isEnabled(), c.enabled);
    if (c.checked >= 0) {
      EXPECT_EQ(qobject_cast<QCheckBox*>(widget)->isChecked(), c.checked == 1);
    }
    // Sliders, the list and the picture areas have no caption to compare and stop here.
    if (!c.caption) continue;
    QString caption;
    // Buttons, labels and line edits are unrelated Qt classes, so at most one cast succeeds. Check
    // boxes count as buttons.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) caption = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
    if (auto* box = qobject_cast<QLineEdit*>(widget)) caption = box->text();
    EXPECT_EQ(caption, c.caption);
  }
  EXPECT_EQ(f.Panel1(), "");
  EXPECT_FALSE(f.Find<QTimer>("CaptureTimer")->isActive());
  EXPECT_FALSE(f.Find<QTimer>("TriggerTimer")->isActive());
  EXPECT_TRUE(f.window->isVisible());
}

TEST(FrmMainStartUp, ControlsStartInTheirStartUpState) {
  ShellFixture f;
  f.Open();
  ExpectStartUpState(f);
  EXPECT_FALSE(f.window->Recorder().Armed());
  EXPECT_FALSE(f.window->Splicer().State().SpliceActive);
  // The splicer's drop value agrees with SliderDrop, which starts at its minimum of 2.
  EXPECT_EQ(f.window->Splicer().State().DropValue, 2);
  EXPECT_EQ(f.window->Player().Images().Image, 0);
  EXPECT_EQ(f.window->GetSnapshot().Current(), 0);
}

TEST(FrmMainStartUp, VideoControlIsPutInFileModeOnce) {
  ShellFixture f;
  f.Open();
  // The whole log is compared in order, so an additional call or another sequence during start-up
  // fails too.
  EXPECT_EQ(f.fake.log.Texts(), QStringList({"Mode(1)", "Mode(1)", "Option16(false)"}));
}

TEST(FrmMainStartUp, WindowCaptionSizeAndPlaces) {
  ShellFixture f;
  FrmMain& w = f.Open();
  EXPECT_EQ(w.windowTitle(), "Lindquay");
  EXPECT_EQ(w.size(), QSize(983, 484));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());  // not resizable
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);

  struct Place {
    const char* name;
    // Relative to the parent, as geometry() reports it: Initialize at (16, 16) in General, itself
    // at (8, 8), appears at (24, 24) in the window.
    QRect geometry;
    const char* parent;
  };
  const Place places[] = {
      {"General", {8, 8, 121, 321}, "FrmMain"},
      {"Initialize", {16, 16, 89, 23}, "General"},
      {"NextFrame", {64, 128, 41, 23}, "General"},
      {"FrameNo", {8, 296, 105, 17}, "General"},
      {"Frame4", {136, 8, 145, 321}, "FrmMain"},
      {"List1", {8, 136, 129, 108}, "Frame4"},
      {"SliderDrop", {8, 288, 129, 25}, "Frame4"},
      {"Frame2", {288, 8, 690, 449}, "FrmMain"},
      {"Backdrop", {8, 16, 337, 249}, "Frame2"},
      {"video", {16, 20, 320, 240}, "Frame2"},
      {"Motion", {5, 1, 320, 240}, "Picture_Motion"},
      {"SobelMag", {3, 7, 153, 120}, "Picture_Topoloy"},
      {"Threshold", {3, 7, 153, 120}, "Picture_theshold"},
      {"CheckT", {608, 420, 73, 17}, "Frame2"},
      {"frSnapShot", {8, 328, 273, 129}, "FrmMain"},
      {"SnapShot", {0, 0, 105, 105}, "PictDisplay"},
      {"SaveBMP", {128, 96, 129, 23}, "frSnapShot"},
      {"StatusBar1", {0, 459, 983, 25}, "FrmMain"},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    QWidget* widget = f.Find(p.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), p.geometry);
    EXPECT_EQ(widget->parentWidget()->objectName(), p.parent);
  }
  EXPECT_EQ(f.Find<QGroupBox>("General")->title(), "Video Spooling");
  EXPECT_EQ(f.Find<QGroupBox>("Frame4")->title(), "Video Splicer");
  EXPECT_EQ(f.Find<QGroupBox>("Frame2")->title(), "Video Views");
  EXPECT_EQ(f.Find<QGroupBox>("frSnapShot")->title(), "Snapshot:");
  // The video area lies over the black backdrop, not under it.
  QWidget* frame2 = f.Find("Frame2");
  // Siblings are stacked in the order of children(), the last on top, so the greater index is the
  // upper widget.
  EXPECT_GT(frame2->children().indexOf(f.Find("video")), frame2->children().indexOf(f.Find("Backdrop")));
  EXPECT_EQ(f.Find("Backdrop")->palette().color(QPalette::Window), QColor(Qt::black));
  auto* list = f.Find<QListWidget>("List1");
  // A list paints its background with the Base role, which here has to match the button colour.
  EXPECT_EQ(list->palette().color(QPalette::Base), list->palette().color(QPalette::Button));
}

TEST(FrmMainStartUp, SlidersAndTimers) {
  ShellFixture f;
  f.Open();
  struct SliderCase {
    const char* name;
    int minimum, maximum, value;
  };
  // The two SliderTop ranges meet without overlapping, 0 to 128 and 129 to 255, so the low value
  // always stays under the high one.
  const SliderCase sliders[] = {
      {"SliderTrigger", 0, 255, 128}, {"SliderDrop", 2, 9, 2},          {"SliderTopLow", 0, 128, 0},
      {"SliderTopHigh", 129, 255, 255}, {"SliderThreshold", 0, 255, 128},
  };
  for (const SliderCase& s : sliders) {
    SCOPED_TRACE(s.name);
    auto* slider = f.Find<QSlider>(s.name);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), s.minimum);
    EXPECT_EQ(slider->maximum(), s.maximum);
    EXPECT_EQ(slider->value(), s.value);
  }
  auto* capture = f.Find<QTimer>("CaptureTimer");
  auto* trigger = f.Find<QTimer>("TriggerTimer");
  // 40 ms between ticks makes 25 a second. The trigger timer below fires once per start instead of
  // repeating.
  EXPECT_EQ(capture->interval(), 40);
  EXPECT_FALSE(capture->isSingleShot());
  EXPECT_EQ(trigger->interval(), 2000);
  EXPECT_TRUE(trigger->isSingleShot());
}

TEST(FrmMainStartUp, EnterPressesSpoolLoad) {
  ShellFixture f;
  f.Open();
  // The key goes to the text box, not the button, so the load has to come from the window's
  // handling of Enter.
  f.Find("textParaFile")->setFocus();
  QTest::keyClick(f.Find("textParaFile"), Qt::Key_Return);
  EXPECT_EQ(f.fake.log.Count("Init"), 1);
  // Emptying the log restarts the count, so a second Init would show up as 1.
  f.fake.log.Clear();
  QTest::keyClick(f.window.get(), Qt::Key_Enter);  // disabled once loaded
  EXPECT_EQ(f.fake.log.Count("Init"), 0);
}

TEST(FrmMainStartUp, StatusPanelShowsMessagesAsPlainText) {
  ShellFixture f;
  f.Open();
  f.window->GetMessages().MyMessageBox("<b>first</b>");
  f.window->GetMessages().MyMessageBox("<i>second</i>");
  EXPECT_EQ(f.Panel1(), "<i>second</i>");
  // text() returns the raw string in either format, so the format needs its own check. With
  // QLabel's automatic detection the tags would be rendered as italics instead of shown.
  EXPECT_EQ(f.window->Widgets().statusPanel1->textFormat(), Qt::PlainText);
}

// Types a character into whichever window is modal once it is up.
void TypeIntoModalSoon(int delayMs) {
  // Must be called before exec(), which blocks; the timer then fires inside the dialog's own event
  // loop. If no modal window is up at that moment, no key is sent and there is no second try.
  QTimer::singleShot(delayMs, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) QTest::keyClick(modal, Qt::Key_X);
  });
}

TEST(FrmSplash, KeyPressClosesItAtOnce) {
  FrmSplash splash;
  EXPECT_EQ(splash.windowTitle(), "Lindquay");
  EXPECT_EQ(splash.size(), QSize(434, 441));
  EXPECT_EQ(splash.findChild<QWidget*>("Picture1")->geometry(), QRect(8, 16, 401, 401));
  QElapsedTimer clock;
  clock.start();
  TypeIntoModalSoon(100);
  splash.exec();
  // The key comes at 100 ms and the splash would close by itself after 2500, so a limit of 2000
  // shows that the key did it.
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_FALSE(splash.findChild<QLabel*>("Rights")->text().isEmpty());
}

TEST(FrmSplash, NonCharacterKeyDoesNotCloseIt) {
  FrmSplash splash;
  bool openAfterShift = false;
  QTimer::singleShot(50, [&] {
    QTest::keyClick(&splash, Qt::Key_Shift);
    QTest::keyClick(&splash, Qt::Key_F5);
    // Visibility is recorded here because exec() returns only after the splash has closed. Shift
    // and F5 produce no printable character; the 7 that follows does, and ends the wait.
    openAfterShift = splash.isVisible();
    QTest::keyClick(&splash, Qt::Key_7);
  });
  splash.exec();
  EXPECT_TRUE(openAfterShift);
  EXPECT_FALSE(splash.isVisible());
}

TEST(FrmSplash, ItsTimerClosesItAfter2500Ms) {
  FrmSplash splash;
  EXPECT_EQ(splash.findChild<QTimer*>("Timer1")->interval(), 0);
  QElapsedTimer clock;
  clock.start();
  splash.exec();
  // Leaves 50 ms for a timer that fires early and, below, ample room for a slow machine.
  EXPECT_GE(clock.elapsed(), 2450);
  EXPECT_LT(clock.elapsed(), 6000);
}

TEST(FrmSplash, StartUpWaitsForItWithTheMainWindowHidden) {
  ShellFixture f;
  // Starts as true so that the test fails if the hook never runs or finds no top-level FrmMain;
  // the window must already exist, but hidden, while the splash is up.
  bool mainVisibleDuringSplash = true;
  editor::FrmMainOptions options;
  options.onSplash = [&](FrmSplash&) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "FrmMain") mainVisibleDuringSplash = top->isVisible();
    // The hook runs before the splash is modal, so the key is only scheduled here. It ends the
    // splash and lets Open return.
    TypeIntoModalSoon(50);
  };
  f.Open(options);
  EXPECT_FALSE(mainVisibleDuringSplash);
  ExpectStartUpState(f);
}

TEST(FrmSplash, SplashBmpInTheWorkingFolderReplacesThePicture) {
  QTemporaryDir folder;
  QImage red(20, 10, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(folder.filePath("splash.bmp")));
  const QString before = QDir::currentPath();
  // The current folder belongs to the whole process, so it is put back once both splashes are
  // built.
  QDir::setCurrent(folder.path());
  FrmSplash withFile;
  // The same file is overwritten between the two constructions. The first splash still has its 20
  // by 10 picture afterwards, while the second falls back to the 401 by 401 one.
  WriteFile(folder.filePath("splash.bmp"), "not a bitmap");
  FrmSplash withBadFile;
  QDir::setCurrent(before);
  EXPECT_EQ(withFile.findChild<QLabel*>("Picture1")->pixmap().size(), QSize(20, 10));
  EXPECT_EQ(withBadFile.findChild<QLabel*>("Picture1")->pixmap().size(), QSize(401, 401));
}

TEST(FrmMainExit, ClosingCallsCloseOnceAndEndsTheProgram) {
  ShellFixture f;
  f.Open();
  f.Click("Initialize");
  f.Click("btnStart");
  f.fake.log.Clear();
  // The closing has to happen inside the running loop, because a quit requested before exec()
  // starts has no effect. The second close() checks that the control's Close is not called again.
  QTimer::singleShot(0, f.window.get(), [&] {
    f.window->close();
    f.window->close();
  });
  // Without this guard a window that fails to end the loop would hang the test; now exec() returns
  // 99 and the comparison with 0 fails.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // the loop did not end
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(f.fake.log.Count("Close"), 1);
  EXPECT_FALSE(f.window->isVisible());
  EXPECT_FALSE(f.Find<QTimer>("CaptureTimer")->isActive());
  EXPECT_EQ(f.Panel1(), "");
  // No handler of the window runs after the exit.
  f.window->Coordinator().Tick();
  EXPECT_EQ(f.fake.log.Count("Capture"), 0);
}

TEST(FrmMainExit, FailedCloseShowsItsErrorTextAndStillEnds) {
  ShellFixture f;
  // Written before Open, so the file is already in place when the window starts.
  WriteFile(f.folder.filePath("ERRORS.ini"), "[ERROR_CODES]\n7=No video source is open.\n");
  f.Open();
  // The queued 0 makes the next Close fail, and error code 7 selects the line of ERRORS.ini
  // expected in the panel.
  f.fake.script.Queue("Close", {0});
  f.fake.SetError(7);
  // True means that the close event was accepted in spite of the failure.
  EXPECT_TRUE(f.window->close());
  EXPECT_EQ(f.fake.log.Count("Close"), 1);
  EXPECT_EQ(f.Panel1(), "No video source is open.");
  EXPECT_FALSE(f.window->isVisible());
}

TEST(FrmMainExit, ClosingDuringAnAnalysisEndsThePlayerThere) {
  ShellFixture f;
  f.fake.SetFrameCount(1);  // the tick's end test would run Stop
  f.Open();
  f.Click("Initialize");
  f.Click("btnStart");
  int yields = 0;
  // Installed after the two clicks, so only yields during the tick are counted. The post-increment
  // closes the window on the first yield alone; later ones just raise the count.
  f.window->Services().Yield = [&] {
    if (yields++ == 0) f.window->close();
  };
  f.fake.log.Clear();
  f.window->Coordinator().Tick();
  EXPECT_GT(yields, 0);
  const QStringList names = f.fake.log.Names();
  ASSERT_TRUE(names.contains("Close"));
  // Takes what follows the first Close: a log of Capture, Close leaves an empty list, while any
  // later call, a second Close included, would remain in it and be printed.
  EXPECT_EQ(names.mid(names.indexOf("Close") + 1), QStringList()) << "calls after the exit";
  // Looks at the whole log, so a Stop made before the Close fails as well.
  EXPECT_EQ(f.fake.log.Count("Stop"), 0);
}

TEST(FrmMainExit, ClosingWhileSpoolLoadYieldsOpensNothing) {
  ShellFixture f;
  f.Open();
  // In place before the click, so the window closes while the load handler is still on the stack.
  // The handler must notice this after the yield and give up before it opens the video or creates
  // images.
  f.window->Services().Yield = [&] { f.window->close(); };
  f.Click("Initialize");
  EXPECT_EQ(f.fake.log.Count("Init"), 0);
  EXPECT_EQ(f.fake.log.Count("CreateImage"), 0);
}

TEST(FrmMainSkin, StyleSheetFromTheWorkingOrTheProgramFolder) {
  struct Case {
    const char* name;
    const char* inWorkingFolder;  // nullptr: no file there
    const char* inProgramFolder;
    QString expected;
  };
  // The last row puts different sheets in both folders, so the result shows which one wins and
  // that the two are not joined.
  const Case cases[] = {
      {"none", nullptr, nullptr, ""},
      {"program folder", nullptr, "QPushButton { color: red; }", "QPushButton { color: red; }"},
      {"working folder first", "QLabel { color: blue; }", "QPushButton { color: red; }", "QLabel { color: blue; }"},
  };
  const QString before = QDir::currentPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir working;
    // Each row gets a fresh, empty working folder, so a sheet from the row before cannot be found.
    QDir::setCurrent(working.path());
    ShellFixture f;
    if (c.inWorkingFolder) WriteFile(working.filePath("Brellmor.skf"), c.inWorkingFolder);
    if (c.inProgramFolder) WriteFile(f.folder.filePath("Brellmor.skf"), c.inProgramFolder);
    f.Open();
    EXPECT_EQ(f.window->styleSheet(), c.expected);
    // Put back before the temporary folder is destroyed at the end of the pass, so the process is
    // not left in a deleted folder.
    QDir::setCurrent(before);
  }
}

}  // namespace
