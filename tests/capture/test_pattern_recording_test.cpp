// Recording the built-in test pattern through the engine, as the recorder
// does it, with every offered codec; the files are read back by libavformat.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "tests/capture/capture_test_support.h"
#include "tests/support/synthetic_video.h"
#include "capture/device_catalog.h"
#include "capture/recording_writer.h"
#include "capture/test_pattern_device.h"
#include "video/engine/video_area.h"

namespace {

using video::engine::capture::Compression;
using video::engine::capture::VideoCodec;
using video::engine::capture::VideoFormat;

// At kRate these 3000 ms make 25 * 3000 / 1000 = 75 pictures, the count the checks below are built
// around.
constexpr int kRecordMs = 3000;
constexpr int kRate = 25;

struct RecordCase {
  const char* name;
  VideoCodec codec;
  // Passed unchanged into Compression beside the codec, so its scale depends on the codec; the two
  // lossless cases pass 0.
  int quality;
  bool audio;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// The zeros stay when the file cannot be opened or has no audio stream, so the caller's
// comparisons fail instead of reading garbage.
struct AudioTrack {
  int sampleRate = 0;
  int channels = 0;
  double seconds = 0;
};

// The first audio stream's format and length, counted from its packets.
AudioTrack AudioTrackOf(const QString& path) {
  AudioTrack track;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) return track;
  video::media::AvInputPtr input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return track;
  const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return track;
  const AVCodecParameters* par = raw->streams[stream]->codecpar;
  track.sampleRate = par->sample_rate;
  track.channels = par->ch_layout.nb_channels;
  const int frameBytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(par->format)) *
                         track.channels;
  auto packet = video::media::MakeAvPacket();
  std::int64_t bytes = 0;
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == stream) bytes += packet->size;
    av_packet_unref(packet.get());
  }
  if (frameBytes > 0 && track.sampleRate > 0)
    track.seconds = static_cast<double>(bytes) / frameBytes / track.sampleRate;
  return track;
}

class TestPatternRecording : public ::testing::TestWithParam<RecordCase> {};

// Scripts the dialog answers first, then drives the engine from choosing the source to stopping
// the recording, and only then probes the file. The steps are asserted because each later one
// builds on the earlier ones.
TEST_P(TestPatternRecording, FileHasTheChosenCodecSizeRateAndLength) {
  const RecordCase& c = GetParam();
  const auto offered = video::engine::capture::AvailableCodecs();
  // The codecs on offer vary between machines, so a missing one skips its case rather than failing
  // it.
  if (std::find(offered.begin(), offered.end(), c.codec) == offered.end())
    GTEST_SKIP() << c.name << " is not offered on this machine";

  // Declared before the engine and so destroyed after it: the folder is removed only once the
  // engine is gone.
  QTemporaryDir dir;
  const QString path = dir.filePath(QString("%1.avi").arg(c.name));
  capture_test::ScriptedEngine s;
  s.dialogs->sourceName = video::engine::capture::TestPatternDevice::kName;
  s.dialogs->format = VideoFormat{"yuv420p", 320, 240, kRate};
  s.dialogs->compression = Compression{c.codec, c.quality};
  auto& e = s.engine;

  ASSERT_TRUE(e.SelectDriver()) << e.LastError();
  ASSERT_TRUE(e.Init()) << e.LastError();
  e.Preview(true);
  ASSERT_TRUE(e.ShowFormatDialog()) << e.LastError();
  ASSERT_TRUE(e.ShowCompressionDialog()) << e.LastError();
  if (c.audio) {
    // Sound is switched on before the audio dialog is opened; the silent cases leave out both
    // steps.
    e.SetAudioFlag(true);
    s.dialogs->audio = video::engine::capture::AudioSettings{"tone", 22050, 1};
    ASSERT_TRUE(e.ShowAudioDialog()) << e.LastError();
    ASSERT_EQ(s.dialogs->offeredAudioInputs.size(), 2u);  // the tone and "No audio"
  }
  ASSERT_TRUE(e.SetRecordFile(path)) << e.LastError();
  ASSERT_TRUE(e.StartRecording()) << e.LastError();
  capture_test::PumpFor(kRecordMs);
  ASSERT_TRUE(e.StopRecording()) << e.LastError();
  ASSERT_TRUE(e.Member66()) << e.LastError();

  // The preview reached the video area on the way.
  auto* area = static_cast<video::engine::VideoArea*>(e.VideoArea());
  EXPECT_FALSE(area->Picture().isNull());

  const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.codecName, video::engine::capture::CodecName(c.codec));
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(probe.height, 240);
  EXPECT_NEAR(probe.fps, kRate, 0.01);
  // Wall-clock recording cannot hit an exact count, so 70 to 80 pictures pass.
  EXPECT_NEAR(probe.frameCount, kRate * kRecordMs / 1000, 5);
  // Checked in both directions: a silent case must not gain an audio stream either.
  EXPECT_EQ(probe.hasAudio, c.audio);
  if (c.audio) {
    const AudioTrack audio = AudioTrackOf(path);
    EXPECT_EQ(audio.sampleRate, 22050);
    EXPECT_EQ(audio.channels, 1);
    // Allows 2.8 to 3.2 seconds, so sound that starts late or stops early by more than that is
    // caught.
    EXPECT_NEAR(audio.seconds, kRecordMs / 1000.0, 0.2) << "sound as long as the pictures";
  }
  EXPECT_TRUE(e.Close()) << e.LastError();
}

// The names become test name suffixes, which must be unique and alphanumeric; that is why the
// second Mjpeg case has a name of its own.
INSTANTIATE_TEST_SUITE_P(
    EachCodec, TestPatternRecording,
    ::testing::Values(RecordCase{"Mjpeg", VideoCodec::Mjpeg, 3, false},
                      RecordCase{"MjpegWithAudio", VideoCodec::Mjpeg, 4, true},
                      RecordCase{"Mpeg4", VideoCodec::Mpeg4, 3, false},
                      RecordCase{"H264", VideoCodec::H264, 23, false},
                      RecordCase{"Ffv1", VideoCodec::Ffv1, 0, false},
                      RecordCase{"UtVideo", VideoCodec::UtVideo, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes three recordings with one engine, so a choice made in the audio dialog has to carry over
// from one recording to the next.
TEST(AudioDialog, NoAudioSwitchesSoundOffAgainAndStaysChosen) {
  using video::engine::capture::AudioSettings;
  using video::engine::capture::kNoAudioInputId;
  QTemporaryDir dir;
  capture_test::ScriptedEngine s;
  s.dialogs->sourceName = video::engine::capture::TestPatternDevice::kName;
  auto& e = s.engine;
  ASSERT_TRUE(e.SelectDriver());
  ASSERT_TRUE(e.Init());
  // Uses EXPECT because ASSERT returns without a value, which a lambda returning a probe result
  // cannot do.
  const auto record = [&](const QString& name) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(e.SetRecordFile(path));
    EXPECT_TRUE(e.StartRecording()) << e.LastError();
    capture_test::PumpFor(800);
    EXPECT_TRUE(e.StopRecording()) << e.LastError();
    return test::ProbeVideo(path.toStdString());
  };
  e.SetAudioFlag(true);  // as the recorder does before the dialog
  s.dialogs->audio = AudioSettings{"tone", 22050, 1};
  ASSERT_TRUE(e.ShowAudioDialog());
  ASSERT_EQ(s.dialogs->offeredAudioInputs.back().id, kNoAudioInputId);
  EXPECT_TRUE(record("with.avi").hasAudio);

  // The flag is raised again before the dialog, so the missing sound must come from the chosen
  // entry and not from a flag left off.
  e.SetAudioFlag(true);
  s.dialogs->audio = AudioSettings{kNoAudioInputId, 22050, 1};
  ASSERT_TRUE(e.ShowAudioDialog());
  EXPECT_FALSE(record("without.avi").hasAudio);

  // Opened again, the dialog shows the choice; cancelled, it keeps it.
  e.SetAudioFlag(true);
  s.dialogs->cancelAll = true;
  EXPECT_FALSE(e.ShowAudioDialog());
  // shownAudio is what the dialog was opened with, so this checks the remembered choice and not
  // the scripted answer.
  EXPECT_EQ(s.dialogs->shownAudio.inputId, kNoAudioInputId);
  // Lifted again so that later dialogs are no longer answered with a cancel.
  s.dialogs->cancelAll = false;
  EXPECT_FALSE(record("still-without.avi").hasAudio);
  EXPECT_TRUE(e.Close());
}

// The test pattern behind a reader that stalls once for 400 ms, as a loaded
// machine or a SIGSTOP makes it: the pictures of the stall then come in a
// burst, each with the time the source gave it.
class StallingPattern : public video::engine::capture::TestPatternDevice {
 public:
  video::engine::capture::ReadStatus Read(int timeoutMs,
                                          video::engine::capture::DeviceFrame& out) override {
    // Counting before comparing makes the 40th call the one that sleeps, and no other. At 25
    // pictures a second, 400 ms is the time of 10 pictures.
    if (++reads_ == 40) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return TestPatternDevice::Read(timeoutMs, out);
  }

 private:
  int reads_ = 0;
};

class StallingCatalog : public video::engine::capture::DeviceCatalog {
 public:
  // Each call builds a new device with its read count at zero, and the caller owns it.
  std::vector<std::unique_ptr<video::engine::capture::CaptureDevice>> Enumerate() override {
    std::vector<std::unique_ptr<video::engine::capture::CaptureDevice>> devices;
    devices.push_back(std::make_unique<StallingPattern>());
    return devices;
  }
};

TEST(TestPatternSource, PicturesOfABurstAfterAStallAreAllKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath("stall.avi");
  capture_test::ScriptedEngine s;
  s.engine.SetCaptureCatalog(std::make_unique<StallingCatalog>());
  s.dialogs->sourceName = video::engine::capture::TestPatternDevice::kName;
  s.dialogs->format = VideoFormat{"yuv420p", 320, 240, kRate};
  auto& e = s.engine;
  ASSERT_TRUE(e.SelectDriver()) << e.LastError();
  ASSERT_TRUE(e.Init()) << e.LastError();
  ASSERT_TRUE(e.ShowFormatDialog()) << e.LastError();
  ASSERT_TRUE(e.SetRecordFile(path));
  ASSERT_TRUE(e.StartRecording()) << e.LastError();
  capture_test::PumpFor(kRecordMs);
  ASSERT_TRUE(e.StopRecording()) << e.LastError();
  EXPECT_EQ(e.CurrentRecording().framesDropped, 0);

  // A picture lost leaves an empty chunk (a gap) in the file.
  AVFormatContext* raw = nullptr;
  ASSERT_GE(avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr), 0);
  video::media::AvInputPtr input(raw);
  ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
  auto packet = video::media::MakeAvPacket();
  int pictures = 0, gaps = 0;
  while (av_read_frame(raw, packet.get()) >= 0) {
    (packet->size > 0 ? pictures : gaps) += 1;
    av_packet_unref(packet.get());
  }
  EXPECT_GE(pictures, kRate * kRecordMs / 1000 - 5);
  EXPECT_EQ(gaps, 0);
}

TEST(TestPatternSource, IsListedLastAndPreselectedFirst) {
  capture_test::ScriptedEngine s;
  ASSERT_TRUE(s.engine.SelectDriver());
  ASSERT_FALSE(s.dialogs->offeredSources.isEmpty());
  EXPECT_EQ(s.dialogs->offeredSources.back(), video::engine::capture::TestPatternDevice::kName);
  // Index 0 is the first entry, which is the pattern itself only when no other source is listed.
  EXPECT_EQ(s.dialogs->preselectedSource, 0);
}

}  // namespace
