// A recording whose process is killed (no trailer, no index) still plays
// up to about the last second, and its header tells other tools how long
// it is within a second of the frames it holds.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QProcess>
#include <cstring>

#include "tests/capture/capture_test_support.h"
#include "tests/support/synthetic_video.h"

namespace {

// What ffprobe reads from the file's header (`entry`: "format=duration",
// "stream=nb_frames"); -1 when it cannot.
double Probed(const QString& path, const QString& entry = "format=duration") {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", entry, "-of", "csv=p=0", path});
  if (!ffprobe.waitForFinished(20000) || ffprobe.exitCode() != 0) return -1;
  bool ok = false;
  const double value = ffprobe.readAllStandardOutput().trimmed().toDouble(&ok);
  return ok ? value : -1;
}

// The OpenDML header's total of frames (dmlh); -1 when the file has no odml
// list (the muxer keeps it as padding until its trailer).
std::int64_t OpenDmlFrames(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray head = file.read(64 << 10);
  const int at = head.indexOf("odmldmlh");
  if (at < 8 || head.mid(at - 8, 4) != "LIST" || at + 16 > head.size()) return -1;
  std::uint32_t frames = 0;
  std::memcpy(&frames, head.constData() + at + 12, 4);  // little-endian, as the machine
  return frames;
}

// The pictures the file holds, decoded one by one (on every core: 1.5 GiB
// of them); -1 when it cannot be read.
std::int64_t FramesDecoded(const QString& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return -1;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> in(raw, [](AVFormatContext* c) { avformat_close_input(&c); });
  const AVCodec* codec = nullptr;
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (video < 0) return -1;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  decoder->thread_count = 0;
  if (avcodec_parameters_to_context(decoder.get(), raw->streams[video]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return -1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::int64_t frames = 0;
  const auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame) == 0) ++frames;
  };
  while (av_read_frame(raw, packet) >= 0) {
    if (packet->stream_index == video && packet->size > 0 && avcodec_send_packet(decoder.get(), packet) == 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  return frames;
}

// Seeks to `seconds` (every picture is a key frame) and returns the time of
// the first packet of `type` there: the target when the index lists it,
// earlier when the index stops before it; -1 on failure.
double SecondsFoundBySeeking(const QString& path, AVMediaType type, double seconds) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return -1;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> in(raw, [](AVFormatContext* c) { avformat_close_input(&c); });
  const int stream = av_find_best_stream(raw, type, -1, -1, nullptr, 0);
  const auto target = static_cast<std::int64_t>(seconds * AV_TIME_BASE + 0.5);
  if (stream < 0 || av_seek_frame(raw, -1, target, AVSEEK_FLAG_BACKWARD) < 0) return -1;
  AVPacket* packet = av_packet_alloc();
  double found = -1;
  while (found < 0 && av_read_frame(raw, packet) >= 0) {
    if (packet->stream_index == stream && packet->size > 0)
      found = packet->pts * av_q2d(raw->streams[stream]->time_base);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return found;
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
  const double statedSeconds = Probed(path);
  EXPECT_NEAR(statedSeconds, probe.frameCount / 25.0, 1.0) << "frames kept: " << probe.frameCount;

  // The engine plays it to its end.
  capture_test::ScriptedEngine s;
  int ends = 0;
  QObject::connect(&s.engine, &video::VideoControl::Event13, [&] { ++ends; });
  ASSERT_TRUE(s.engine.OpenPlayback(path)) << s.engine.LastError();
  ASSERT_TRUE(s.engine.StartPlayback());
  EXPECT_TRUE(capture_test::WaitFor([&] { return ends == 1; }, 8000));
}

// Beyond the first GiB a file is OpenDML: AVIX segments whose sizes, total
// of frames and index the muxer writes only when a segment or the file
// ends. Noise pictures in a lossless codec reach 1.5 GiB in about a second.
TEST(KilledRecording, BeyondTheFirstGibTheHeaderAndIndexStillTellTheFramesItHolds) {
  constexpr int kFramesPerSecond = 25;  // the helper's
  constexpr std::int64_t kBytes = 3LL << 29;
  enum class Ending { Killed, KilledWithSound, Finished, DiskFull };
  for (Ending ending : {Ending::Killed, Ending::KilledWithSound, Ending::Finished, Ending::DiskFull}) {
    const bool killed = ending == Ending::Killed || ending == Ending::KilledWithSound;
    SCOPED_TRACE(ending == Ending::Killed            ? "killed"
                 : ending == Ending::KilledWithSound ? "killed, with sound"
                 : ending == Ending::Finished        ? "finished"
                                                     : "disk full");
    QTemporaryDir dir;
    const QString path = dir.filePath("large.avi");
    QStringList arguments{path, QString::number(kBytes)};
    if (ending == Ending::KilledWithSound) arguments << "sound";
    if (ending == Ending::Finished) arguments << "finish";
    if (ending == Ending::DiskFull) arguments << "full";
    QProcess writer;
    writer.start(WRITE_LARGE_UNTIL_KILLED, arguments);
    ASSERT_TRUE(writer.waitForStarted(5000));
    ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().toStdString();
    const QByteArray said = writer.readAllStandardOutput();
    if (killed) {
      ASSERT_TRUE(said.startsWith("past")) << said.toStdString();
      writer.kill();  // SIGKILL, while the file grows
    } else {
      ASSERT_TRUE(said.startsWith(ending == Ending::Finished ? "finished" : "full")) << said.toStdString();
    }
    ASSERT_TRUE(writer.waitForFinished(10000));
    if (ending == Ending::DiskFull) {
      EXPECT_LE(QFile(path).size(), kBytes);  // the torn tail is cut off
      EXPECT_GT(QFile(path).size(), kBytes - (64 << 20));
    } else {
      ASSERT_GT(QFile(path).size(), kBytes);
    }

    const std::int64_t held = FramesDecoded(path);
    ASSERT_GT(held, 0);
    // Within a second when killed; exact when finished.
    const std::int64_t slack = killed ? kFramesPerSecond : 0;
    EXPECT_NEAR(Probed(path, "stream=nb_frames"), held, slack);
    EXPECT_NEAR(Probed(path) * kFramesPerSecond, held, slack);
    EXPECT_NEAR(OpenDmlFrames(path), held, slack);
    // The index lists the pictures (and the sound) up to the end.
    const double nearTheEnd = static_cast<double>(held - kFramesPerSecond - 1) / kFramesPerSecond;
    const double seekSlack = killed ? 1.0 : 1e-6;
    EXPECT_NEAR(SecondsFoundBySeeking(path, AVMEDIA_TYPE_VIDEO, nearTheEnd), nearTheEnd, seekSlack)
        << "frames held: " << held;
    if (ending == Ending::KilledWithSound) {
      EXPECT_NEAR(SecondsFoundBySeeking(path, AVMEDIA_TYPE_AUDIO, nearTheEnd), nearTheEnd, seekSlack);
    }
    // The count the recorders log is the file's.
    if (ending == Ending::DiskFull) {
      EXPECT_EQ(said.mid(5).trimmed().toLongLong(), held);
    }
  }
}

}  // namespace
