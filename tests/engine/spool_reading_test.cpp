// Reading spools through the engine: exact counts, the position rule of
// Capture, and frame-exact steps back and rewinds on intra-only and long-GOP
// files. Every frame carries its index, so a wrong frame shows as a number.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QTemporaryDir>
#include <algorithm>
#include <numeric>
#include <random>

#include "tests/engine/engine_test_support.h"
#include "video/engine/frame_convert.h"
#include "video/engine/spool_reader.h"

namespace {

using Codec = test::SyntheticSpec::Codec;
using enginetest::MakeEngine;
using enginetest::Spec;
using video::VideoError;

struct FileCase {
  const char* name;
  Codec codec;
  const char* extension;
  int frames;
};

const FileCase kFiles[] = {
    {"mjpeg avi", Codec::Mjpeg, "avi", 40},
    {"h264 b-frames mp4", Codec::H264BFrames, "mp4", 40},
    {"h264 b-frames mkv", Codec::H264BFrames, "mkv", 40},
    {"h264 b-frames avi", Codec::H264BFrames, "avi", 40},
    {"mpeg4 mov", Codec::Mpeg4, "mov", 30},
    {"ffv1 mkv", Codec::Ffv1, "mkv", 20},
    {"raw avi", Codec::RawVideo, "avi", 20},
};

class SpoolReading : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    const FileCase& c = GetParam();
    path_ = dir_.filePath(QString("spool.") + c.extension);
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo(Spec(path_.toStdString(), c.codec, c.frames), test::PaintIndex, &error))
        << error;
    engine_ = MakeEngine({path_});
    ASSERT_TRUE(engine_->Init()) << engine_->LastError();
    colour_ = engine_->CreateImage();
    grey_ = engine_->CreateGreyImage();
  }

  // What the editor's player does to show one frame: a colour capture, then
  // the analysis' grey capture. Answers the index read from each.
  std::pair<int, int> ShowNext() {
    const int readColour = engine_->Capture(colour_);
    const int readGrey = engine_->Capture(grey_);
    if (readColour <= 0 || readGrey <= 0) return {-1, -1};
    return {IndexIn(colour_), IndexIn(grey_)};
  }
  int IndexIn(video::ImageHandle image) {
    const QImage picture = engine_->GetPicture(image);
    if (picture.format() == QImage::Format_Grayscale8) {
      cv::Mat grey(picture.height(), picture.width(), CV_8UC1, const_cast<uchar*>(picture.constBits()),
                   picture.bytesPerLine());
      return test::IndexOfFrame(grey);
    }
    cv::Mat rgb(picture.height(), picture.width(), CV_8UC3, const_cast<uchar*>(picture.constBits()),
                picture.bytesPerLine());
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return test::IndexOfFrame(bgr);
  }

  void ReadInRandomOrder(int threads);

  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<video::engine::VideoEngine> engine_;
  video::ImageHandle colour_ = 0;
  video::ImageHandle grey_ = 0;
};

TEST_P(SpoolReading, PlaysEveryFrameOnceAndStopsAtTheEnd) {
  const int frames = GetParam().frames;
  EXPECT_EQ(engine_->FrameCount(), frames);
  EXPECT_EQ(engine_->ImageWidth(colour_), 64);
  EXPECT_EQ(engine_->ImageHeight(grey_), 48);
  EXPECT_TRUE(engine_->StartSource());
  for (int k = 0; k < frames; ++k) {
    ASSERT_EQ(engine_->CurrentFrame(), k);
    const auto [colour, grey] = ShowNext();
    ASSERT_EQ(colour, k);
    ASSERT_EQ(grey, k) << "the analysis must see the frame just shown";
    ASSERT_EQ(engine_->CurrentFrame(), k + 1);
  }
  EXPECT_EQ(engine_->Capture(colour_), 0);
  EXPECT_EQ(engine_->LastError(), static_cast<int>(VideoError::EndOfSource));
  EXPECT_EQ(engine_->CurrentFrame(), frames);
}

TEST_P(SpoolReading, BackNextAndRewindLandOnExactFrames) {
  const int frames = GetParam().frames;
  // Play into the middle, then Back twice, Next, and Back again.
  for (int k = 0; k < 25 && k < frames - 2; ++k) ShowNext();
  const int shown = engine_->CurrentFrame() - 1;
  auto back = [&] {
    engine_->StepBack();
    engine_->StepBack();
    return ShowNext();
  };
  EXPECT_EQ(back(), std::make_pair(shown - 1, shown - 1));
  EXPECT_EQ(back(), std::make_pair(shown - 2, shown - 2));
  EXPECT_EQ(ShowNext(), std::make_pair(shown - 1, shown - 1));
  EXPECT_EQ(back(), std::make_pair(shown - 2, shown - 2));

  // Back all the way to the first frame; one more step back stays there.
  while (engine_->CurrentFrame() > 1) back();
  EXPECT_EQ(engine_->CurrentFrame(), 1);
  EXPECT_TRUE(engine_->StepBack());
  EXPECT_FALSE(engine_->StepBack());
  EXPECT_EQ(engine_->LastError(), static_cast<int>(VideoError::AtFirstFrame));
  EXPECT_EQ(ShowNext().first, 0);

  // Rewind from the end.
  while (engine_->Capture(colour_) > 0) {
  }
  EXPECT_TRUE(engine_->RewindSource());
  EXPECT_EQ(engine_->CurrentFrame(), 0);
  EXPECT_EQ(ShowNext(), std::make_pair(0, 0));
}

TEST_P(SpoolReading, RandomStepsBackAreFrameExact) {
  const int frames = GetParam().frames;
  std::mt19937 random(7);
  std::vector<int> visited;
  for (int trial = 0; trial < 25; ++trial) {
    // Move forward a few frames, then back a random distance.
    const int forward = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < forward && engine_->CurrentFrame() < frames; ++i) ShowNext();
    const int backSteps = std::uniform_int_distribution<int>(0, 15)(random);
    for (int i = 0; i < backSteps && engine_->CurrentFrame() > 0; ++i) engine_->StepBack();
    const int expected = engine_->CurrentFrame();
    if (expected >= frames) continue;
    ASSERT_EQ(engine_->Capture(colour_), 1);
    ASSERT_EQ(IndexIn(colour_), expected) << "trial " << trial;
  }
}

// The reader on its own with the smallest cache, so that every jump is a
// real seek and decode: each frame, asked for in a random order, is itself.
TEST_P(SpoolReading, ReaderSeeksExactlyWithoutCache) {
  // On the calling thread, a small machine's few frame threads, FFmpeg's
  // most, and FFmpeg's own choice for this machine.
  for (int threads : {1, 2, 16, 0}) {
    SCOPED_TRACE(threads);
    ReadInRandomOrder(threads);
  }
}

void SpoolReading::ReadInRandomOrder(int threads) {
  video::engine::SpoolReader::Options options;
  options.cacheBytes = 0;
  options.decodeThreads = threads;
  auto opened = video::engine::SpoolReader::Open(path_.toStdString(), options);
  ASSERT_TRUE(opened.reader) << opened.detail;
  const int frames = GetParam().frames;
  std::vector<int> order(frames);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  video::engine::FrameConverter converter;
  cv::Mat bgr;
  for (int k : order) {
    VideoError error = VideoError::None;
    video::engine::AvFramePtr frame = opened.reader->ReadFrame(k, &error);
    ASSERT_TRUE(frame) << "frame " << k << " error " << static_cast<int>(error);
    ASSERT_TRUE(converter.ToBgr(*frame, bgr));
    ASSERT_EQ(test::IndexOfFrame(bgr), k);
  }
  VideoError error = VideoError::None;
  EXPECT_FALSE(opened.reader->ReadFrame(frames, &error));
  EXPECT_EQ(error, VideoError::EndOfSource);

  // Reading forward from the start seeks once, to get there, and never again.
  const std::int64_t seeksBefore = opened.reader->Seeks();
  for (int k = 0; k < frames; ++k) ASSERT_TRUE(opened.reader->ReadFrame(k, &error)) << k;
  EXPECT_LE(opened.reader->Seeks(), seeksBefore + 1);
  // A step back to the frame before the last one read is served from memory.
  const std::int64_t seeksAtEnd = opened.reader->Seeks();
  ASSERT_TRUE(opened.reader->ReadFrame(frames - 2, &error));
  EXPECT_EQ(opened.reader->Seeks(), seeksAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Files, SpoolReading, ::testing::ValuesIn(kFiles),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
