// The driver dialogs and device failures, with a scripted fake camera: what
// the device reports is offered, what is chosen reaches the device and the
// recorded file, and every failure ends with its code instead of a hang.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "tests/capture/capture_test_support.h"
#include "tests/capture/fake_device_fixture.h"
#include "tests/support/synthetic_video.h"
#include "video/engine/video_area.h"

namespace {

using namespace capture_test;
using video::VideoError;
using video::engine::capture::Compression;
using video::engine::capture::FakeCatalog;
using video::engine::capture::FakeDeviceLog;
using video::engine::capture::VideoCodec;
using video::engine::capture::VideoFormat;

int Code(VideoError e) { return static_cast<int>(e); }

// Where the last picture of the file ends, in seconds, from its packets.
double EndOfVideoSeconds(const QString& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) return -1;
  video::media::AvInputPtr input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return -1;
  const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return -1;
  auto packet = video::media::MakeAvPacket();
  std::int64_t end = 0;
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE)
      end = std::max(end, packet->pts + std::max<std::int64_t>(packet->duration, 1));
    av_packet_unref(packet.get());
  }
  return end * av_q2d(raw->streams[stream]->time_base);
}

struct FakeRig : ScriptedEngine {
  explicit FakeRig(FakeDeviceScript script = FakeCamera()) {
    auto catalog = std::make_unique<FakeCatalog>();
    catalog->Add(FakeCamera("Other camera"));
    log = catalog->Add(std::move(script));
    engine.SetCaptureCatalog(std::move(catalog));
    dialogs->sourceRow = 1;
  }
  VideoFormat LastDelivered() const {
    std::lock_guard lock(log->mutex);
    return log->delivered.empty() ? VideoFormat{} : log->delivered.back();
  }
  std::shared_ptr<FakeDeviceLog> log;
};

TEST(FakeCameraDialogs, OfferWhatTheDeviceReportsAndChoicesReachDeviceAndFile) {
  QTemporaryDir dir;
  FakeRig rig;
  auto& e = rig.engine;
  ASSERT_TRUE(e.SelectDriver());
  EXPECT_EQ(rig.dialogs->offeredSources, QStringList({"Other camera", "Fake camera"}));
  ASSERT_TRUE(e.Init()) << e.LastError();

  // Format: the device's formats, sizes and rates are offered; the choice is
  // applied and read back.
  rig.dialogs->format = VideoFormat{"yuyv422", 320, 240, 15};
  ASSERT_TRUE(e.ShowFormatDialog()) << e.LastError();
  ASSERT_EQ(rig.dialogs->offeredFormats.size(), 2u);
  EXPECT_EQ(rig.dialogs->offeredFormats[1].pixelFormat, "mjpeg");
  EXPECT_EQ(rig.dialogs->offeredFormats[0].sizes, (std::vector<QSize>{{640, 480}, {320, 240}}));
  EXPECT_EQ(rig.dialogs->offeredFormats[0].framesPerSecond, (std::vector<int>{30, 15}));
  EXPECT_EQ(rig.LastDelivered(), (VideoFormat{"yuyv422", 320, 240, 15}));

  // Controls: offered as reported, and set live on the device.
  rig.dialogs->controlValues = {{kBrightness, 200}, {kAutoWhite, 0}, {kPowerLine, 2}};
  ASSERT_TRUE(e.ShowSourceDialog()) << e.LastError();
  ASSERT_EQ(rig.dialogs->offeredControls.size(), 4u);
  EXPECT_TRUE(rig.dialogs->offeredControls[3].inactive);
  {
    std::lock_guard lock(rig.log->mutex);
    EXPECT_EQ(rig.log->setControls,
              (std::vector<std::pair<int, int>>{{kBrightness, 200}, {kAutoWhite, 0}, {kPowerLine, 2}}));
  }

  rig.dialogs->compression = Compression{VideoCodec::Mpeg4, 4};
  ASSERT_TRUE(e.ShowCompressionDialog());
  const QString path = dir.filePath("fake.avi");
  ASSERT_TRUE(e.SetRecordFile(path));
  ASSERT_TRUE(e.StartRecording()) << e.LastError();
  PumpFor(1000);  // four seconds of pictures at the fake's speed
  ASSERT_TRUE(e.StopRecording()) << e.LastError();
  ASSERT_TRUE(e.Member66());

  const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_EQ(probe.codecName, "mpeg4");
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(probe.height, 240);
  EXPECT_NEAR(probe.fps, 15, 0.01);
  EXPECT_GT(probe.frameCount, 30);
  EXPECT_FALSE(probe.hasAudio);

  // Choices outlive the camera: opened again, it gets the same format and
  // controls, and the dialogs show them.
  ASSERT_TRUE(e.Close());
  {
    std::lock_guard lock(rig.log->mutex);
    rig.log->setControls.clear();
  }
  ASSERT_TRUE(e.Init()) << e.LastError();
  EXPECT_EQ(rig.LastDelivered(), (VideoFormat{"yuyv422", 320, 240, 15}));
  {
    std::lock_guard lock(rig.log->mutex);
    EXPECT_NE(std::find(rig.log->setControls.begin(), rig.log->setControls.end(),
                        std::pair<int, int>{kBrightness, 200}),
              rig.log->setControls.end());
  }
  rig.dialogs->format.reset();
  rig.dialogs->compression.reset();
  ASSERT_TRUE(e.ShowFormatDialog());
  ASSERT_TRUE(e.ShowCompressionDialog());
  EXPECT_EQ(rig.dialogs->shownFormat, (VideoFormat{"yuyv422", 320, 240, 15}));
  EXPECT_EQ(rig.dialogs->shownCompression, (Compression{VideoCodec::Mpeg4, 4}));
  // The chosen source is preselected next time.
  ASSERT_TRUE(e.SelectDriver());
  EXPECT_EQ(rig.dialogs->preselectedSource, 1);
}

TEST(FakeCameraDialogs, DriverAdjustsAnUnofferedSizeAndRefusesAnUnknownFormat) {
  FakeRig rig;
  auto& e = rig.engine;
  ASSERT_TRUE(e.SelectDriver());
  ASSERT_TRUE(e.Init());
  rig.dialogs->format = VideoFormat{"yuyv422", 330, 250, 20};
  ASSERT_TRUE(e.ShowFormatDialog());
  rig.dialogs->format.reset();
  ASSERT_TRUE(e.ShowFormatDialog());
  EXPECT_EQ(rig.dialogs->shownFormat, (VideoFormat{"yuyv422", 320, 240, 15}));

  rig.dialogs->format = VideoFormat{"nv12", 320, 240, 15};
  EXPECT_FALSE(e.ShowFormatDialog());
  EXPECT_EQ(e.LastError(), Code(VideoError::FormatRefused));
  // The camera went back to what worked and still records.
  EXPECT_EQ(rig.LastDelivered(), (VideoFormat{"yuyv422", 320, 240, 15}));
  QTemporaryDir dir;
  ASSERT_TRUE(e.SetRecordFile(dir.filePath("after_refusal.avi")));
  EXPECT_TRUE(e.StartRecording()) << e.LastError();
  EXPECT_TRUE(e.StopRecording()) << e.LastError();
}

TEST(FakeCameraFailures, BusyOrSilentDeviceFailsWithinSeconds) {
  struct Case {
    const char* name;
    bool silent;
    VideoError openError;
  };
  for (const Case& c : {Case{"refuses to open", false, VideoError::DeviceBusy},
                        Case{"opens but sends nothing", true, VideoError::None}}) {
    SCOPED_TRACE(c.name);
    FakeDeviceScript script = FakeCamera();
    script.silent = c.silent;
    script.openError = c.openError;
    FakeRig rig(script);
    ASSERT_TRUE(rig.engine.SelectDriver());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(rig.engine.Init());
    EXPECT_EQ(rig.engine.LastError(), Code(VideoError::DeviceBusy));
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_TRUE(rig.engine.Close());
  }
}

TEST(FakeCameraFailures, VanishingWhileRecordingEndsWithAFinishedFile) {
  QTemporaryDir dir;
  FakeDeviceScript script = FakeCamera();
  script.vanishAfterFrames = 60;  // two seconds at 30 per second, half a second here
  FakeRig rig(script);
  auto& e = rig.engine;
  ASSERT_TRUE(e.SelectDriver());
  ASSERT_TRUE(e.Init());
  e.Preview(true);
  const QString path = dir.filePath("vanished.avi");
  ASSERT_TRUE(e.SetRecordFile(path));
  bool ended = false;
  QObject::connect(&e, &video::VideoControl::RecordingEnded, [&] { ended = true; });
  ASSERT_TRUE(e.StartRecording()) << e.LastError();
  auto* area = static_cast<video::engine::VideoArea*>(e.VideoArea());
  // The device is gone after about half a second; slow builds and busy
  // machines take longer, so the live picture is looked for until the end.
  bool sawPicture = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        sawPicture = sawPicture || !area->Picture().isNull();
        return ended;
      },
      20000));
  EXPECT_TRUE(sawPicture) << "the camera's pictures must show while it records";

  EXPECT_FALSE(e.StopRecording());
  EXPECT_EQ(e.LastError(), Code(VideoError::DeviceGone));
  EXPECT_TRUE(area->Picture().isNull())
      << "the last picture of a vanished camera must not stay as if live";
  // Reported once: the recorder can go on.
  EXPECT_TRUE(e.StopRecording());
  EXPECT_TRUE(e.Member66());
  EXPECT_TRUE(e.Close());

  const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_NEAR(probe.frameCount, 60, 3);
  // Recording again needs the camera, which is gone.
  ASSERT_TRUE(e.SetRecordFile(dir.filePath("again.avi")));
  EXPECT_FALSE(e.StartRecording());
  EXPECT_EQ(e.LastError(), Code(VideoError::DeviceGone));
}

TEST(FakeCameraRecording, LostPicturesStayGapsSoTheFileKeepsRealTime) {
  QTemporaryDir dir;
  FakeDeviceScript script = FakeCamera();
  script.dropEvery = 3;
  script.vanishAfterFrames = 90;  // three seconds on the device's clock
  FakeRig rig(script);
  auto& e = rig.engine;
  ASSERT_TRUE(e.SelectDriver());
  ASSERT_TRUE(e.Init());
  const QString path = dir.filePath("gaps.avi");
  ASSERT_TRUE(e.SetRecordFile(path));
  bool ended = false;
  QObject::connect(&e, &video::VideoControl::RecordingEnded, [&] { ended = true; });
  ASSERT_TRUE(e.StartRecording());
  // The device ends after 0.75 s at four times real time.
  ASSERT_TRUE(WaitFor([&] { return ended; }, 20000));
  EXPECT_FALSE(e.StopRecording());
  EXPECT_EQ(e.LastError(), Code(VideoError::DeviceGone));

  const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
  ASSERT_TRUE(probe.ok) << probe.error;
  // Two thirds of the pictures arrived, yet the file lasts as long as the
  // recording did: 1.5 frame periods per picture.
  EXPECT_GT(probe.frameCount, 40);
  const double fileSeconds = EndOfVideoSeconds(path);
  EXPECT_NEAR(fileSeconds * 30, probe.frameCount * 1.5, 3);

  // Played back, the gaps are pauses: it lasts as long as the file.
  int ends = 0;
  QObject::connect(&e, &video::VideoControl::Event13, [&] { ++ends; });
  ASSERT_TRUE(e.OpenPlayback(path));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(e.StartPlayback());
  ASSERT_TRUE(WaitFor([&] { return ends == 1; }, 10000));
  EXPECT_GT(clock.elapsed(), fileSeconds * 1000 * 0.9);
}

}  // namespace
