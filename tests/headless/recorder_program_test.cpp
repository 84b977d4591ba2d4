// tamblet-record as a user runs it: segments, motion events, signals,
// kill -9, and a network stream whose server goes away and comes back.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "tests/batch/burst_video.h"
#include "tests/batch/event_score.h"
#include "tests/headless/camera_footage.h"
#include "tests/headless/recorder_process.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_video.h"

namespace {

using headless_test::ChildProcess;
using headless_test::Recordings;

const QString kProgram = TAMBLET_RECORD_PROGRAM;

// A finished AVI ends with its index; one cut short by a kill has none.
bool HasIndex(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.readAll().contains("idx1");
}

TEST(RecorderProgram, SegmentsHoldEveryPictureOnceAcrossTheCuts) {
  // Three minutes of pictures that carry their index, read from a file as
  // fast as it goes, cut every minute.
  QTemporaryDir dir;
  const int kFrames = 3 * 60 * 25;
  test::SyntheticSpec spec{.path = dir.filePath("source.avi").toStdString(), .width = 64,
                           .height = 48, .frameCount = kFrames, .container = "avi"};
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
  const QString out = dir.filePath("out");
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--source", QString::fromStdString(spec.path), "--output",
                                        out, "--segment", "1"}));
  ASSERT_EQ(recorder.Finish(120'000), 0) << recorder.Said().toStdString();

  const QStringList files = Recordings(out);
  ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
  std::vector<int> indices;
  for (const QString& name : files) {
    const auto frames = test::DecodeAllFrames(QDir(out).filePath(name).toStdString());
    EXPECT_EQ(frames.size(), 1500u) << name.toStdString();
    for (const cv::Mat& frame : frames) indices.push_back(test::IndexOfFrame(frame));
  }
  std::vector<int> expected(kFrames);
  for (int i = 0; i < kFrames; ++i) expected[i] = i;
  EXPECT_EQ(indices, expected);
}

TEST(RecorderProgram, AFileIsRecordedOnTheTimesItWasTaken) {
  // Ninety seconds of a camera that began at 02:00 UTC, cut every minute:
  // the files are named by when their pictures were taken, not when read.
  QTemporaryDir dir;
  test::SyntheticSpec spec{.path = dir.filePath("source.avi").toStdString(), .width = 64, .height = 48,
                           .frameCount = 90 * 25, .container = "avi"};
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
  const QString camera = dir.filePath("cam.mkv");
  const test::ProgramRun remux =
      test::RunProgram("ffmpeg", {"-v", "error", "-i", QString::fromStdString(spec.path), "-c", "copy", "-metadata",
                                  "creation_time=2026-12-15T02:00:00Z", camera},
                       60000);
  ASSERT_EQ(remux.exitCode, 0) << remux.err.toStdString();
  const QString out = dir.filePath("out");
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--source", camera, "--output", out, "--segment", "1"}));
  ASSERT_EQ(recorder.Finish(120'000), 0) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains("its creation time")) << recorder.Said().toStdString();
  const QDateTime start = QDateTime::fromString("2026-12-15T02:00:00Z", Qt::ISODate).toLocalTime();
  const QStringList expected = {start.toString("yyyy-MM-dd_HH-mm-ss") + ".avi",
                                start.addSecs(60).toString("yyyy-MM-dd_HH-mm-ss") + ".avi"};
  EXPECT_EQ(Recordings(out), expected) << recorder.Said().toStdString();
}

TEST(RecorderProgram, MotionOnlyWritesOneFilePerCrossingWithItsPreRoll) {
  // Camera-like footage: sensor noise, the codec's key-frame pulses and a
  // slow fade of light in the quiet stretches, which must give no file; a
  // frame counter burnt into the top rows, left out of the watched region
  // (given in the configuration file, as a service would have it).
  QTemporaryDir dir;
  const headless_test::CameraFootage footage = headless_test::StreetWithTwoCrossings();
  const std::string source = dir.filePath("street.avi").toStdString();
  std::string error;
  ASSERT_TRUE(headless_test::WriteCameraFootage(footage, source, &error)) << error;
  const QString config = dir.filePath("record.conf");
  {
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("motion-only = true\nregion = 0,%1,320,%2\n")
                   .arg(footage.stripHeight)
                   .arg(240 - footage.stripHeight)
                   .toUtf8());
  }
  const QString out = dir.filePath("out");
  // A program told of each event's start and end.
  const QString hook = dir.filePath("hook.sh");
  const QString hookLog = dir.filePath("hook.log");
  {
    QFile file(hook);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("echo \"$TAMBLET_EVENT $TAMBLET_FILE $TAMBLET_FRAMES|$TAMBLET_PEAK|$TAMBLET_PICTURE\" >> \"$1\"\n");
  }
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--config", config, "--source", QString::fromStdString(source),
                                        "--output", out, "--before", "1", "--after", "2", "--on-event-start",
                                        "/bin/sh " + hook + " " + hookLog, "--on-event-end",
                                        "/bin/sh " + hook + " " + hookLog}));
  ASSERT_EQ(recorder.Finish(60'000), 0) << recorder.Said().toStdString();

  const std::vector<batch::labelled::TrueEvent> truth = footage.clip.Truth();
  const QStringList files = Recordings(out);
  ASSERT_EQ(files.size(), truth.size()) << recorder.Said().toStdString();
  // Each file: every picture once, in order, from one second (25 pictures)
  // before the first moving picture to two seconds (50) after the event's
  // end, which is half a second of stillness (12 pictures) after the last
  // moving one, as the batch splicer ends it; the detector finds a crossing
  // within a few frames of its truth.
  constexpr int kTolerance = 3;
  constexpr int kHoldFrames = 12;
  QStringList lengths;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const std::vector<int> indices =
        batch::test_support::StripIndices(QDir(out).filePath(files[i]).toStdString());
    ASSERT_FALSE(indices.empty()) << files[i].toStdString();
    std::vector<int> contiguous(indices.size());
    for (std::size_t k = 0; k < indices.size(); ++k) contiguous[k] = indices.front() + static_cast<int>(k);
    EXPECT_EQ(indices, contiguous) << files[i].toStdString();
    const int firstMoving = indices.front() + 25;
    const int lastMoving = indices.back() - 50 - kHoldFrames;
    EXPECT_GE(firstMoving, truth[i].startFrame) << files[i].toStdString();
    EXPECT_LE(firstMoving, truth[i].startFrame + kTolerance) << files[i].toStdString();
    EXPECT_GE(lastMoving, truth[i].endFrame - 1 - kTolerance) << files[i].toStdString();
    EXPECT_LE(lastMoving, truth[i].endFrame - 1 + kTolerance) << files[i].toStdString();
    lengths << QString("%1,%2,").arg(files[i]).arg(indices.size());
  }
  QFile log(QDir(out).filePath("tamblet-record-events.csv"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QStringList rows = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 3) << rows.join('\n').toStdString();
  EXPECT_EQ(rows[0], "kind,start,end,seconds,file,frames,detail,start_wallclock,end_wallclock,time_source");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(rows[i + 1].startsWith("motion,") && rows[i + 1].contains(lengths[i])) << rows[i + 1].toStdString();
    // The same start as a time of day with its offset from UTC.
    const QStringList fields = rows[i + 1].split(',');
    ASSERT_EQ(fields.size(), 10) << rows[i + 1].toStdString();
    EXPECT_EQ(QDateTime::fromString(fields[7], Qt::ISODateWithMs).toMSecsSinceEpoch(),
              QDateTime::fromString(fields[1], "yyyy-MM-dd HH:mm:ss.zzz").toMSecsSinceEpoch());
  }
  // Each event's start and its end, in order, naming its file.
  QFile hooks(hookLog);
  ASSERT_TRUE(hooks.open(QIODevice::ReadOnly)) << recorder.Said().toStdString();
  const QStringList runs = QString::fromUtf8(hooks.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(runs.size(), 4) << runs.join('\n').toStdString();
  for (int i = 0; i < 2; ++i) {
    const QString file = QDir(out).absoluteFilePath(files[i]);
    EXPECT_EQ(runs[2 * i].section('|', 0, 0), "start " + file + " ") << runs.join('\n').toStdString();
    EXPECT_TRUE(runs[2 * i + 1].startsWith("end " + file + " ")) << runs.join('\n').toStdString();
    // The peak in percent: the share that started the event, then the
    // event's highest, which a crossing person makes well above the trigger.
    bool startOk = false;
    bool endOk = false;
    const double startPeak = runs[2 * i].section('|', 1, 1).toDouble(&startOk);
    const double endPeak = runs[2 * i + 1].section('|', 1, 1).toDouble(&endOk);
    EXPECT_TRUE(startOk && endOk) << runs.join('\n').toStdString();
    EXPECT_GT(startPeak, 0.0) << runs.join('\n').toStdString();
    EXPECT_GE(endPeak, startPeak) << runs.join('\n').toStdString();
    EXPECT_LE(endPeak, 100.0) << runs.join('\n').toStdString();
    // The peak's picture, beside its file and named after it, once the file is finished.
    EXPECT_EQ(runs[2 * i].section('|', 2), "") << runs.join('\n').toStdString();
    const QString picture = runs[2 * i + 1].section('|', 2);
    EXPECT_EQ(picture, file.chopped(4) + ".peak.jpg") << recorder.Said().toStdString();
    const auto decoded = test::DecodeAllFrames(picture.toStdString());
    ASSERT_EQ(decoded.size(), 1u) << picture.toStdString();
    EXPECT_EQ(decoded[0].cols, 320);
    EXPECT_EQ(decoded[0].rows, 240);
  }
  EXPECT_TRUE(recorder.Said().contains("--on-event-end: /bin/sh ended with exit status 0")) << recorder.Said().toStdString();
}

// The batch splicer and the recorder decide events with the same detector
// and rules: on the same file, without pre- or post-roll, the recorder's
// files hold the batch splicer's events within a frame, and its event log
// gives each event's length in the recording's own time. At 5 frames a
// second too, where a frame of difference is 0.2 s. Copying the source's
// packets decides the same events; its files can only begin at a key frame,
// so each begins at the one at or before its event's start.
TEST(RecorderProgram, MotionOnlyFindsTheBatchSplicersEvents) {
  struct Case {
    int fps;
    bool copy;
  };
  for (const Case& row : {Case{25, false}, Case{5, false}, Case{25, true}, Case{5, true}}) {
    SCOPED_TRACE(testing::Message() << row.fps << " fps, " << (row.copy ? "copied" : "encoded"));
    QTemporaryDir dir;
    headless_test::CameraFootage footage = headless_test::StreetWithTwoCrossings();
    footage.clip.fps = row.fps;
    const std::string source = dir.filePath("street.avi").toStdString();
    std::string error;
    ASSERT_TRUE(headless_test::WriteCameraFootage(footage, source, &error)) << error;
    const QString region = QString("0,%1,320,%2").arg(footage.stripHeight).arg(240 - footage.stripHeight);

    const QString report = dir.filePath("events.json");
    const test::ProgramRun splice =
        test::RunProgram(ORDVANE_SPLICE_PROGRAM, {"--scan-only", "--quiet", "--report", report, "--before", "0",
                                                  "--after", "0", "--region", region, QString::fromStdString(source)},
                         120000);
    ASSERT_EQ(splice.exitCode, 0) << splice.err.toStdString();
    std::vector<batch::labelled::FoundEvent> spliced;
    ASSERT_TRUE(batch::labelled::ReadReportEvents(report.toStdString(), "street.avi", &spliced, &error)) << error;

    const QString out = dir.filePath("out");
    QStringList arguments = {"--source", QString::fromStdString(source), "--output", out, "--motion-only",
                             "--before", "0", "--after", "0", "--region", region};
    if (row.copy) arguments << "--codec" << "copy";
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start(kProgram, arguments));
    ASSERT_EQ(recorder.Finish(60'000), 0) << recorder.Said().toStdString();
    const QStringList files = QDir(out).entryList({"*.avi", "*.mkv"}, QDir::Files, QDir::Name);
    ASSERT_EQ(static_cast<std::size_t>(files.size()), spliced.size()) << recorder.Said().toStdString();
    ASSERT_EQ(spliced.size(), footage.clip.Truth().size());

    QFile log(QDir(out).filePath("tamblet-record-events.csv"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), files.size() + 1) << rows.join('\n').toStdString();
    const int keyInterval = footage.clip.keyFrameInterval;
    for (qsizetype i = 0; i < files.size(); ++i) {
      const std::vector<int> indices =
          batch::test_support::StripIndices(QDir(out).filePath(files[i]).toStdString());
      ASSERT_FALSE(indices.empty()) << files[i].toStdString();
      const auto& event = spliced[static_cast<std::size_t>(i)];
      if (row.copy) {
        // The key frame at or before the event's start.
        EXPECT_EQ(indices.front() % keyInterval, 0) << files[i].toStdString() << " starts at " << indices.front();
        EXPECT_LE(indices.front(), event.startFrame + 1)
            << files[i].toStdString() << " starts at " << indices.front() << ", the batch event at " << event.startFrame;
        EXPECT_GT(indices.front(), event.startFrame - 1 - keyInterval)
            << files[i].toStdString() << " starts at " << indices.front() << ", the batch event at " << event.startFrame;
      } else {
        EXPECT_LE(std::abs(indices.front() - event.startFrame), 1)
            << files[i].toStdString() << " starts at " << indices.front() << ", the batch event at " << event.startFrame;
      }
      EXPECT_LE(std::abs(indices.back() + 1 - event.endFrame), 1)
          << files[i].toStdString() << " ends at " << indices.back() + 1 << ", the batch event at " << event.endFrame;
      // From the first picture's time to the last one's.
      const QStringList fields = rows[i + 1].split(',');
      ASSERT_GE(fields.size(), 6) << rows[i + 1].toStdString();
      EXPECT_NEAR(fields[3].toDouble(), (indices.back() - indices.front()) / static_cast<double>(row.fps), 0.011)
          << rows[i + 1].toStdString();
    }
  }
}

TEST(RecorderProgram, AWatchedRegionOutsideThePictureStopsWithAMessage) {
  QTemporaryDir dir;
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"test", "--size", "160x120", "--output", dir.path(), "--motion-only",
                                        "--region", "200,0,50,50"}));
  EXPECT_EQ(recorder.Finish(15000), 2) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains("nothing of the 160 x 120 picture is watched")) << recorder.Said().toStdString();
  EXPECT_TRUE(Recordings(dir.path()).isEmpty());
}

TEST(RecorderProgram, ANamedPipeAsMaskIsRefusedWithoutBeingOpened) {
  QTemporaryDir dir;
  const QString pipe = dir.filePath("mask.png");
  ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"test", "--size", "160x120", "--output", dir.path(), "--motion-only",
                                        "--mask", pipe}));
  EXPECT_EQ(recorder.Finish(15000), 2) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains("is a named pipe")) << recorder.Said().toStdString();
}

TEST(RecorderProgram, StopSignalFinishesTheOpenFile) {
  QTemporaryDir dir;
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"test", "--size", "160x120", "--output", dir.path()}));
  ASSERT_TRUE(recorder.WaitForLine("recording ", 15000)) << recorder.Said().toStdString();
  QThread::msleep(1500);
  recorder.Signal(SIGINT);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
  const QStringList files = Recordings(dir.path());
  ASSERT_EQ(files.size(), 1);
  const QString path = dir.filePath(files[0]);
  EXPECT_TRUE(HasIndex(path));
  const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_GE(probe.frameCount, 25);
  EXPECT_EQ(probe.width, 160);
}

TEST(RecorderProgram, AFullDiskStopsWithAMessageAndAPlayableFile) {
  // A file size limit makes the writes fail as a full disk does (EFBIG);
  // the signal that would come with it is ignored, as on a real disk.
  QTemporaryDir dir;
  ChildProcess recorder;
  const QString command = QString("trap '' XFSZ; ulimit -f 400; exec '%1' test --size 320x240 --output '%2'")
                              .arg(kProgram, dir.path());
  ASSERT_TRUE(recorder.Start("bash", {"-c", command}));
  EXPECT_EQ(recorder.Finish(30000), 3) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains("the disk is full: recording stopped;")) << recorder.Said().toStdString();
  const QStringList files = Recordings(dir.path());
  ASSERT_EQ(files.size(), 1) << "no new file after a full disk";
  const test::VideoProbe probe = test::ProbeVideo(dir.filePath(files[0]).toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_GT(probe.frameCount, 0);
}

// The last line the recorder said.
QString LastLine(const ChildProcess& recorder) {
  const QStringList lines = recorder.Said().split('\n', Qt::SkipEmptyParts);
  return lines.isEmpty() ? QString() : lines.back();
}

TEST(RecorderProgram, KilledMidSegmentLeavesPlayableFiles) {
  QTemporaryDir dir;
  ChildProcess recorder;
  // Segments of three seconds; --verbose says what the open file holds on disk.
  ASSERT_TRUE(recorder.Start(kProgram, {"test", "--size", "160x120", "--output", dir.path(), "--segment", "0.05",
                                        "--verbose"}));
  // "finished NAME: K frames"
  ASSERT_TRUE(recorder.WaitForLine("finished ", 20000)) << recorder.Said().toStdString();
  const QString finished = LastLine(recorder).section("finished ", 1);
  const QString firstName = finished.section(':', 0, 0);
  const int firstFrames = finished.section(": ", 1).section(' ', 0, 0).toInt();
  ASSERT_GT(firstFrames, 0) << finished.toStdString();
  // "NAME holds N pictures on disk", for the second file, a second or more of it.
  QString openName;
  int onDisk = 0;
  const QDeadlineTimer deadline(30000);
  while (onDisk < 25) {
    ASSERT_FALSE(deadline.hasExpired()) << recorder.Said().toStdString();
    ASSERT_TRUE(recorder.WaitForLine(" pictures on disk", 20000)) << recorder.Said().toStdString();
    const QString line = LastLine(recorder);
    const QString name = line.section(' ', -6, -6);
    if (name == firstName) continue;
    openName = name;
    onDisk = line.section(' ', -4, -4).toInt();
  }
  recorder.Signal(SIGKILL);
  EXPECT_EQ(recorder.Finish(5000), -1);

  const QStringList files = Recordings(dir.path());
  ASSERT_GE(files.size(), 2);
  ASSERT_TRUE(files.contains(firstName) && files.contains(openName)) << files.join(' ').toStdString();
  const QString first = dir.filePath(firstName);
  EXPECT_TRUE(HasIndex(first));
  EXPECT_EQ(test::ProbeVideo(first.toStdString()).frameCount, firstFrames) << finished.toStdString();
  const QString open = dir.filePath(openName);
  EXPECT_FALSE(HasIndex(open));
  const test::VideoProbe probe = test::ProbeVideo(open.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  // What the recorder said was on disk is there, the kill notwithstanding.
  EXPECT_GE(probe.frameCount, onDisk) << openName.toStdString();
}

void WriteText(const QString& path, const QString& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
}

TEST(RecorderProgram, TwoRecordersInOneFolderEachRemoveOnlyTheirOwnFiles) {
  // Two cameras, one disk: different name patterns, only the first keeps
  // the folder small (so small that it removes each of its files as soon
  // as it may). Each takes its name from its configuration file.
  QTemporaryDir dir;
  const QString settings("source = test\nsize = 160x120\nsegment = 0.02\nname-pattern = %1-%H-%M-%S\n");
  WriteText(dir.filePath("cam1.conf"), settings.arg("cam1") + "max-disk = 1\n");
  WriteText(dir.filePath("cam2.conf"), settings.arg("cam2"));
  const QString out = dir.filePath("out");
  ChildProcess second;
  ASSERT_TRUE(second.Start(kProgram, {"--config", dir.filePath("cam2.conf"), "--output", out}));
  ASSERT_TRUE(second.WaitForLine("finished cam2-", 20000)) << second.Said().toStdString();
  ChildProcess first;
  ASSERT_TRUE(first.Start(kProgram, {"--config", dir.filePath("cam1.conf"), "--output", out}));
  ASSERT_TRUE(first.WaitForLine("removed the old recording cam1-", 20000)) << first.Said().toStdString();
  first.Signal(SIGTERM);
  ASSERT_EQ(first.Finish(15000), 0) << first.Said().toStdString();
  second.Signal(SIGTERM);
  ASSERT_EQ(second.Finish(15000), 0) << second.Said().toStdString();

  EXPECT_FALSE(first.Said().contains("cam2-")) << first.Said().toStdString();
  // Every file the second recorder started is there, the open one too.
  const QStringList files = Recordings(out);
  int started = 0;
  for (const QString& line : second.Said().split('\n')) {
    if (!line.contains(" recording cam2-") || line.contains("pictures")) continue;
    ++started;
    const QString name = line.section(" recording ", 1).trimmed();
    EXPECT_TRUE(files.contains(name)) << name.toStdString() << " is gone";
  }
  EXPECT_GE(started, 2);
}

TEST(RecorderProgram, ADanglingLinkAtTheNextNameIsSkipped) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  QDir().mkpath(out);
  QDir().mkpath(dir.filePath("outside"));
  ASSERT_TRUE(QFile::link(dir.filePath("outside/stolen.avi"), QDir(out).filePath("cam.avi")));
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"test", "--size", "160x120", "--output", out, "--name-pattern", "cam"}));
  ASSERT_TRUE(recorder.WaitForLine("recording ", 15000)) << recorder.Said().toStdString();
  recorder.Signal(SIGINT);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("outside/stolen.avi"))) << "written through the link";
  EXPECT_TRUE(recorder.Said().contains("skipped the name cam.avi")) << recorder.Said().toStdString();
  EXPECT_TRUE(Recordings(out).contains("cam_02.avi")) << recorder.Said().toStdString();
}

TEST(RecorderProgram, KilledJustAfterACutLeavesNoFileThatCannotBePlayed) {
  QTemporaryDir dir;
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"test", "--size", "160x120", "--output", dir.path(), "--segment", "0.02"}));
  // The next file is opened just before the last one is reported finished.
  ASSERT_TRUE(recorder.WaitForLine("finished ", 20000)) << recorder.Said().toStdString();
  recorder.Signal(SIGKILL);
  EXPECT_EQ(recorder.Finish(5000), -1);
  const QStringList files = Recordings(dir.path());
  ASSERT_FALSE(files.isEmpty());
  for (const QString& name : files) {
    const test::VideoProbe probe = test::ProbeVideo(dir.filePath(name).toStdString());
    EXPECT_TRUE(probe.ok && probe.frameCount > 0) << name.toStdString() << ": " << probe.error;
  }
}

// The text of every file in `folder` and below, names included.
QByteArray EverythingIn(const QString& folder) {
  QByteArray all;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    all += file.fileName().toUtf8() + '\n';
    if (file.open(QIODevice::ReadOnly)) all += file.readAll();
  }
  return all;
}

TEST(RecorderProgram, ACameraPasswordIsNeverPrinted) {
  // A camera that refuses the connection, its password in the URL, or in a
  // file that the configuration names.
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  QTemporaryDir dir;
  WriteText(dir.filePath("camera.password"), "s3cret\n");
  WriteText(dir.filePath("cam.conf"),
            QString("source = rtsp://admin@127.0.0.1:%1/cam\npassword-file = camera.password\n").arg(port));
  const QStringList runs[] = {
      {QString("rtsp://admin:s3cret@127.0.0.1:%1/cam").arg(port), "--output", dir.filePath("out1")},
      {"--config", dir.filePath("cam.conf"), "--output", dir.filePath("out2")},
  };
  for (const QStringList& arguments : runs) {
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start(kProgram, arguments));
    ASSERT_TRUE(recorder.WaitForLine("cannot open ", 20000)) << recorder.Said().toStdString();
    recorder.Signal(SIGTERM);
    ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
    EXPECT_FALSE(recorder.Said().contains("s3cret")) << recorder.Said().toStdString();
    EXPECT_TRUE(recorder.Said().contains(QString("rtsp://admin:***@127.0.0.1:%1/cam").arg(port)))
        << recorder.Said().toStdString();
  }
  EXPECT_FALSE(EverythingIn(dir.filePath("out1")).contains("s3cret"));
  EXPECT_FALSE(EverythingIn(dir.filePath("out2")).contains("s3cret"));
}

TEST(RecorderProgram, ReconnectsToAStreamServerThatCameBack) {
  // The stream's URL holds a password (the server ignores it), which no
  // message, status line or event log row may show.
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const QString url = QString("http://127.0.0.1:%1").arg(port);
  const QStringList server{"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                           "testsrc2=size=160x120:rate=25", "-c:v", "mpeg2video", "-q:v", "4",
                           "-f", "mpegts", "-listen", "1", url};
  QTemporaryDir dir;
  ChildProcess first;
  ASSERT_TRUE(first.Start("ffmpeg", server));
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--codec", "mjpeg", "--source", QString("http://admin:s3cret@127.0.0.1:%1").arg(port),
                                        "--output", dir.path()}));
  ASSERT_TRUE(recorder.WaitForLine("recording ", 30000)) << recorder.Said().toStdString();
  QThread::msleep(2000);
  first.Signal(SIGKILL);
  ASSERT_TRUE(recorder.WaitForLine("lost ", 15000)) << recorder.Said().toStdString();

  ChildProcess second;
  ASSERT_TRUE(second.Start("ffmpeg", server));
  ASSERT_TRUE(recorder.WaitForLine("gap of ", 30000)) << recorder.Said().toStdString();
  QThread::msleep(2000);
  recorder.Signal(SIGTERM);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();

  const QStringList files = Recordings(dir.path());
  ASSERT_EQ(files.size(), 2) << recorder.Said().toStdString();
  for (const QString& name : files) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(HasIndex(path)) << name.toStdString();
    const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
    ASSERT_TRUE(probe.ok) << name.toStdString() << ": " << probe.error;
    EXPECT_GE(probe.frameCount, 25) << name.toStdString();
  }
  QFile log(dir.filePath("tamblet-record-events.csv"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("\ngap,")) << "the gap is in the event log";
  EXPECT_FALSE(recorder.Said().contains("s3cret")) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains("admin:***@")) << recorder.Said().toStdString();
  EXPECT_FALSE(EverythingIn(dir.path()).contains("s3cret"));
}

TEST(RecorderProgram, AStopWhileAStreamRecordsIsAStopNotALoss) {
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const QString url = QString("http://127.0.0.1:%1/cam").arg(port);
  ChildProcess stream;
  ASSERT_TRUE(stream.Start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                      "testsrc2=size=160x120:rate=25", "-c:v", "mjpeg", "-f", "mpjpeg", "-listen",
                                      "1", url}));
  QTemporaryDir dir;
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--source", url, "--output", dir.path()}));
  ASSERT_TRUE(recorder.WaitForLine("recording ", 30000)) << recorder.Said().toStdString();
  recorder.Signal(SIGINT);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
  EXPECT_FALSE(recorder.Said().contains("lost ")) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains("stopped: ")) << recorder.Said().toStdString();
}

// Streams served from this machine at the rates cameras use, with their own
// timestamps (H.264 in MPEG-TS) and without (MJPEG over HTTP, which states
// no rate): each recording holds the stream's seconds at the stream's rate.
struct ServedStream {
  int framesPerSecond;
  bool timestamps;
  // Four seconds at the rate, then two at half of it (a camera that lowers
  // its rate in the dark): six seconds in all.
  bool slowsDown = false;
};

class StreamClock : public ::testing::TestWithParam<ServedStream> {};

TEST_P(StreamClock, TheFileHoldsTheStreamsSecondsAtItsRate) {
  const ServedStream served = GetParam();
  const double kSeconds = served.slowsDown ? 6.0 : 4.0;
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const QString url = QString("http://127.0.0.1:%1/cam").arg(port);
  QTemporaryDir source;
  QStringList server{"-hide_banner", "-loglevel", "error", "-re"};
  if (served.slowsDown) {
    // Served from a file with the slowing in its times, at their pace.
    const QString file = source.filePath("slowing.ts");
    const int rate = served.framesPerSecond;
    const test::ProgramRun made = test::RunProgram(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                   QString("testsrc2=size=160x120:rate=%1:duration=4[a];testsrc2=size=160x120:rate=%2:duration=2[b];"
                           "[a][b]concat=n=2:v=1:a=0")
                       .arg(rate)
                       .arg(rate / 2),
                   "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", file},
        60000);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    server += {"-i", file, "-fps_mode", "passthrough"};
  } else {
    server += {"-f", "lavfi", "-i", QString("testsrc2=size=160x120:rate=%1").arg(served.framesPerSecond), "-t",
               QString::number(kSeconds)};
  }
  if (served.timestamps) {
    server += {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-f", "mpegts"};
  } else {
    server += {"-c:v", "mjpeg", "-q:v", "5", "-f", "mpjpeg"};
  }
  server += {"-listen", "1", url};
  QTemporaryDir dir;
  ChildProcess stream;
  ASSERT_TRUE(stream.Start("ffmpeg", server));
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--source", url, "--output", dir.path(), "--codec", "mjpeg"}));
  ASSERT_TRUE(recorder.WaitForLine("lost ", 30000)) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains(QString("at %1 frames per second").arg(served.framesPerSecond)))
      << recorder.Said().toStdString();
  recorder.Signal(SIGTERM);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();

  const QStringList files = Recordings(dir.path());
  ASSERT_EQ(files.size(), 1) << recorder.Said().toStdString();
  const test::ProgramRun probe =
      test::RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=r_frame_rate:format=duration", "-of", "default=nw=1", dir.filePath(files[0])},
                       30000);
  ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
  EXPECT_TRUE(probe.out.contains(QString("r_frame_rate=%1/1").arg(served.framesPerSecond))) << probe.out.toStdString();
  const QString duration = probe.out.section("duration=", 1).section('\n', 0, 0);
  // On its own times: within 1 % and the picture either end may gain or
  // lose. On its arrivals: as they came, and a server on a machine busy with
  // other tests sends late and then in bursts, so within 10 % (a rate taken
  // wrong is 40 % and more off).
  const double slack = kSeconds * (served.timestamps ? 0.01 : 0.10) + 2.0 / served.framesPerSecond;
  EXPECT_NEAR(duration.toDouble(), kSeconds, slack) << probe.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamClock,
                         ::testing::Values(ServedStream{5, false}, ServedStream{15, false}, ServedStream{25, false},
                                           ServedStream{30, false}, ServedStream{5, true}, ServedStream{15, true},
                                           ServedStream{30, true}, ServedStream{20, false, true},
                                           ServedStream{20, true, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.framesPerSecond) + "fps_" +
                                  (info.param.timestamps ? "timed" : "untimed") +
                                  (info.param.slowsDown ? "_slowing" : "");
                         });

// Where a stream of the file ends: its last packet's time and duration, in
// seconds; -1 without one.
double StreamEnd(const QString& path, const char* stream) {
  const test::ProgramRun probe = test::RunProgram(
      "ffprobe",
      {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", path},
      30000);
  const QStringList last = probe.out.trimmed().section('\n', -1).split(',');
  return last.size() == 2 ? last[0].toDouble() + last[1].toDouble() : -1.0;
}

TEST(RecorderProgram, ACamerasSoundIsRecordedWhenAskedFor) {
  QTemporaryDir dir;
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--source", "test", "--audio", "--size", "160x120", "--output", dir.path()}));
  ASSERT_TRUE(recorder.WaitForLine("recording ", 30000)) << recorder.Said().toStdString();
  QThread::msleep(2000);
  recorder.Signal(SIGTERM);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
  const QStringList files = Recordings(dir.path());
  ASSERT_EQ(files.size(), 1) << recorder.Said().toStdString();
  const double video = StreamEnd(dir.filePath(files[0]), "v:0");
  const double audio = StreamEnd(dir.filePath(files[0]), "a:0");
  EXPECT_GT(video, 1.5);
  EXPECT_NEAR(audio, video, 0.2) << "sound in step with the pictures";
}

TEST(RecorderProgram, AStreamsSoundIsRecordedBesideItsPictures) {
  constexpr double kSeconds = 4.0;
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const QString url = QString("http://127.0.0.1:%1/cam").arg(port);
  QTemporaryDir dir;
  ChildProcess stream;
  ASSERT_TRUE(stream.Start(
      "ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15", "-re",
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", QString::number(kSeconds), "-c:v",
                 "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-c:a", "aac", "-f", "mpegts", "-listen",
                 "1", url}));
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--source", url, "--output", dir.path(), "--codec", "mjpeg"}));
  ASSERT_TRUE(recorder.WaitForLine("lost ", 30000)) << recorder.Said().toStdString();
  recorder.Signal(SIGTERM);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
  const QStringList files = Recordings(dir.path());
  ASSERT_EQ(files.size(), 1) << recorder.Said().toStdString();
  const double video = StreamEnd(dir.filePath(files[0]), "v:0");
  const double audio = StreamEnd(dir.filePath(files[0]), "a:0");
  const test::ProgramRun probe =
      test::RunProgram("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate", "-of",
                                   "csv=p=0", dir.filePath(files[0])},
                       30000);
  EXPECT_EQ(probe.out.trimmed(), "48000");
  ASSERT_GT(audio, 0) << "no sound in the file: " << probe.out.toStdString();
  EXPECT_NEAR(video, kSeconds, 0.2) << probe.out.toStdString();
  EXPECT_NEAR(audio, video, 0.2) << probe.out.toStdString();
}

// The batch splicer over a recording the recorder is still writing: it says
// so, and --resume reads it again once the recorder has finished it.
TEST(RecorderProgram, ARecordingStillBeingWrittenIsNotTakenAsComplete) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--source", "test", "--size", "160x120", "--output", out}));
  ASSERT_TRUE(recorder.WaitForLine("recording ", 30000)) << recorder.Said().toStdString();
  QStringList files;
  QDeadlineTimer deadline(20000);
  while ((files = Recordings(out)).isEmpty() && !deadline.hasExpired()) recorder.WaitForLine("\n", 100);
  ASSERT_EQ(files.size(), 1) << recorder.Said().toStdString();
  const QString path = QDir(out).filePath(files[0]);
  const QStringList scan{"--scan-only", "--report-dir", dir.filePath("reports"), "--resume", path};
  const test::ProgramRun early = test::RunProgram(ORDVANE_SPLICE_PROGRAM, scan, 60000);
  EXPECT_TRUE(early.out.contains(": growing, ")) << early.out.toStdString() << early.err.toStdString();
  EXPECT_EQ(early.exitCode, 3);

  recorder.Signal(SIGTERM);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
  const test::ProgramRun late = test::RunProgram(ORDVANE_SPLICE_PROGRAM, scan, 60000);
  EXPECT_EQ(late.exitCode, 0) << late.out.toStdString() << late.err.toStdString();
  EXPECT_TRUE(late.out.contains(": complete, ")) << late.out.toStdString();
  EXPECT_FALSE(late.out.contains("already done")) << late.out.toStdString();
}

}  // namespace
