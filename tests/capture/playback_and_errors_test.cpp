// Playback of files, and the engine's answers to calls in the wrong state or
// with bad names: each gives its code, none hangs, files are left whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "tests/capture/capture_test_support.h"
#include "tests/capture/fake_device_fixture.h"
#include "tests/support/guarded_fifo.h"
#include "tests/support/synthetic_video.h"
#include "video/engine/video_area.h"

namespace {

using namespace capture_test;
using video::VideoError;
using video::engine::capture::FakeCatalog;

// LastError() is compared as a plain number, so the enumerators are cast here; a failed comparison
// then prints two numbers.
int Code(VideoError e) { return static_cast<int>(e); }

// The file name is fixed, so a second call with the same directory would write to the same path. A
// failure is only recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value; the caller's own OpenPlayback assertion then ends the test.
std::string MakeClip(const QTemporaryDir& dir, int frames) {
  test::SyntheticSpec spec;
  spec.path = dir.filePath("clip.avi").toStdString();
  spec.frameCount = frames;
  std::string error;
  EXPECT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
  return spec.path;
}

TEST(Playback, RaisesEvent13OnceAtTheEndAndPlaysAgainAfterInit) {
  QTemporaryDir dir;
  const QString clip = QString::fromStdString(MakeClip(dir, 20));  // 0.8 s at 25 fps
  ScriptedEngine s;
  auto& e = s.engine;
  int ends = 0;
  QObject::connect(&e, &video::VideoControl::Event13, [&] { ++ends; });

  ASSERT_TRUE(e.OpenPlayback(clip)) << e.LastError();
  ASSERT_TRUE(e.InitPlayback());
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(e.StartPlayback());
  ASSERT_TRUE(WaitFor([&] { return ends == 1; }, 5000));
  // The last of the 20 pictures is due 19 x 40 = 760 ms after the first, so 600 leaves room for
  // timer tolerance but still catches playback that ignores the rate.
  EXPECT_GE(clock.elapsed(), 600) << "played faster than the file's rate";
  EXPECT_FALSE(static_cast<video::engine::VideoArea*>(e.VideoArea())->Picture().isNull());
  // Five frame periods with the event loop running, enough for a wrongly repeated Event13 to
  // arrive before the count is checked.
  PumpFor(200);
  EXPECT_EQ(ends, 1);
  // At the end, Start alone plays nothing and raises nothing more.
  ASSERT_TRUE(e.StartPlayback());
  PumpFor(200);
  EXPECT_EQ(ends, 1);

  // InitPlayback goes back to the beginning. Without it the next Start would stay at the end, as
  // just shown, and the second Event13 would not come.
  ASSERT_TRUE(e.InitPlayback());
  ASSERT_TRUE(e.StartPlayback());
  // Stopped half-way: no end while stopped, the rest plays after Start.
  PumpFor(300);
  ASSERT_TRUE(e.StopPlayback());
  // About 300 of the 800 ms have played, so some 500 are left. Waiting 700 means that a clip which
  // ran on despite the stop would have reached its end and raised the count.
  PumpFor(700);
  EXPECT_EQ(ends, 1);
  ASSERT_TRUE(e.StartPlayback());
  ASSERT_TRUE(WaitFor([&] { return ends == 2; }, 5000));

  ASSERT_TRUE(e.ClosePlayback());
  EXPECT_FALSE(e.StartPlayback());
  EXPECT_EQ(e.LastError(), Code(VideoError::NoPlaybackFile));
  EXPECT_TRUE(e.Close());
}

// Covers an empty name, a missing file, a directory, text under a video name and a real media file
// that has sound but no picture.
TEST(Playback, RefusesWhatIsNotAPlayableVideo) {
  QTemporaryDir dir;
  QFile text(dir.filePath("notes.avi"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("this is not a video");
  text.close();
  std::string error;
  const std::string audioOnly = dir.filePath("tone.wav").toStdString();
  ASSERT_TRUE(test::WriteSyntheticAudioOnly(audioOnly, 500, &error)) << error;

  for (const QString& name : {QString(), dir.filePath("missing.avi"), dir.path(),
                              text.fileName(), QString::fromStdString(audioOnly)}) {
    SCOPED_TRACE(name.toStdString());
    // A new engine for each name, so neither the error code nor an open file can be left over from
    // the name before.
    ScriptedEngine s;
    EXPECT_FALSE(s.engine.OpenPlayback(name));
    EXPECT_EQ(s.engine.LastError(), Code(VideoError::NotPlayable));
    // The refused open leaves no file behind, so the code changes from NotPlayable to
    // NoPlaybackFile.
    EXPECT_FALSE(s.engine.InitPlayback());
    EXPECT_EQ(s.engine.LastError(), Code(VideoError::NoPlaybackFile));
  }
  EXPECT_EQ(QFile(text.fileName()).size(), 19) << "a refused file is left as it was";
}

// The base constructor has already installed the scripted dialogs and set mode 0 when the catalog
// is put in place here. With one camera in the catalog, SelectDriver needs no row set by the test.
struct FakeCameraEngine : ScriptedEngine {
  FakeCameraEngine() {
    auto catalog = std::make_unique<FakeCatalog>();
    catalog->Add(FakeCamera());
    engine.SetCaptureCatalog(std::move(catalog));
  }
};

TEST(CaptureErrors, CallsOutOfOrderGiveTheirCodes) {
  FakeCameraEngine s;
  auto& e = s.engine;
  // Nothing open: closing and stopping are no failures.
  EXPECT_TRUE(e.Close());
  EXPECT_TRUE(e.StopRecording());
  EXPECT_TRUE(e.Member66());

  EXPECT_FALSE(e.Init());
  EXPECT_EQ(e.LastError(), Code(VideoError::NoSourceChosen));
  // Both the source and the record file are missing here; the source is the one reported.
  EXPECT_FALSE(e.StartRecording());
  EXPECT_EQ(e.LastError(), Code(VideoError::NoSourceChosen));

  s.dialogs->cancelAll = true;
  EXPECT_FALSE(e.SelectDriver());
  EXPECT_EQ(e.LastError(), Code(VideoError::DialogCancelled));
  s.dialogs->cancelAll = false;
  ASSERT_TRUE(e.SelectDriver());
  ASSERT_TRUE(e.Init());
  EXPECT_FALSE(e.StartRecording());
  EXPECT_EQ(e.LastError(), Code(VideoError::NoRecordFile));

  s.dialogs->cancelAll = true;
  // The camera is open by now, so a refusal here comes from the cancelled dialog and not from a
  // missing source.
  for (auto show : {&video::VideoControl::ShowFormatDialog, &video::VideoControl::ShowSourceDialog,
                    &video::VideoControl::ShowCompressionDialog}) {
    EXPECT_FALSE((e.*show)());
    EXPECT_EQ(e.LastError(), Code(VideoError::DialogCancelled));
  }
  // The fake camera has no sound input.
  EXPECT_FALSE(e.ShowAudioDialog());
  // cancelAll is still set, yet the code is not DialogCancelled: the missing sound input takes
  // precedence over the cancelled answer.
  EXPECT_EQ(e.LastError(), Code(VideoError::AudioFailed));
}

TEST(CaptureErrors, RecordFileNamesThatCannotBeWritten) {
  QTemporaryDir dir;
  // Refused as it is named, without being opened (which would wait for a
  // reader of the FIFO).
  const test::GuardedFifo fifo(dir.filePath("pipe.avi").toStdString());
  ASSERT_TRUE(fifo.Made());
  struct Case {
    QString name;
    VideoError expected;
  };
  for (const Case& c : {Case{"", VideoError::NoRecordFile}, Case{"   ", VideoError::NoRecordFile},
                        Case{dir.path(), VideoError::CannotWrite},
                        Case{dir.filePath("no/such/folder/x.avi"), VideoError::CannotWrite},
                        Case{QString::fromStdString(fifo.Path()), VideoError::CannotWrite},
                        Case{"/dev/null", VideoError::CannotWrite}}) {
    SCOPED_TRACE(c.name.toStdString());
    FakeCameraEngine s;
    EXPECT_FALSE(s.engine.SetRecordFile(c.name));
    EXPECT_EQ(s.engine.LastError(), Code(c.expected));
  }
  EXPECT_FALSE(fifo.ReaderWasNeeded());
}

TEST(CaptureLifecycle, Member66CloseAndDestructionEachFinishARunningRecording) {
  enum class Ending { Member66, Close, Destruction };
  QTemporaryDir dir;
  for (Ending ending : {Ending::Member66, Ending::Close, Ending::Destruction}) {
    const QString path = dir.filePath(QString("ending%1.avi").arg(static_cast<int>(ending)));
    SCOPED_TRACE(path.toStdString());
    {
      // The engine lives in this inner block so that it is destroyed before the file is probed.
      // For Ending::Destruction nothing else stops the recording: it is still running when the
      // block ends.
      FakeCameraEngine s;
      auto& e = s.engine;
      ASSERT_TRUE(e.SelectDriver());
      ASSERT_TRUE(e.Init());
      ASSERT_TRUE(e.SetRecordFile(path));
      ASSERT_TRUE(e.StartRecording());
      // Half a second of pictures at the fake's speed; slow builds take longer.
      ASSERT_TRUE(WaitFor([&] { return e.CurrentRecording().framesWritten > 20; }, 20000));
      if (ending == Ending::Member66) {
        EXPECT_TRUE(e.Member66());
      } else if (ending == Ending::Close) {
        EXPECT_TRUE(e.Close());
      }
      if (ending != Ending::Destruction) {
        // Whatever came first, the rest has nothing left to do.
        EXPECT_TRUE(e.StopRecording());
        EXPECT_TRUE(e.Member66());
        EXPECT_TRUE(e.Close());
      }
    }
    const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
    ASSERT_TRUE(probe.ok) << probe.error;
    // More than 20 pictures were reported as written before the ending began, so a smaller count
    // here would mean that the ending lost some.
    EXPECT_GT(probe.frameCount, 20);
    EXPECT_NEAR(probe.fps, 30, 0.01);
  }
}

}  // namespace
