/*
 * Builds the recorder window over a fake video control and checks what a user finds there: places,
 * captions, stacking, start-up state, the logo's two seconds, the optional style sheet and who
 * owns the video area. The fake is declared before the window that takes it, so the window is
 * destroyed first. States are compared as text through Describe, so a failure names the state or
 * lists the enabled buttons.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include "recorder_test_support.h"
#include "video/fake/fake_video.h"

namespace recorder {
namespace {

using test::Button;
using test::Describe;

// Tries the widget types in turn; qobject_cast gives null for a type that does not fit. A widget
// of another type yields a null QString, which compares equal to the "" in the table.
QString Caption(QWidget* widget) {
  if (auto* b = qobject_cast<QAbstractButton*>(widget)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(widget)) return g->title();
  if (auto* l = qobject_cast<QLabel*>(widget)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(widget)) return e->text();
  return {};
}

TEST(RecorderWindow, EveryControlSitsAtItsPlaceWithItsCaption) {
  video::fake::FakeVideo video;
  RecorderWindow window(video);
  EXPECT_EQ(window.objectName(), "frmMain");
  EXPECT_EQ(window.windowTitle(), "Tamblet");
  EXPECT_EQ(window.size(), QSize(765, 295));
  // Equal minimum and maximum sizes keep the user from resizing the window.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(window.windowIcon().isNull());

  // Places in the window's client area, whatever the widget's parent.
  const struct {
    const char* name;
    const char* caption;
    QRect place;
    const char* group;  // the group box it belongs to, or nullptr
  } controls[] = {
      {"Frame2", "Record", {8, 3, 409, 161}, nullptr},
      {"SetDriver", "&Choose Camera", {136, 24, 137, 23}, nullptr},
      {"cmdShowSource", "&Driver Config", {16, 64, 89, 23}, nullptr},
      {"cmdShowFormat", "&Format", {128, 64, 57, 23}, nullptr},
      {"cmdShowAudio", "&Audio", {208, 64, 57, 23}, nullptr},
      {"cmdShowComp", "Co&mpressor", {296, 64, 81, 23}, nullptr},
      {"SCLabel1", "FileName", {16, 99, 49, 25}, "Frame2"},
      {"txtOutputFilename", "", {64, 99, 297, 19}, "Frame2"},
      {"Start", "&Start", {96, 136, 65, 23}, nullptr},
      {"cmdStop", "Sto&p", {208, 136, 65, 23}, nullptr},
      {"Frame1", "Play", {8, 168, 409, 97}, nullptr},
      {"SCLabel2", "FileName", {16, 192, 49, 25}, "Frame1"},
      {"txtInputFilename", "", {72, 200, 289, 19}, nullptr},
      {"cmdInitfromfile", "&Load Video", {16, 232, 73, 23}, nullptr},
      {"cmdStartPb", "&Playback", {96, 232, 73, 23}, nullptr},
      {"cmdRewind", "&Rewind", {176, 232, 73, 23}, nullptr},
      {"cmdStoppb", "St&op", {256, 232, 57, 23}, nullptr},
      {"cmdClose", "&UnLoad Video", {320, 232, 89, 23}, nullptr},
      {"Picture1", "", {424, 9, 337, 256}, nullptr},
      {"VideoOCX", "", {432, 16, 320, 240}, nullptr},
      {"Picture2", "", {192, 72, 375, 99}, nullptr},
      {"StatusBar", "", {0, 274, 765, 21}, nullptr},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    auto* widget = window.findChild<QWidget*>(c.name);
    // Ends the test at a missing control, since the pointer is dereferenced below.
    ASSERT_NE(widget, nullptr);
    // mapTo turns the widget's corner into window coordinates, so nested controls compare on the
    // same scale: SCLabel1 at (16, 99) sits at (8, 96) inside Frame2, whose corner is (8, 3).
    EXPECT_EQ(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()), c.place);
    EXPECT_EQ(Caption(widget), c.caption);
    // A null group means a direct child of the window, even where the control lies within a group
    // box's rectangle, as SetDriver does over Frame2.
    EXPECT_EQ(widget->parentWidget()->objectName(), c.group ? c.group : "frmMain");
  }

  // Stacking: the logo covers the video area's left part and the Record
  // group; the black panel lies under the video area.
  window.show();
  // The video area starts hidden and childAt passes over hidden widgets, so it must be shown
  // before the points are probed.
  window.SetVideoVisible(true);
  // The logo spans x 192 to 566 and y 72 to 170. This point is to its right, the next two are
  // under it, and (426, 11) is in the panel's margin left of the video area, which begins at x
  // 432.
  EXPECT_EQ(window.childAt(600, 200)->objectName(), "VideoOCX");
  EXPECT_EQ(window.childAt(440, 100)->objectName(), "Picture2");
  EXPECT_EQ(window.childAt(200, 80)->objectName(), "Picture2");
  EXPECT_EQ(window.childAt(426, 11)->objectName(), "Picture1");
  EXPECT_EQ(window.findChild<QLabel*>("Picture2")->pixmap().size(), QSize(371, 95));
}

TEST(RecorderWindow, StartsIdleWithHiddenVideoAndHidesTheLogoAfterTwoSeconds) {
  video::fake::FakeVideo video;
  // Started before the window exists, so the measured time cannot be shorter than the time the
  // logo was up.
  QElapsedTimer sinceStart;
  sinceStart.start();
  RecorderWindow window(video);
  window.show();

  EXPECT_EQ(Describe(window.EnabledSet()), "Idle");
  EXPECT_TRUE(Button(window, "SetDriver")->isEnabled());
  EXPECT_TRUE(Button(window, "cmdInitfromfile")->isEnabled());
  EXPECT_TRUE(video.VideoArea()->isHidden());
  EXPECT_EQ(window.StatusText(), "Status");
  EXPECT_TRUE(video.log.Calls().empty()) << video.log.Texts().join(' ').toStdString();

  auto* logo = window.findChild<QLabel*>("Picture2");
  auto* timer1 = window.findChild<QTimer*>("Timer1");
  ASSERT_TRUE(logo && timer1);
  EXPECT_TRUE(logo->isVisible());
  EXPECT_EQ(timer1->interval(), 2000);
  ASSERT_TRUE(test::WaitFor([&] { return logo->isHidden(); }, 5000));
  // Qt's coarse timers may be 5 % off, which is 100 ms of 2000, hence the lower bound of 1900.
  EXPECT_GE(sinceStart.elapsed(), 1900);
  EXPECT_FALSE(timer1->isActive());
}

TEST(RecorderWindow, ClickQueuedDuringCameraSetUpSeesCameraInitialised) {
  video::fake::FakeVideo video;
  RecorderWindow window(video);
  QString seen;
  // click() runs its handler synchronously, so this queued lambda can run before the click returns
  // only if the handler processes events halfway. Otherwise seen would still be empty at the
  // check.
  QTimer::singleShot(0, &window, [&] { seen = Describe(window.EnabledSet()); });
  Button(window, "SetDriver")->click();
  EXPECT_EQ(seen, "Camera initialised");
  EXPECT_EQ(Describe(window.EnabledSet()), "Camera chosen");
}

TEST(RecorderWindow, SkinFileIsAStyleSheetWhenReadableElseTheDefaultLook) {
  QTemporaryDir folder;
  const struct {
    const char* name;
    // The binary case passes its length of 7 because a plain C string would end at the zero byte
    // after three characters.
    QByteArray content;  // empty: no file
    bool styled;
  } cases[] = {
      {"style sheet", "QPushButton { color: navy; }", true},
      {"no file", {}, false},
      {"binary skin", QByteArray("SKF\0\1\2\3", 7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder.filePath(QString(c.name) + ".skf");
    if (!c.content.isEmpty()) {
      // Leaving the block destroys the QFile, which flushes and closes it before the window reads
      // the path.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.content);
    }
    video::fake::FakeVideo video;
    RecorderWindow window(video, path);
    EXPECT_EQ(!window.styleSheet().isEmpty(), c.styled);
  }
}

TEST(RecorderWindow, VideoAreaGoesBackToTheControlWithTheWindow) {
  video::fake::FakeVideo video;
  // QPointer turns null when its widget is deleted. A QWidget deletes its children, so the window
  // has to release the area before its own base destructor runs.
  QPointer<QWidget> area = video.VideoArea();
  {
    RecorderWindow window(video);
    EXPECT_EQ(area->parentWidget(), &window);
  }
  ASSERT_FALSE(area.isNull());
  EXPECT_EQ(area->parentWidget(), nullptr);
}

}  // namespace
}  // namespace recorder
