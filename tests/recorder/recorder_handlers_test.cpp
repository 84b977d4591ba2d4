/*
 * Drives the recorder window against a fake video control and checks what each click or control
 * event does to the enabled buttons, the video area, the status line and the calls made. A test
 * brings a fresh window to a starting state by real clicks, then queues a failing answer where it
 * needs one, then performs the action under test. Tables cover the transitions and the order of
 * calls; the last tests use real files to pin down what choosing a camera may delete.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <unistd.h>

#include "recorder/error_code_text.h"
#include "recorder_test_support.h"
#include "video/fake/fake_video.h"

namespace recorder {
namespace {

using test::Button;
using test::Describe;
using test::PathTo;
using S = RecorderState;

// The same code is set as the control's last error and sent with RecordingEnded, so "{error}"
// means one text whichever way the window learns of the failure.
constexpr std::int16_t kCode = 7;

// A window on a fake control that answers true unless told otherwise.
struct Recorder {
  // Declared before the window because the window is built on it; members are destroyed in reverse
  // order, so the control also outlives the window.
  video::fake::FakeVideo video;
  RecorderWindow window{video, "no-skin-here.skf"};

  // Clicks an action; "Event13" raises the control's end-of-playback event,
  // "RecordingEnded" its event of a recording that failed (with kCode).
  void Do(const QString& action) {
    // The signal returns void, so returning it just ends the function before the name is looked up
    // as a button.
    if (action == "Event13") return emit video.Event13();
    if (action == "RecordingEnded") return emit video.RecordingEnded(kCode);
    QPushButton* button = Button(window, action);
    ASSERT_NE(button, nullptr) << action.toStdString();
    // Clicking a disabled button does nothing in Qt, so without this check a wrong starting state
    // could pass for an action without effect.
    ASSERT_TRUE(button->isEnabled()) << action.toStdString() << " in "
                                     << Describe(window.EnabledSet()).toStdString();
    button->click();
  }
  // Gets to a state only through the window's own actions. A failed ASSERT inside Do leaves Do
  // alone, not this loop, so the final comparison is what confirms the state.
  void Reach(S state) {
    for (const QString& action : PathTo(state)) Do(action);
    ASSERT_EQ(Describe(window.EnabledSet()), StateName(state));
  }
  // Asks for the widget's own hidden flag rather than isVisible(), which would also be false
  // whenever a parent window is not on screen.
  bool VideoShown() { return !video.VideoArea()->isHidden(); }
};

struct TransitionCase {
  const char* name;
  S from;
  const char* action;
  const char* failing;  // member whose next call answers false, or nullptr
  S to;
  bool videoShown;
  QString status;  // "{error}" stands for the text of kCode
};

// Each row is one action from one state. For example "close after recording fails" clicks cmdStop
// while recording: StopRecording and Member66 succeed, Close answers false, so the buttons stay at
// Recording, the video area is already hidden and the status shows the error.
TEST(RecorderHandlers, EveryTransitionOfTheStateTable) {
  const TransitionCase cases[] = {
      // Success.
      {"choose camera", S::Idle, "SetDriver", nullptr, S::CameraChosen, true, "Status"},
      {"load from idle", S::Idle, "cmdInitfromfile", nullptr, S::FileLoaded, true, "Status"},
      {"start recording", S::CameraChosen, "Start", nullptr, S::Recording, true, "Status"},
      {"load with a camera", S::CameraChosen, "cmdInitfromfile", nullptr, S::FileLoaded, true, "Status"},
      {"driver config", S::CameraChosen, "cmdShowSource", nullptr, S::CameraChosen, true, "Status"},
      {"format", S::CameraChosen, "cmdShowFormat", nullptr, S::CameraChosen, true, "Status"},
      {"audio", S::CameraChosen, "cmdShowAudio", nullptr, S::CameraChosen, true, "Status"},
      {"compressor", S::CameraChosen, "cmdShowComp", nullptr, S::CameraChosen, true, "Status"},
      {"stop recording", S::Recording, "cmdStop", nullptr, S::Idle, false, "Status"},
      {"play loaded", S::FileLoaded, "cmdStartPb", nullptr, S::Playing, true, "Status"},
      {"stop loaded", S::FileLoaded, "cmdStoppb", nullptr, S::Stopped, true, "Status"},
      {"unload loaded", S::FileLoaded, "cmdClose", nullptr, S::Idle, false, "Status"},
      {"stop playing", S::Playing, "cmdStoppb", nullptr, S::Stopped, true, "Status"},
      {"end of playback", S::Playing, "Event13", nullptr, S::Stopped, true, "Status"},
      {"rewind", S::Stopped, "cmdRewind", nullptr, S::Rewound, true, "Status"},
      {"unload stopped", S::Stopped, "cmdClose", nullptr, S::Idle, false, "Status"},
      {"play rewound", S::Rewound, "cmdStartPb", nullptr, S::Playing, true, "Status"},
      {"end event while idle", S::Idle, "Event13", nullptr, S::Stopped, false, "Status"},
      {"end event while recording", S::Recording, "Event13", nullptr, S::Stopped, true, "Status"},
      // A recording that failed goes where Stop goes, at once, with its error.
      {"recording ends by itself", S::Recording, "RecordingEnded", nullptr, S::Idle, false, "{error}"},
      {"recording ends, finalising fails", S::Recording, "RecordingEnded", "Member66", S::Recording, true,
       "{error}"},

      // A failed step leaves the state as it was...
      {"no driver chosen", S::Idle, "SetDriver", "SelectDriver", S::Idle, false, "{error}"},
      {"refused record file", S::CameraChosen, "Start", "SetRecordFile", S::CameraChosen, true,
       "Save Movie Init: {error}"},
      {"recording refused", S::CameraChosen, "Start", "StartRecording", S::CameraChosen, true, "{error}"},
      {"driver config fails", S::CameraChosen, "cmdShowSource", "ShowSourceDialog", S::CameraChosen, true,
       "{error}"},
      {"format fails", S::CameraChosen, "cmdShowFormat", "ShowFormatDialog", S::CameraChosen, true, "{error}"},
      {"audio fails", S::CameraChosen, "cmdShowAudio", "ShowAudioDialog", S::CameraChosen, true, "{error}"},
      {"compressor fails", S::CameraChosen, "cmdShowComp", "ShowCompressionDialog", S::CameraChosen, true,
       "{error}"},
      {"stop recording fails", S::Recording, "cmdStop", "StopRecording", S::Recording, true, "{error}"},
      {"finalising fails", S::Recording, "cmdStop", "Member66", S::Recording, true, "{error}"},
      {"close before load fails", S::CameraChosen, "cmdInitfromfile", "Close", S::CameraChosen, true,
       "{error}"},
      {"file refused", S::CameraChosen, "cmdInitfromfile", "OpenPlayback", S::CameraChosen, true,
       "Please choose a valid file"},
      {"file refused from idle", S::Idle, "cmdInitfromfile", "OpenPlayback", S::Idle, false,
       "Please choose a valid file"},
      {"load cannot rewind", S::Idle, "cmdInitfromfile", "InitPlayback", S::Idle, false, "{error}"},
      {"playback fails", S::FileLoaded, "cmdStartPb", "StartPlayback", S::FileLoaded, true, "{error}"},
      {"stop playing fails", S::Playing, "cmdStoppb", "StopPlayback", S::Playing, true, "{error}"},
      {"end event, stop fails", S::Playing, "Event13", "StopPlayback", S::Playing, true, "{error}"},
      {"rewind fails", S::Stopped, "cmdRewind", "InitPlayback", S::Stopped, true, "{error}"},
      {"unload fails", S::FileLoaded, "cmdClose", "ClosePlayback", S::FileLoaded, true, "{error}"},

      // ...with two exceptions: a failed camera set-up still reaches Camera
      // chosen, and a failed Close in ResetControls keeps the buttons while
      // the video area is hidden.
      {"camera close fails", S::Idle, "SetDriver", "Close", S::CameraChosen, true, "Init: {error}"},
      {"camera init fails", S::Idle, "SetDriver", "Init", S::CameraChosen, true, "Init: {error}"},
      {"close after recording fails", S::Recording, "cmdStop", "Close", S::Recording, false, "{error}"},
      {"close after unload fails", S::Stopped, "cmdClose", "Close", S::Stopped, false, "{error}"},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.Reach(c.from);
    // Queued only after Reach, since the way there uses the same members: reaching Recording
    // chooses a camera, which calls Close, and would use up a failure meant for the Close after
    // cmdStop.
    if (c.failing) r.video.script.Queue(c.failing, {0});
    // Set for the successful rows too. Their unchanged "Status" shows that an error code alone is
    // not reported unless a call fails.
    r.video.SetError(kCode);
    r.Do(c.action);
    EXPECT_EQ(Describe(r.window.EnabledSet()), StateName(c.to));
    EXPECT_EQ(r.VideoShown(), c.videoShown);
    QString status = c.status;
    status.replace("{error}", ErrorCodeText(kCode));
    EXPECT_EQ(r.window.StatusText(), status);
  }
}

// Success does not clear the status line: the failed Init leaves its message, and neither the
// format dialog nor a successful Start replaces it.
TEST(RecorderHandlers, TheLastMessageStaysThroughLaterSuccesses) {
  Recorder r;
  r.video.script.Queue("Init", {0});
  r.video.SetError(kCode);
  r.Do("SetDriver");
  r.Do("cmdShowFormat");
  r.Do("Start");
  EXPECT_EQ(Describe(r.window.EnabledSet()), "Recording");
  EXPECT_EQ(r.window.StatusText(), "Init: " + ErrorCodeText(kCode));
}

struct OrderCase {
  const char* name;
  S from;
  const char* action;
  const char* failing;
  // The calls made by the action alone, with their arguments, up to and including the one that
  // fails.
  QStringList calls;
};

// A row with a failing member must end at that member. With Init failing, for example, the list
// stops at Init() and Preview(true) is missing, although the window still reaches Camera chosen.
TEST(RecorderHandlers, CallsTheControlInOrderAndStopsAtTheFirstFailure) {
  const OrderCase cases[] = {
      {"choose camera", S::Idle, "SetDriver", nullptr,
       {"SelectDriver()", "Mode(0)", "Close()", "Init()", "Preview(true)"}},
      {"choose camera, init fails", S::Idle, "SetDriver", "Init",
       {"SelectDriver()", "Mode(0)", "Close()", "Init()"}},
      {"no driver", S::Idle, "SetDriver", "SelectDriver", {"SelectDriver()"}},
      {"audio", S::CameraChosen, "cmdShowAudio", nullptr, {"AudioFlag(true)", "ShowAudioDialog()"}},
      {"start", S::CameraChosen, "Start", nullptr, {"SetRecordFile(take.avi)", "StartRecording()"}},
      {"start, file refused", S::CameraChosen, "Start", "SetRecordFile", {"SetRecordFile(take.avi)"}},
      {"stop", S::Recording, "cmdStop", nullptr, {"StopRecording()", "Member66()", "Close()"}},
      {"recording ended by itself", S::Recording, "RecordingEnded", nullptr,
       {"StopRecording()", "Member66()", "Close()"}},
      {"stop fails", S::Recording, "cmdStop", "StopRecording", {"StopRecording()"}},
      {"finalising fails", S::Recording, "cmdStop", "Member66", {"StopRecording()", "Member66()"}},
      {"load closes the camera first", S::CameraChosen, "cmdInitfromfile", nullptr,
       {"Close()", "Mode(0)", "OpenPlayback(clip.avi)", "InitPlayback()"}},
      {"load, close fails", S::CameraChosen, "cmdInitfromfile", "Close", {"Close()"}},
      {"load, file refused", S::CameraChosen, "cmdInitfromfile", "OpenPlayback",
       {"Close()", "Mode(0)", "OpenPlayback(clip.avi)"}},
      {"playback", S::FileLoaded, "cmdStartPb", nullptr,
       {"StartPlayback()", "InitPlayback()", "StartPlayback()"}},
      {"playback, first start fails", S::FileLoaded, "cmdStartPb", "StartPlayback", {"StartPlayback()"}},
      {"playback, init fails", S::Rewound, "cmdStartPb", "InitPlayback",
       {"StartPlayback()", "InitPlayback()"}},
      {"unload", S::Stopped, "cmdClose", nullptr, {"ClosePlayback()", "Close()"}},
      {"unload, close playback fails", S::Stopped, "cmdClose", "ClosePlayback", {"ClosePlayback()"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    // Filled in before Reach, because the path may already click Start or load a file; the names
    // come back in the expected SetRecordFile and OpenPlayback calls.
    r.window.findChild<QLineEdit*>("txtOutputFilename")->setText("take.avi");
    r.window.findChild<QLineEdit*>("txtInputFilename")->setText("clip.avi");
    r.Reach(c.from);
    // Drops the calls made on the way to the starting state, so the comparison sees only those of
    // the action.
    r.video.log.Clear();
    if (c.failing) r.video.script.Queue(c.failing, {0});
    r.Do(c.action);
    EXPECT_EQ(r.video.log.Texts(), c.calls);
  }
}

TEST(RecorderHandlers, PlaybackStopsAtTheSecondStartWhenItFails) {
  Recorder r;
  r.Reach(S::FileLoaded);
  r.video.log.Clear();
  // Answers are used in order: the first StartPlayback succeeds and the second fails. The table
  // above can only make the first one fail.
  r.video.script.Queue("StartPlayback", {1, 0});
  r.Do("cmdStartPb");
  EXPECT_EQ(r.video.log.Names(), QStringList({"StartPlayback", "InitPlayback", "StartPlayback"}));
  // Although one start succeeded, the state moves to Playing only when the whole sequence does.
  EXPECT_EQ(Describe(r.window.EnabledSet()), "File loaded");
}

// The event is not filtered by state: even when idle or recording, the window makes this one call
// and goes to Stopped.
TEST(RecorderHandlers, EndOfPlaybackCallsStopPlaybackInEveryState) {
  for (S state : kAllStates) {
    if (state == S::CameraInitialised) continue;  // never lasts past a click
    SCOPED_TRACE(StateName(state));
    Recorder r;
    r.Reach(state);
    r.video.log.Clear();
    r.Do("Event13");
    EXPECT_EQ(r.video.log.Texts(), QStringList({"StopPlayback()"}));
    EXPECT_EQ(Describe(r.window.EnabledSet()), "Stopped");
  }
}

// Only the empty regular file may vanish. A recording with content, a folder, a symbolic link and
// the link's target must all stay.
TEST(RecorderHandlers, ChoosingACameraDeletesOnlyAnEmptyRegularFileNamedInTheRecordBox) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const auto write = [](const QString& path) {
    QFile file(path);
    // "old take" is 8 bytes, so anything other than 8 means the file was not fully written.
    return file.open(QIODevice::WriteOnly) && file.write("old take") == 8;
  };
  const QString target = folder.filePath("target.avi");
  const struct {
    const char* name;
    // Run just before its own row is tested. The rows share one folder and leave their files
    // behind, so each needs a name of its own.
    std::function<bool()> make;  // makes what the box names
    QString boxText;
    // False also for the missing file, where it checks that choosing a camera creates nothing. It
    // is not looked at when the box is empty.
    bool boxEntryRemains;
    QStringList mustRemain;  // other paths the choice must not touch
  } cases[] = {
      {"recording", [&] { return write(folder.filePath("take.avi")); }, folder.filePath("take.avi"),
       true, {}},
      {"empty file", [&] { return QFile(folder.filePath("empty.avi")).open(QIODevice::WriteOnly); },
       folder.filePath("empty.avi"), false, {}},
      {"folder", [&] { return QDir(folder.path()).mkdir("takes"); }, folder.filePath("takes"), true, {}},
      {"link to a file",
       [&] { return write(target) && symlink(qPrintable(target), qPrintable(folder.filePath("link.avi"))) == 0; },
       folder.filePath("link.avi"), true, {target}},
      {"no such file", [] { return true; }, folder.filePath("missing.avi"), false, {}},
      {"empty box", [&] { return write(folder.filePath("kept.avi")); }, "", false, {folder.filePath("kept.avi")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make());
    Recorder r;
    r.window.findChild<QLineEdit*>("txtOutputFilename")->setText(c.boxText);
    r.Do("SetDriver");
    EXPECT_EQ(Describe(r.window.EnabledSet()), "Camera chosen");
    if (!c.boxText.isEmpty()) {
      // exists() follows links and is false for a link whose target is gone, so isSymLink() is
      // needed to see that the link itself remains; the target is checked through mustRemain.
      const bool exists = QFileInfo(c.boxText).exists() || QFileInfo(c.boxText).isSymLink();
      EXPECT_EQ(exists, c.boxEntryRemains);
    }
    for (const QString& path : c.mustRemain) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
  }
}

TEST(RecorderHandlers, NothingIsDeletedWhenTheCameraCannotBeOpened) {
  QTemporaryDir folder;
  const QString take = folder.filePath("take.avi");
  // Opened and closed without writing, this leaves a file of 0 bytes, the very kind that a
  // successful choice of camera deletes.
  QFile file(take);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Recorder r;
  r.window.findChild<QLineEdit*>("txtOutputFilename")->setText(take);
  // With Init failing the window still reaches Camera chosen, so the state alone does not permit
  // the deletion; the camera must really have opened.
  r.video.script.Queue("Init", {0});
  r.Do("SetDriver");
  EXPECT_TRUE(QFileInfo::exists(take));
}

}  // namespace
}  // namespace recorder
