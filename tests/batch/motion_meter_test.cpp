// The fused motion measure gives the editor's deltas bit for bit: the same
// grey conversion, motion image and rectangle sum of the engine and tools.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <random>

#include "batch/scan/media_reader.h"
#include "batch/job/motion_meter.h"
#include "editor/splicer/splice_rules.h"
#include "tests/support/synthetic_video.h"
#include "video/engine/frame_convert.h"
#include "video/engine/image_store.h"
#include "video/engine/opencv_image_tools.h"

namespace batch {
namespace {

using video::engine::ImageKind;
using video::engine::ImageStore;
using video::engine::OpenCvImageTools;

// The editor's chain on one grey image: MotionImage, then SumRect over the
// whole image.
class ToolsChain {
 public:
  std::int32_t Sum(const cv::Mat& grey) {
    if (source_ == 0 || store_.Get(source_)->pixels.size() != grey.size()) {
      source_ = store_.Create(ImageKind::Grey, grey.cols, grey.rows);
      motion_ = store_.Create(ImageKind::Grey, grey.cols, grey.rows);
    }
    grey.copyTo(store_.Get(source_)->pixels);
    EXPECT_TRUE(tools_.MotionImage(source_, motion_));
    return tools_.SumRect(motion_, 0, 0, grey.cols, grey.rows);
  }

 private:
  ImageStore store_;
  OpenCvImageTools tools_{store_};
  video::ImageHandle source_ = 0;
  video::ImageHandle motion_ = 0;
};

cv::Mat Random(int width, int height, std::mt19937& random) {
  cv::Mat image(height, width, CV_8UC1);
  std::uniform_int_distribution<int> level(0, 255);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(level(random));
  return image;
}

TEST(MotionMeter, SumMatchesTheImageToolsOnOddSizesAndClampsLikeThem) {
  std::mt19937 random(7);
  const cv::Size sizes[] = {{1, 1}, {17, 3}, {33, 1}, {641, 479}, {1920, 1080}};
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ToolsChain tools;
    const cv::Mat a = Random(size.width, size.height, random);
    const cv::Mat b = Random(size.width, size.height, random);
    tools.Sum(a);
    EXPECT_EQ(MotionSum(a, b), tools.Sum(b));
  }
  // A row view with padding (as a decoded plane has) sums only the pixels.
  cv::Mat wide = Random(80, 10, random);
  cv::Mat other = Random(80, 10, random);
  ToolsChain tools;
  tools.Sum(wide.colRange(0, 61).clone());
  EXPECT_EQ(MotionSum(wide.colRange(0, 61), other.colRange(0, 61)), tools.Sum(other.colRange(0, 61).clone()));

  // Black to white over 4096 x 2200 pixels is more than 2^31 - 1.
  const cv::Mat black(2200, 4096, CV_8UC1, cv::Scalar(0));
  const cv::Mat white(2200, 4096, CV_8UC1, cv::Scalar(255));
  ToolsChain big;
  big.Sum(black);
  EXPECT_EQ(big.Sum(white), INT32_MAX);
  EXPECT_EQ(MotionSum(black, white), INT32_MAX);
  EXPECT_EQ(editor::rules::MotionDeltaFromSum(INT32_MAX), 4634);
}

// Every frame of real files through the meter and through the editor's
// chain: limited-range H.264 (luma stretched), full-range MJPEG (luma read in
// place) and BGR frames (the engine's own conversion).
TEST(MotionMeter, DeltasOfDecodedFramesEqualTheEditorsChain) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    test::SyntheticSpec::Codec codec;
    MotionMeter::Path path;
  };
  const Case cases[] = {{test::SyntheticSpec::Codec::H264BFrames, MotionMeter::Path::LumaStretched},
                        {test::SyntheticSpec::Codec::Mjpeg, MotionMeter::Path::LumaInPlace},
                        {test::SyntheticSpec::Codec::RawVideo, MotionMeter::Path::Engine}};
  for (const Case& c : cases) {
    const auto codec = c.codec;
    test::SyntheticSpec spec;
    spec.path = dir.filePath(QString("m%1.%2").arg(static_cast<int>(codec)).arg(
                                 codec == test::SyntheticSpec::Codec::H264BFrames ? "mp4" : "avi"))
                    .toStdString();
    spec.width = 96;
    spec.height = 64;
    spec.frameCount = 30;
    spec.codec = codec;
    SCOPED_TRACE(spec.path);
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;

    MediaReader reader;
    ASSERT_TRUE(reader.Open(spec.path, 0, &error)) << error;
    MotionMeter meter;
    ToolsChain tools;
    video::engine::FrameConverter converter;
    DecodedFrame frame;
    int frames = 0;
    int moving = 0;
    while (reader.Next(frame, &error) == MediaReader::Status::Frame) {
      cv::Mat grey;
      ASSERT_TRUE(converter.ToGrey(*frame.frame, grey));
      const std::int16_t expected = editor::rules::MotionDeltaFromSum(tools.Sum(grey));
      const std::int16_t delta = meter.Measure(Share(std::move(frame.frame)));
      EXPECT_EQ(delta, expected) << "frame " << frame.index;
      EXPECT_EQ(meter.LastPath(), c.path);
      moving += delta > 0;
      ++frames;
    }
    EXPECT_EQ(frames, spec.frameCount);
    EXPECT_GT(moving, frames / 2);  // the index pattern changes every frame
  }
}

}  // namespace
}  // namespace batch
