// The test-video library is the reference the engine is checked against, so
// it is checked itself: every codec and container writes the frames it was
// given, and the index pattern survives each codec.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QTemporaryDir>

#include "tests/support/synthetic_video.h"

namespace {

using Codec = test::SyntheticSpec::Codec;

// Each row is written as a clip of painted indices, then read back twice: the probe checks count,
// rate, size and audio, and a full decode checks that picture i still carries index i. The other
// tests check what the index reader and the probe must refuse.
struct Case {
  const char* name;
  Codec codec;
  const char* extension;
  bool withAudio;
};

TEST(SyntheticVideo, WritesEveryCodecAndContainerFrameExact) {
  const Case cases[] = {
      {"mjpeg avi", Codec::Mjpeg, "avi", false},
      {"h264 mp4", Codec::H264BFrames, "mp4", false},
      {"h264 mkv with audio", Codec::H264BFrames, "mkv", true},
      {"mpeg4 mp4 with audio", Codec::Mpeg4, "mp4", true},
      {"mpeg4 mov", Codec::Mpeg4, "mov", false},
      {"ffv1 mkv with audio", Codec::Ffv1, "mkv", true},
      {"raw avi", Codec::RawVideo, "avi", false},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SyntheticSpec spec;
    // Rows with the same extension share one path (both avi rows use clip.avi), so each clip must
    // be probed and decoded before the next row is written.
    spec.path = dir.filePath(QString("clip.") + c.extension).toStdString();
    spec.width = 96;
    spec.height = 64;
    spec.frameCount = 30;
    spec.codec = c.codec;
    spec.withAudio = c.withAudio;
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;

    const test::VideoProbe probe = test::ProbeVideo(spec.path);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.frameCount, 30);
    EXPECT_NEAR(probe.fps, 25.0, 0.01);
    EXPECT_EQ(probe.width, 96);
    EXPECT_EQ(probe.height, 64);
    EXPECT_EQ(probe.hasAudio, c.withAudio);

    const std::vector<cv::Mat> frames = test::DecodeAllFrames(spec.path);
    // Stops here on a wrong count, since the loop below indexes frames[0] to frames[29].
    ASSERT_EQ(frames.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(test::IndexOfFrame(frames[i]), i) << "frame " << i;
  }
}

TEST(SyntheticVideo, IndexPatternRejectsOtherPictures) {
  cv::Mat black = cv::Mat::zeros(48, 64, CV_8UC3);
  EXPECT_EQ(test::IndexOfFrame(black), -1);  // dark but not blue
  cv::Mat grey(48, 64, CV_8UC3, cv::Scalar(128, 128, 128));
  EXPECT_EQ(test::IndexOfFrame(grey), -1);
  cv::Mat painted = cv::Mat::zeros(48, 64, CV_8UC3);
  // 40000 lies above 32767, so an index squeezed through a signed 16-bit value would not come back
  // equal.
  test::PaintIndex(40000, painted);
  EXPECT_EQ(test::IndexOfFrame(painted), 40000);
  cv::Mat swapped;
  // Exchanges red and blue: a picture with its channels mixed up must give -1, not a plausible
  // index.
  cv::cvtColor(painted, swapped, cv::COLOR_BGR2RGB);
  EXPECT_EQ(test::IndexOfFrame(swapped), -1);
}

TEST(SyntheticVideo, AudioOnlyFileHasNoVideo) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("tone.wav").toStdString();
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticAudioOnly(path, 300, &error)) << error;
  EXPECT_FALSE(test::ProbeVideo(path).ok);
}

}  // namespace
