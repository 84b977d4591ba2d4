// tamblet-record --codec copy as a user runs it: the source's packets in
// the files bit for bit, segments cut at key frames with nothing lost or
// doubled, and a recorder killed while copying a stream leaves a file that
// plays, in each container.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include "tests/batch/burst_video.h"
#include "tests/headless/camera_footage.h"
#include "tests/headless/recorder_process.h"
#include "tests/support/packet_signatures.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_video.h"

namespace {

using headless_test::ChildProcess;

const QString kProgram = TAMBLET_RECORD_PROGRAM;

QStringList AnyRecordings(const QString& folder) {
  return QDir(folder).entryList({"*.avi", "*.mkv", "*.mp4"}, QDir::Files, QDir::Name);
}

struct CopiedFile {
  const char* name;
  test::SyntheticSpec::Codec codec;
  const char* source;     // the source file's extension
  const char* container;  // --container, or empty for the default
  const char* extension;  // the recordings'
};

class CopiedRecording : public ::testing::TestWithParam<CopiedFile> {};

// Ten seconds cut every three: each file begins with a key frame, and the
// files together hold the source's packets, each once, in order, unchanged.
TEST_P(CopiedRecording, SegmentsHoldEverySourcePacketOnceFromKeyFrames) {
  const CopiedFile& c = GetParam();
  QTemporaryDir dir;
  const bool ts = std::string(c.source) == ".ts";
  test::SyntheticSpec spec{.path = dir.filePath("made").toStdString() + (ts ? ".mkv" : c.source),
                           .width = 160, .height = 120, .frameCount = 250, .codec = c.codec, .container = {}};
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
  std::string source = spec.path;
  if (ts) {
    source = dir.filePath("camera.ts").toStdString();
    ASSERT_TRUE(test::Remux(spec.path, source, &error)) << error;
  }
  const QString out = dir.filePath("out");
  QStringList arguments{"--source", QString::fromStdString(source), "--output", out, "--codec", "copy",
                        "--segment", "0.05"};
  if (*c.container) arguments << "--container" << c.container;
  const test::ProgramRun run = test::RunProgram(kProgram, arguments, 60'000);
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

  const QStringList files = AnyRecordings(out);
  ASSERT_GE(files.size(), 3) << run.err.toStdString();
  std::vector<test::PacketSignature> all;
  std::vector<std::size_t> firsts;  // where each file begins in `all`
  for (const QString& file : files) {
    EXPECT_TRUE(file.endsWith(c.extension)) << file.toStdString();
    const auto packets = test::ReadPacketSignatures(QDir(out).filePath(file).toStdString(), "video", &error);
    ASSERT_FALSE(packets.empty()) << file.toStdString() << ": " << error;
    EXPECT_TRUE(packets.front().key) << file.toStdString() << " begins with no key frame";
    firsts.push_back(all.size());
    all.insert(all.end(), packets.begin(), packets.end());
  }
  const auto want = test::ReadPacketSignatures(source, "video", &error);
  ASSERT_EQ(all.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(all[i], want[i]) << "packet " << i;
  // Each file shows its pictures at the source's times, counted from its
  // first one: the same order and rhythm (within a millisecond, MKV's unit).
  firsts.push_back(all.size());
  for (std::size_t f = 0; f + 1 < firsts.size(); ++f) {
    const std::size_t first = firsts[f];
    if (all[first].ptsUs == AV_NOPTS_VALUE || want[first].ptsUs == AV_NOPTS_VALUE) continue;
    for (std::size_t i = first; i < firsts[f + 1]; ++i) {
      if (all[i].ptsUs == AV_NOPTS_VALUE || want[i].ptsUs == AV_NOPTS_VALUE) continue;
      ASSERT_NEAR(all[i].ptsUs - all[first].ptsUs, want[i].ptsUs - want[first].ptsUs, 1000)
          << files[static_cast<int>(f)].toStdString() << ", packet " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CopiedRecording,
    ::testing::Values(CopiedFile{"mjpeg_avi", test::SyntheticSpec::Codec::Mjpeg, ".avi", "", ".avi"},
                      CopiedFile{"h264_ts", test::SyntheticSpec::Codec::H264BFrames, ".ts", "", ".mkv"},
                      CopiedFile{"h264_ts_mp4", test::SyntheticSpec::Codec::H264BFrames, ".ts", "mp4", ".mp4"},
                      // MKV gives the first reordered pictures no decoding time.
                      CopiedFile{"h264_mkv", test::SyntheticSpec::Codec::H264BFrames, ".mkv", "", ".mkv"},
                      CopiedFile{"mjpeg_mkv", test::SyntheticSpec::Codec::Mjpeg, ".avi", "mkv", ".mkv"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopiedRecording, AviIsRefusedForReorderedPicturesWithAMessage) {
  QTemporaryDir dir;
  test::SyntheticSpec spec{.path = dir.filePath("camera.mkv").toStdString(), .width = 64, .height = 48,
                           .frameCount = 30, .codec = test::SyntheticSpec::Codec::H264BFrames, .container = {}};
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
  const test::ProgramRun run = test::RunProgram(
      kProgram, {"--source", QString::fromStdString(spec.path), "--output", dir.filePath("out"), "--codec", "copy",
                 "--container", "avi"},
      30'000);
  EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("give --container mkv or mp4")) << run.err.toStdString();
  EXPECT_TRUE(AnyRecordings(dir.filePath("out")).isEmpty());
}

// Motion-only on camera-like MPEG-4 footage (a key frame each second): one
// file per crossing, each the source's packets from a key frame up to a
// second before the motion (never later) to two seconds after it.
TEST(CopiedRecording, MotionOnlyFilesBeginAtTheKeyFrameBeforeTheirPreRoll) {
  QTemporaryDir dir;
  const headless_test::CameraFootage footage = headless_test::StreetWithTwoCrossings();
  const std::string source = dir.filePath("street.avi").toStdString();
  std::string error;
  ASSERT_TRUE(headless_test::WriteCameraFootage(footage, source, &error)) << error;
  const QString out = dir.filePath("out");
  const test::ProgramRun run = test::RunProgram(
      kProgram,
      {"--source", QString::fromStdString(source), "--output", out, "--codec", "copy", "--motion-only", "--before",
       "1", "--after", "2", "--region", QString("0,%1,320,%2").arg(footage.stripHeight).arg(240 - footage.stripHeight)},
      60'000);
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  const std::vector<batch::labelled::TrueEvent> truth = footage.clip.Truth();
  const QStringList files = AnyRecordings(out);
  ASSERT_EQ(files.size(), truth.size()) << run.err.toStdString();
  const auto all = test::ReadPacketSignatures(source, "video", &error);
  constexpr int kTolerance = 3;
  const int keyInterval = footage.clip.keyFrameInterval;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const std::string path = QDir(out).filePath(files[i]).toStdString();
    EXPECT_TRUE(files[i].endsWith(".mkv")) << files[i].toStdString();
    const std::vector<int> indices = batch::test_support::StripIndices(path);
    ASSERT_FALSE(indices.empty()) << path;
    const int first = indices.front();
    EXPECT_EQ(first % keyInterval, 0) << path;
    EXPECT_LE(first, truth[i].startFrame - 25 + kTolerance) << path;
    EXPECT_GT(first, truth[i].startFrame - 25 - keyInterval - kTolerance) << path;
    EXPECT_GE(indices.back(), truth[i].endFrame - 1 + 50 - kTolerance) << path;
    // Bit for bit the source's packets from there on.
    const auto packets = test::ReadPacketSignatures(path, "video", &error);
    ASSERT_EQ(packets.size(), indices.size()) << path;
    for (std::size_t k = 0; k < packets.size(); ++k)
      ASSERT_EQ(packets[k], all[static_cast<std::size_t>(first) + k]) << path << " packet " << k;
  }
  // The event log names each file with the pictures it holds.
  QFile log(QDir(out).filePath("tamblet-record-events.csv"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QStringList rows = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 1 + static_cast<int>(truth.size())) << rows.join('\n').toStdString();
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const int frames = static_cast<int>(
        test::ReadPacketSignatures(QDir(out).filePath(files[i]).toStdString(), "video", &error).size());
    EXPECT_TRUE(rows[i + 1].startsWith("motion,") && rows[i + 1].contains(QString("%1,%2,").arg(files[i]).arg(frames)))
        << rows[i + 1].toStdString();
  }
}

// A camera's MJPEG over HTTP (no times of its own, no rate stated): the
// file holds its JPEG pictures bit for bit, in order, from the first.
TEST(CopiedRecording, MjpegOverHttpKeepsEveryPictureBitForBit) {
  QTemporaryDir dir;
  test::SyntheticSpec spec{.path = dir.filePath("camera.avi").toStdString(), .width = 160, .height = 120,
                           .frameCount = 100, .codec = test::SyntheticSpec::Codec::Mjpeg, .container = {}};
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const QString url = QString("http://127.0.0.1:%1/cam").arg(port);
  ChildProcess stream;
  ASSERT_TRUE(stream.Start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-i",
                                      QString::fromStdString(spec.path), "-c", "copy", "-f", "mpjpeg", "-listen", "1",
                                      url}));
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"--source", url, "--output", dir.filePath("out")}));
  // The server ends with its file; the recorder says so, and is stopped.
  ASSERT_TRUE(recorder.WaitForLine("lost ", 60000)) << recorder.Said().toStdString();
  recorder.Signal(SIGINT);
  ASSERT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();

  const QStringList files = AnyRecordings(dir.filePath("out"));
  ASSERT_EQ(files.size(), 1) << recorder.Said().toStdString();
  EXPECT_TRUE(files[0].endsWith(".avi"));
  const auto want = test::ReadPacketSignatures(spec.path, "video", &error);
  const auto got = test::ReadPacketSignatures(dir.filePath("out/" + files[0]).toStdString(), "video", &error);
  ASSERT_EQ(got.size(), want.size()) << error;
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "picture " << i;
}

struct KilledStream {
  const char* name;
  QStringList server;     // ffmpeg's encoding and format arguments
  const char* container;  // --container, or empty
  const char* extension;
};

class KilledWhileCopying : public ::testing::TestWithParam<KilledStream> {};

// A stream copied for three seconds, then kill -9: the open file has its
// name and plays every picture but those of about the last second.
TEST_P(KilledWhileCopying, LeavesAFileThatPlays) {
  const KilledStream& k = GetParam();
  const int port = test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const QString url = QString("http://127.0.0.1:%1/cam").arg(port);
  ChildProcess stream;
  ASSERT_TRUE(stream.Start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                                 "testsrc2=size=160x120:rate=25"} +
                                         k.server + QStringList{"-listen", "1", url}));
  QTemporaryDir dir;
  ChildProcess recorder;
  QStringList arguments{"--source", url, "--output", dir.path()};
  if (*k.container) arguments << "--container" << k.container;
  ASSERT_TRUE(recorder.Start(kProgram, arguments));
  ASSERT_TRUE(recorder.WaitForLine("recording ", 30000)) << recorder.Said().toStdString();
  QElapsedTimer openFor;
  openFor.start();
  QThread::msleep(3000);
  recorder.Signal(SIGKILL);
  const qint64 openMs = openFor.elapsed();
  EXPECT_EQ(recorder.Finish(5000), -1);

  const QStringList files = AnyRecordings(dir.path());
  ASSERT_EQ(files.size(), 1) << recorder.Said().toStdString();
  EXPECT_TRUE(files[0].endsWith(k.extension)) << files[0].toStdString();
  const std::string path = dir.filePath(files[0]).toStdString();
  const test::VideoProbe probe = test::ProbeVideo(path);
  ASSERT_TRUE(probe.ok) << probe.error;
  // Refreshed twice a second; the last second (and the kill's own time)
  // may be missing.
  EXPECT_GE(probe.frameCount, static_cast<int>((openMs - 1000 - 300) / 40)) << openMs << " ms open";
  std::string error;
  const auto packets = test::ReadPacketSignatures(path, "video", &error);
  ASSERT_FALSE(packets.empty()) << error;
  EXPECT_TRUE(packets.front().key);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, KilledWhileCopying,
    ::testing::Values(
        KilledStream{"mjpeg_http_avi", {"-c:v", "mjpeg", "-f", "mpjpeg"}, "", ".avi"},
        KilledStream{"h264_ts_mkv", {"-c:v", "libx264", "-g", "25", "-bf", "2", "-f", "mpegts"}, "", ".mkv"},
        KilledStream{"h264_ts_mp4", {"-c:v", "libx264", "-g", "25", "-bf", "2", "-f", "mpegts"}, "mp4", ".mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same for pictures encoded into MKV and MP4 (the test pattern).
struct KilledEncoding {
  const char* name;
  const char* codec;
  const char* container;
};

class KilledWhileEncoding : public ::testing::TestWithParam<KilledEncoding> {};

TEST_P(KilledWhileEncoding, LeavesAFileThatPlays) {
  const KilledEncoding& k = GetParam();
  QTemporaryDir dir;
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(kProgram, {"test", "--size", "160x120", "--output", dir.path(), "--codec", k.codec,
                                        "--container", k.container}));
  ASSERT_TRUE(recorder.WaitForLine("recording ", 30000)) << recorder.Said().toStdString();
  QElapsedTimer openFor;
  openFor.start();
  QThread::msleep(3000);
  recorder.Signal(SIGKILL);
  const qint64 openMs = openFor.elapsed();
  EXPECT_EQ(recorder.Finish(5000), -1);
  const QStringList files = AnyRecordings(dir.path());
  ASSERT_EQ(files.size(), 1) << recorder.Said().toStdString();
  EXPECT_TRUE(files[0].endsWith(QString(".") + k.container)) << files[0].toStdString();
  const test::VideoProbe probe = test::ProbeVideo(dir.filePath(files[0]).toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.codecName, k.codec);
  EXPECT_GE(probe.frameCount, static_cast<int>((openMs - 1000 - 300) / 40)) << openMs << " ms open";
}

INSTANTIATE_TEST_SUITE_P(Containers, KilledWhileEncoding,
                         ::testing::Values(KilledEncoding{"mjpeg_mkv", "mjpeg", "mkv"},
                                           KilledEncoding{"h264_mkv", "h264", "mkv"},
                                           KilledEncoding{"h264_mp4", "h264", "mp4"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills while copying (a file size limit fails the writes as a
// full disk does): the recorder stops with its message, and the file it
// was writing plays, in each container.
TEST(CopiedRecording, AFullDiskStopsWithAPlayableFileInEachContainer) {
  QTemporaryDir dir;
  test::SyntheticSpec spec{.path = dir.filePath("camera.avi").toStdString(), .width = 320, .height = 240,
                           .frameCount = 250, .codec = test::SyntheticSpec::Codec::Mjpeg, .container = {}};
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
  // Room for about half of the source's pictures.
  const qint64 limitKb = QFileInfo(QString::fromStdString(spec.path)).size() / 2048;
  ASSERT_GT(limitKb, 100);
  for (const char* container : {"avi", "mkv", "mp4"}) {
    SCOPED_TRACE(container);
    const QString out = dir.filePath(QString("out_") + container);
    const QString command =
        QString("trap '' XFSZ; ulimit -f %1; exec '%2' --source '%3' --codec copy --container %4 --output '%5'")
            .arg(limitKb)
            .arg(kProgram, QString::fromStdString(spec.path), container, out);
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start("bash", {"-c", command}));
    EXPECT_EQ(recorder.Finish(30000), 3) << recorder.Said().toStdString();
    EXPECT_TRUE(recorder.Said().contains("the disk is full: recording stopped;")) << recorder.Said().toStdString();
    const QStringList files = AnyRecordings(out);
    ASSERT_EQ(files.size(), 1) << recorder.Said().toStdString();
    const test::VideoProbe probe = test::ProbeVideo(QDir(out).filePath(files[0]).toStdString());
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_GT(probe.frameCount, 0);
  }
}

}  // namespace
