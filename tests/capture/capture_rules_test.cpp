// Plain rules of the capture side: what a V4L2 driver or ALSA reports,
// turned into what the dialogs offer (nodes that are not cameras never
// listed), and pictures boxed for the video area.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <QFile>
#include <QTemporaryDir>

#include "capture/alsa_inputs.h"
#include "video/engine/capture/box_picture.h"
#include "capture/recording_name.h"
#include "capture/v4l2_device.h"
#include "capture/v4l2_formats.h"

namespace {

using namespace video::engine::capture;

// The names are FFmpeg's, pixel formats for raw pictures and codecs for compressed ones. Both JPEG
// codes give mjpeg, and an unknown code gives an empty name.
TEST(V4l2Formats, FourccsMapToNamesTheV4l2InputTakes) {
  struct Case {
    std::uint32_t fourcc;
    const char* name;
  };
  for (const Case& c : {Case{V4L2_PIX_FMT_YUYV, "yuyv422"}, Case{V4L2_PIX_FMT_MJPEG, "mjpeg"},
                        Case{V4L2_PIX_FMT_JPEG, "mjpeg"}, Case{V4L2_PIX_FMT_NV12, "nv12"},
                        Case{V4L2_PIX_FMT_GREY, "gray"}, Case{V4L2_PIX_FMT_H264, "h264"},
                        Case{v4l2_fourcc('Z', 'Z', 'Z', 'Z'), ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PixelFormatNameOfFourcc(c.fourcc), c.name);
  }
}

// A size fits when it lies within both limits and is a whole number of steps above the minimum.
// With steps of 64 from 64, width 320 is 4 steps up, but 160 would be 1.5 and 800 would be 11.5,
// so those two are left out. When no usual size fits, the maximum is offered so that the list is
// not empty.
TEST(V4l2Formats, StepwiseRangesOfferTheUsualSizesThatFit) {
  struct Case {
    const char* name;
    QSize minimum, maximum, step;
    std::vector<QSize> expected;
  };
  const Case cases[] = {
      {"continuous up to 720p", {16, 16}, {1280, 720}, {1, 1},
       {{160, 120}, {320, 240}, {640, 480}, {800, 600}, {1280, 720}}},
      {"steps of 64 from 64", {64, 64}, {1920, 1080}, {64, 8},
       {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}}},
      {"none fits: its largest", {300, 300}, {400, 350}, {2, 2}, {{400, 350}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UsualSizesWithin(c.minimum, c.maximum, c.step), c.expected);
  }
}

// An interval is seconds per frame as a fraction, so the rate is the second number over the first:
// 30000 / 1001 is 29.97 and becomes 30, and 15 / 2 is 7.5 and becomes 8. A zero interval gives 0
// instead of a division by zero.
TEST(V4l2Formats, FrameIntervalsBecomeRoundedRates) {
  EXPECT_EQ(FramesPerSecondOfInterval(1, 30), 30);
  EXPECT_EQ(FramesPerSecondOfInterval(1001, 30000), 30);
  EXPECT_EQ(FramesPerSecondOfInterval(2, 15), 8);
  EXPECT_EQ(FramesPerSecondOfInterval(0, 30), 0);
}

// One node exists but is no video device, the other does not exist; neither needs a camera on the
// machine that runs the test.
TEST(V4l2Device, NodesThatAreNotCamerasAreNotListed) {
  QString card;
  EXPECT_FALSE(V4l2Device::IsCaptureNode("/dev/null", &card));
  EXPECT_FALSE(V4l2Device::IsCaptureNode("/dev/no-such-video-node", &card));
}

}  // namespace

namespace {

TEST(AlsaInputs, CaptureDevicesAreOfferedWithTheDefaultFirst) {
  // Laid out like /proc/asound/pcm: card and device number, id, name, then the directions the
  // device supports.
  const QString pcm =
      "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
      "00-01: ALC892 Digital : ALC892 Digital : playback 1\n"
      "01-00: USB Audio : USB Audio : capture 1\n";
  // The three entries are the default and the two lines with a capture part. The numbers lose
  // their leading zeros, so 01-00 becomes plughw:1,0, and the default is offered only when there
  // is a device behind it.
  const auto inputs = video::engine::capture::AlsaCaptureInputs(pcm);
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].id, "default");
  EXPECT_EQ(inputs[1].id, "plughw:0,0");
  EXPECT_EQ(inputs[1].label, "ALC892 Analog (plughw:0,0)");
  EXPECT_EQ(inputs[2].id, "plughw:1,0");
  // Playback only, or no sound card at all: nothing to record from.
  EXPECT_TRUE(video::engine::capture::AlsaCaptureInputs("00-01: HDMI : HDMI : playback 1\n").empty());
  EXPECT_TRUE(video::engine::capture::AlsaCaptureInputs("").empty());
}

}  // namespace

namespace {

TEST(BoxPicture, KeepsTheAspectOnBlack) {
  using namespace video::engine::capture;
  struct Case {
    const char* name;
    int width, height;
    QRect expectedPicture;  // the part that is not black bars
  };
  for (const Case& c : {Case{"4:3 fills the box", 640, 480, {0, 0, 320, 240}},
                        Case{"16:9 gets bars above and below", 1280, 720, {0, 30, 320, 180}},
                        Case{"portrait gets bars at the sides", 480, 640, {70, 0, 180, 240}}}) {
    SCOPED_TRACE(c.name);
    video::media::AvFramePtr frame = video::media::MakeAvFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = c.width;
    frame->height = c.height;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    // White everywhere.
    for (int y = 0; y < c.height; ++y) memset(frame->data[0] + y * frame->linesize[0], 235, c.width);
    for (int p = 1; p <= 2; ++p)
      for (int y = 0; y < c.height / 2; ++y) memset(frame->data[p] + y * frame->linesize[p], 128, c.width / 2);
    ScalerCache scaler;
    const QImage picture = BoxPicture(*frame, QSize(320, 240), scaler);
    ASSERT_EQ(picture.size(), QSize(320, 240));
    const QRect inner = c.expectedPicture;
    EXPECT_GT(qGray(picture.pixel(inner.center())), 200);
    EXPECT_GT(qGray(picture.pixel(inner.topLeft() + QPoint(1, 1))), 200);
    if (inner.top() > 0) {
      EXPECT_LT(qGray(picture.pixel(160, inner.top() - 2)), 20);
    }
    if (inner.left() > 0) {
      EXPECT_LT(qGray(picture.pixel(inner.left() - 2, 120)), 20);
    }
  }
}

}  // namespace

namespace {

TEST(ScalerCache, AJpegStreamKeepsOneScalerUntilItsSizeChanges) {
  using namespace video::engine::capture;
  const auto frame = [](int width, int height) {
    video::media::AvFramePtr f = video::media::MakeAvFrame();
    f->format = AV_PIX_FMT_YUVJ420P;  // what the MJPEG decoder gives
    f->width = width;
    f->height = height;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    return f;
  };
  ScalerCache scaler;
  video::media::AvFramePtr small = frame(64, 48);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(BoxPicture(*small, QSize(320, 240), scaler).isNull());
  EXPECT_EQ(scaler.Builds(), 1);
  video::media::AvFramePtr large = frame(128, 96);
  EXPECT_FALSE(BoxPicture(*large, QSize(320, 240), scaler).isNull());
  EXPECT_EQ(scaler.Builds(), 2);
}

TEST(RecordingFileName, ARecordingIsNeverReplacedButNumbered) {
  using video::engine::capture::RecordingFileName;
  QTemporaryDir dir;
  // The file is closed, and its bytes written out, when the lambda returns, so the checks below
  // see its real size.
  const auto make = [&](const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  make("take.avi", "recording");
  make("full.avi", "recording");
  make("full-2.avi", "recording");
  make("empty.avi", "");
  make("plain", "recording");
  make("a.b.avi", "recording");
  struct Case {
    const char* name;
    QString wanted, expected;
  };
  for (const Case& c : {Case{"missing", dir.filePath("new.avi"), dir.filePath("new.avi")},
                        Case{"empty file", dir.filePath("empty.avi"), dir.filePath("empty.avi")},
                        Case{"a recording", dir.filePath("take.avi"), dir.filePath("take-2.avi")},
                        Case{"two taken", dir.filePath("full.avi"), dir.filePath("full-3.avi")},
                        Case{"no suffix", dir.filePath("plain"), dir.filePath("plain-2")},
                        Case{"dots in the name", dir.filePath("a.b.avi"), dir.filePath("a.b-2.avi")},
                        Case{"a device", "/dev/null", "/dev/null"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordingFileName(c.wanted), c.expected);
  }
}

}  // namespace
