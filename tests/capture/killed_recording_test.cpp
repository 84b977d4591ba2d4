// A recording whose process is killed (no trailer, no index) still plays
// up to about the last second, and its header tells other tools how long
// it is within a second of the frames it holds.
#include <gtest/gtest.h>

#include <QProcess>

#include "tests/capture/capture_test_support.h"
#include "tests/support/synthetic_video.h"

namespace {

// The duration ffprobe reads from the file's header; -1 when it cannot.
double ProbedDurationSeconds(const QString& path) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
  if (!ffprobe.waitForFinished(20000) || ffprobe.exitCode() != 0) return -1;
  bool ok = false;
  const double seconds = ffprobe.readAllStandardOutput().trimmed().toDouble(&ok);
  return ok ? seconds : -1;
}

TEST(KilledRecording, LeavesAFileThatPlaysUpToTheLastSecondAndStatesItsLength) {
  QTemporaryDir dir;
  const QString path = dir.filePath("killed.avi");
  QProcess recorder;
  recorder.start(RECORD_UNTIL_KILLED, {path});
  ASSERT_TRUE(recorder.waitForStarted(5000));
  ASSERT_TRUE(recorder.waitForReadyRead(10000)) << recorder.readAllStandardError().toStdString();
  ASSERT_TRUE(recorder.readAllStandardOutput().startsWith("recording"));
  capture_test::PumpFor(5000);
  recorder.kill();  // SIGKILL: nothing runs in the recorder after this
  ASSERT_TRUE(recorder.waitForFinished(5000));
  ASSERT_EQ(recorder.exitStatus(), QProcess::CrashExit);

  const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_NEAR(probe.fps, 25, 0.01);
  EXPECT_GE(probe.frameCount, 100) << "less than four seconds survived";
  const double statedSeconds = ProbedDurationSeconds(path);
  EXPECT_NEAR(statedSeconds, probe.frameCount / 25.0, 1.0) << "frames kept: " << probe.frameCount;

  // The engine plays it to its end.
  capture_test::ScriptedEngine s;
  int ends = 0;
  QObject::connect(&s.engine, &video::VideoControl::Event13, [&] { ++ends; });
  ASSERT_TRUE(s.engine.OpenPlayback(path)) << s.engine.LastError();
  ASSERT_TRUE(s.engine.StartPlayback());
  EXPECT_TRUE(capture_test::WaitFor([&] { return ends == 1; }, 8000));
}

}  // namespace
