// AVI writing through the engine: files that libavformat reads back with the
// frames written and the rate set; writers always finalised; the colour
// (splice) and grey (view) writers each receive only their own frames.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/engine/engine_test_support.h"

namespace {

using enginetest::MakeEngine;
using video::ImageHandle;
using video::VideoError;
using video::engine::VideoEngine;

// Paints the index pattern of `index` into the image, whatever its kind.
void Paint(VideoEngine& engine, ImageHandle image, int index) {
  cv::Mat& pixels = engine.Images().Get(image)->pixels;
  cv::Mat bgr = cv::Mat::zeros(pixels.rows, pixels.cols, CV_8UC3);
  test::PaintIndex(index, bgr);
  if (pixels.channels() == 1) {
    cv::cvtColor(bgr, pixels, cv::COLOR_BGR2GRAY);
  } else {
    bgr.copyTo(pixels);
  }
}

// The indexes read back from a written file (read as grey, which works for
// files written from either kind).
std::vector<int> IndexesIn(const QString& path) {
  std::vector<int> indexes;
  for (const cv::Mat& frame : test::DecodeAllFrames(path.toStdString())) {
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    indexes.push_back(test::IndexOfFrame(grey));
  }
  return indexes;
}

class AviWriting : public ::testing::Test {
 protected:
  QString Path(const char* name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
  std::unique_ptr<VideoEngine> engine_ = MakeEngine();
};

TEST_F(AviWriting, WritesEveryFrameAtTheRateSet) {
  struct Case {
    const char* name;
    bool grey;
    int rate;  // 0: never set
  };
  const Case cases[] = {{"colour at 25 by default", false, 0}, {"colour at 10", false, 10}, {"grey at 30", true, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = MakeEngine();
    if (c.rate > 0) engine->AviFrameRate(c.rate);
    const ImageHandle image = c.grey ? engine->CreateGreyImage() : engine->CreateImage();
    const QString path = Path("written.avi");
    ASSERT_TRUE(engine->AviOpenWrite(path, image, false));
    for (int i = 0; i < 5; ++i) {  // every frame twice, as the editor writes
      Paint(*engine, image, i);
      engine->AviWriteFrame(image);
      engine->AviWriteFrame(image);
    }
    // A view recording (grey) is finished by Stop, a splice by its close.
    if (c.grey)
      engine->Stop();
    else
      engine->AviCloseWrite();
    const test::VideoProbe probe = test::ProbeVideo(path.toStdString());
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.codecName, "mjpeg");
    EXPECT_EQ(probe.frameCount, 10);
    EXPECT_NEAR(probe.fps, c.rate > 0 ? c.rate : 25, 1e-6);
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 240);
    EXPECT_EQ(IndexesIn(path), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
  }
}

TEST_F(AviWriting, WriterIsFinalisedWhenTheControlIsDestroyed) {
  const ImageHandle image = engine_->CreateImage();
  ASSERT_TRUE(engine_->AviOpenWrite(Path("open.avi"), image, false));
  for (int i = 0; i < 3; ++i) {
    Paint(*engine_, image, i);
    engine_->AviWriteFrame(image);
  }
  engine_.reset();
  EXPECT_EQ(IndexesIn(Path("open.avi")), (std::vector<int>{0, 1, 2}));
}

TEST_F(AviWriting, WriteAndCloseWithNoWriterOpenDoNothing) {
  const ImageHandle image = engine_->CreateImage();
  engine_->AviWriteFrame(image);
  EXPECT_EQ(engine_->LastError(), 0);
  engine_->AviCloseWrite();
  EXPECT_EQ(engine_->LastError(), static_cast<int>(VideoError::NoWriter));
  EXPECT_TRUE(QDir(dir_.path()).isEmpty());
}

// The editor's view recording (grey) runs for the whole playback while
// splices (colour) open and close inside it.
TEST_F(AviWriting, SpliceAndViewRecordingEachGetOnlyTheirOwnFrames) {
  const ImageHandle colour = engine_->CreateImage();
  const ImageHandle view = engine_->CreateGreyImage();
  auto frame = [&](int index, bool splicing) {
    if (splicing) {
      Paint(*engine_, colour, 100 + index);
      engine_->AviWriteFrame(colour);
      EXPECT_TRUE(engine_->Member90(colour));
      engine_->AviWriteFrame(colour);
    }
    Paint(*engine_, view, 200 + index);
    engine_->AviWriteFrame(view);
    engine_->AviWriteFrame(view);
  };
  ASSERT_TRUE(engine_->AviOpenWrite(Path("view.avi"), view, false));
  frame(0, false);
  // A splice closed by its own AviCloseWrite.
  EXPECT_TRUE(engine_->Member28());
  engine_->AviFrameRate(25);
  ASSERT_TRUE(engine_->AviOpenWrite(Path("splice1.avi"), colour, false));
  frame(1, true);
  frame(2, true);
  engine_->AviCloseWrite();
  frame(3, false);
  // A splice never closed is finished by Member28 before the next one opens.
  EXPECT_TRUE(engine_->Member28());
  ASSERT_TRUE(engine_->AviOpenWrite(Path("splice2.avi"), colour, false));
  frame(4, true);
  EXPECT_TRUE(engine_->Member28());
  ASSERT_TRUE(engine_->AviOpenWrite(Path("splice3.avi"), colour, false));
  frame(5, true);
  // Stop with a splice running: AviCloseWrite closes the splice, Stop the view.
  engine_->AviCloseWrite();
  engine_->Stop();
  frame(6, false);  // after Stop: no file open for either kind
  // Stop alone, with a splice running, finishes the splice's file too, and
  // the splice's own close, coming after the next view recording opened,
  // leaves that recording open.
  EXPECT_TRUE(engine_->Member28());
  ASSERT_TRUE(engine_->AviOpenWrite(Path("splice4.avi"), colour, false));
  frame(7, true);
  engine_->Stop();
  ASSERT_TRUE(engine_->AviOpenWrite(Path("view2.avi"), view, false));
  frame(8, true);
  engine_->AviCloseWrite();
  frame(9, false);
  engine_->Stop();

  EXPECT_EQ(IndexesIn(Path("splice1.avi")), (std::vector<int>{101, 101, 102, 102}));
  EXPECT_EQ(IndexesIn(Path("splice2.avi")), (std::vector<int>{104, 104}));
  EXPECT_EQ(IndexesIn(Path("splice3.avi")), (std::vector<int>{105, 105}));
  EXPECT_EQ(IndexesIn(Path("splice4.avi")), (std::vector<int>{107, 107}));
  EXPECT_EQ(IndexesIn(Path("view.avi")),
            (std::vector<int>{200, 200, 201, 201, 202, 202, 203, 203, 204, 204, 205, 205}));
  EXPECT_EQ(IndexesIn(Path("view2.avi")), (std::vector<int>{208, 208, 209, 209}));
}

TEST_F(AviWriting, ReopeningAPathReplacesTheFileAndOtherSizesAreScaled) {
  const ImageHandle small = engine_->CreateImage();
  const ImageHandle large = engine_->Images().Create(video::engine::ImageKind::Colour, 640, 480);
  ASSERT_TRUE(engine_->AviOpenWrite(Path("again.avi"), small, false));
  for (int i = 0; i < 3; ++i) {
    Paint(*engine_, small, i);
    engine_->AviWriteFrame(small);
  }
  ASSERT_TRUE(engine_->AviOpenWrite(Path("again.avi"), small, false));
  Paint(*engine_, large, 7);
  engine_->AviWriteFrame(large);
  engine_->AviCloseWrite();
  const test::VideoProbe probe = test::ProbeVideo(Path("again.avi").toStdString());
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(IndexesIn(Path("again.avi")), (std::vector<int>{7}));
}

TEST_F(AviWriting, FailuresAreReportedAndNeverCrash) {
  const ImageHandle image = engine_->CreateImage();
  struct Case {
    const char* name;
    QString path;
    VideoError error;
  };
  const Case cases[] = {
      {"folder missing", Path("no/such/folder/x.avi"), VideoError::CannotWrite},
      {"a folder", dir_.path(), VideoError::CannotWrite},
      {"empty name", QString(), VideoError::NoFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(engine_->AviOpenWrite(c.path, image, false));
    EXPECT_EQ(engine_->LastError(), static_cast<int>(c.error));
    engine_->AviWriteFrame(image);  // nothing open: nothing happens
  }
  EXPECT_FALSE(engine_->AviOpenWrite(Path("x.avi"), 0, false));
  EXPECT_EQ(engine_->LastError(), static_cast<int>(VideoError::BadHandle));

  // A device that is always full: the open or the first frames say so.
  if (QFile::exists("/dev/full")) {
    if (engine_->AviOpenWrite("/dev/full", image, false)) {
      for (int i = 0; i < 50; ++i) engine_->AviWriteFrame(image);
      engine_->AviCloseWrite();
    }
    EXPECT_EQ(engine_->LastError(), static_cast<int>(VideoError::DiskFull));
  }
}

TEST_F(AviWriting, RefusesToWriteOverTheOpenSpool) {
  const QString spool = Path("spool.avi");
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(enginetest::Spec(spool.toStdString(), test::SyntheticSpec::Codec::Mjpeg, 5),
                                        test::PaintIndex, &error));
  auto engine = MakeEngine({spool});
  ASSERT_TRUE(engine->Init());
  const ImageHandle image = engine->CreateImage();
  EXPECT_FALSE(engine->AviOpenWrite(spool, image, false));
  EXPECT_EQ(engine->LastError(), static_cast<int>(VideoError::CannotWrite));
  EXPECT_EQ(test::ProbeVideo(spool.toStdString()).frameCount, 5);
}

}  // namespace
