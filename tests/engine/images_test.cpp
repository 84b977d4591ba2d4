// Image buffers, pictures, the video area and picture export.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <opencv2/imgproc.hpp>

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "tests/engine/engine_test_support.h"
#include "video/engine/av_owned.h"
#include "video/engine/frame_convert.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/picture_export.h"
#include "video/engine/video_area.h"

#include <cstring>
#include <functional>

namespace {

using enginetest::MakeEngine;
using video::ImageHandle;
using video::VideoError;

// No source is opened in this test, so both images get the size the engine uses without one, 320 x
// 240.
TEST(Images, HandlesAreNeverReusedAndDeadHandlesAreRefused) {
  auto engine = MakeEngine();
  const ImageHandle colour = engine->CreateImage();
  const ImageHandle grey = engine->CreateGreyImage();
  ASSERT_NE(colour, 0);
  ASSERT_NE(grey, 0);
  EXPECT_EQ(engine->ImageWidth(colour), 320);
  EXPECT_EQ(engine->ImageHeight(grey), 240);
  engine->ReleaseImage(colour);
  // If the number released just above came back here, code still holding the old handle would
  // reach the new image unnoticed.
  const ImageHandle next = engine->CreateImage();
  EXPECT_NE(next, colour);
  EXPECT_NE(next, grey);

  // Three ways for a handle to be dead: zero, which a created image must not get, one released
  // above, and a number that was not handed out in this test.
  for (ImageHandle dead : {ImageHandle{0}, colour, ImageHandle{9999}}) {
    SCOPED_TRACE(dead);
    // Reads the last error at the moment it is called, so it has to follow directly on the call it
    // is meant to judge.
    auto refused = [&] { return engine->LastError() == static_cast<int>(VideoError::BadHandle); };
    EXPECT_EQ(engine->ImageWidth(dead), 0);
    EXPECT_TRUE(refused());
    EXPECT_EQ(engine->ImageHeight(dead), 0);
    EXPECT_EQ(engine->Capture(dead), 0);
    EXPECT_TRUE(refused());
    EXPECT_TRUE(engine->GetPicture(dead).isNull());
    EXPECT_FALSE(engine->SaveImageJPG(dead, 100, "x.jpg"));
    EXPECT_TRUE(refused());
    EXPECT_FALSE(engine->SaveImageBMP(dead, "x.bmp"));
    EXPECT_FALSE(engine->CopyToClipboard(dead));
    EXPECT_FALSE(engine->AviOpenWrite("x.avi", dead, false));
    EXPECT_FALSE(engine->Member90(dead));
    // The results of these three calls are not looked at: the error is read once, after the last.
    // Reaching that line also shows that a dead handle does not bring the engine down.
    engine->Display(dead);
    engine->AviWriteFrame(dead);
    engine->ReleaseImage(dead);
    EXPECT_TRUE(refused());
  }
}

TEST(Images, CaptureSizesImagesToTheFrameAndPicturesAreDetached) {
  QTemporaryDir dir;
  const QString path = dir.filePath("spool.avi");
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(enginetest::Spec(path.toStdString(), test::SyntheticSpec::Codec::Mjpeg, 3,
                                                         96, 64),
                                        test::PaintIndex, &error));
  // The path is the only scripted answer and serves the file question of Init. A further dialog
  // would get an empty string, which stands for "cancelled".
  auto engine = MakeEngine({path});
  const ImageHandle early = engine->CreateImage();  // before any source: 320 x 240
  ASSERT_TRUE(engine->Init());
  // An image made once the source is open has the frame's size from the start, while `early` keeps
  // 320 x 240 until a frame is captured into it.
  const ImageHandle grey = engine->CreateGreyImage();
  EXPECT_EQ(engine->ImageWidth(grey), 96);
  ASSERT_EQ(engine->Capture(early), 1);
  EXPECT_EQ(engine->ImageWidth(early), 96);
  EXPECT_EQ(engine->ImageHeight(early), 64);

  const QImage colourPicture = engine->GetPicture(early);
  EXPECT_EQ(colourPicture.format(), QImage::Format_RGB888);
  // The "0" cells of the index pattern are blue: the picture is RGB, not BGR.
  const QColor zeroCell = colourPicture.pixelColor(12, 8);
  // The bounds are wide because MJPEG is lossy. Swapped channels would still fail both: the strong
  // blue would turn up as red, above 60, and the weak red as blue, below 100.
  EXPECT_GT(zeroCell.blue(), 100);
  EXPECT_LT(zeroCell.red(), 60);
  // The grey image is compared below with the colour image captured just before it, so both have
  // to hold the same frame.
  ASSERT_EQ(engine->Capture(grey), 1);
  const QImage greyPicture = engine->GetPicture(grey);
  EXPECT_EQ(greyPicture.format(), QImage::Format_Grayscale8);
  // Grey is the luma of the colour frame: cvtColor's grey of the colour
  // image, give or take rounding (and clipping of out-of-gamut colours).
  cv::Mat fromColour;
  cv::cvtColor(engine->Images().Get(early)->pixels, fromColour, cv::COLOR_BGR2GRAY);
  cv::Mat difference;
  cv::absdiff(fromColour, engine->Images().Get(grey)->pixels, difference);
  EXPECT_LE(cv::mean(difference)[0], 1.0);
  // OpenCV takes row then column and Qt takes x then y, so (8, 12) and (12, 8) are the same pixel.
  // In a grey picture red equals the grey level.
  EXPECT_NEAR(fromColour.at<std::uint8_t>(8, 12), greyPicture.pixelColor(12, 8).red(), 3);

  // Pictures are unaffected by later changes, also while the engine reuses
  // the buffers of pictures nobody holds.
  for (int value : {0, 90, 255}) {
    engine->Images().Get(early)->pixels.setTo(cv::Scalar(value, value, value));
    // This picture is a temporary and gone after the statement, so the next round may get its
    // buffer again. `colourPicture` is held all the while, so its buffer must stay out of that
    // reuse.
    EXPECT_EQ(engine->GetPicture(early).pixelColor(12, 8), QColor(value, value, value));
  }
  // The last fill was white. A picture still sharing the image's buffer would show 255 in each
  // channel here instead of the cell's blue.
  EXPECT_EQ(colourPicture.pixelColor(12, 8), zeroCell);
}

TEST(Images, DisplayShowsTheImageAndALeftClickRaisesEvent9) {
  auto engine = MakeEngine();
  const ImageHandle image = engine->CreateImage();
  // The pixels are written straight into the stored image, so the display can be tested without a
  // source or a Capture.
  engine->Images().Get(image)->pixels.setTo(cv::Scalar(0, 0, 255));  // red in BGR
  engine->Display(image);
  auto* area = engine->VideoArea();
  area->show();
  EXPECT_EQ(area->size(), QSize(320, 240));
  EXPECT_EQ(area->grab().toImage().pixelColor(160, 120), QColor(255, 0, 0));

  QSignalSpy clicks(engine.get(), &video::VideoControl::Event9);
  QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  ASSERT_EQ(clicks.count(), 1);
  // The first index picks the emission, the second its argument: argument 0 is 1 for this left
  // click and argument 2 is the x of the click, 10.
  EXPECT_EQ(clicks[0][0].value<std::int16_t>(), 1);
  EXPECT_EQ(clicks[0][2].value<std::int32_t>(), 10);
}

// Playing: each colour Capture is shown by Display without its conversion;
// the screen and the picture read afterwards must still be that frame.
TEST(Images, CapturedFramesShowAsTheirPictures) {
  QTemporaryDir dir;
  const QString path = dir.filePath("spool.avi");
  std::string error;
  // The frames are as large as the video area, 320 x 240. Nothing has to be scaled, so screen,
  // grab and picture can be compared pixel for pixel.
  ASSERT_TRUE(test::WriteSyntheticVideo(enginetest::Spec(path.toStdString(), test::SyntheticSpec::Codec::Mjpeg, 3,
                                                         320, 240),
                                        test::PaintIndex, &error));
  auto engine = MakeEngine({path});
  ASSERT_TRUE(engine->Init());
  const ImageHandle image = engine->CreateImage();
  auto* area = engine->VideoArea();
  area->show();
  // The loop reads pixels back from the screen, which works only once the window is really shown
  // there.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(area));
  // Starts as a null image, so the first frame differs from it in any case. The comparison that
  // counts is frame 2 against frame 0, as frame 1 is skipped.
  QImage before;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(engine->Capture(image), 1);
    if (frame == 1) continue;  // read and never shown nor read: the next Capture replaces it
    engine->Display(image);
    // Paints at once. A mere update would wait for the event loop, which does not run here, and
    // the screen could still show the frame before.
    area->repaint();
    // The window's own pixels (where the area writes the frame itself) and a
    // grab (which paints through the picture).
    const QImage screen = area->screen()->grabWindow(area->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage grabbed = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = engine->GetPicture(image).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(screen.copy(area->rect()), picture);
    EXPECT_EQ(grabbed, picture);
    EXPECT_EQ(static_cast<video::engine::VideoArea*>(area)->Picture(), picture) << "the area's picture on demand";
    // Guards against a Capture that keeps delivering the same frame: the three equalities above
    // would hold for that as well.
    EXPECT_NE(picture, before);
    before = picture;
  }
}

// A grey picture shares its image's buffer until the image is written next;
// whatever writes it, the picture stays as it was handed out, and the image
// gets what the write made of its old content.
TEST(Images, GreyPicturesStayAsTheyWereWhateverWritesTheImageNext) {
  QTemporaryDir dir;
  const QString path = dir.filePath("spool.avi");
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(enginetest::Spec(path.toStdString(), test::SyntheticSpec::Codec::Mjpeg, 4,
                                                         96, 64),
                                        test::PaintIndex, &error));
  auto engine = MakeEngine({path});
  // The tools work on the engine's own images, so a handle from the engine names the same image
  // here, and what a tool writes is seen through the engine.
  video::engine::OpenCvImageTools tools(engine->Images());
  ASSERT_TRUE(engine->Init());
  const ImageHandle colour = engine->CreateImage();
  const ImageHandle grey = engine->CreateGreyImage();
  const ImageHandle other = engine->CreateGreyImage();
  // The clone is needed: a plain cv::Mat copy shares its buffer, and a "before" taken that way
  // would change along with the write under test.
  auto pixels = [&](ImageHandle image) { return engine->Images().Get(image)->pixels.clone(); };
  // The comparison yields a mask that is 255 where the pixels differ. countNonZero takes one
  // channel only, so this helper is for grey images.
  auto same = [](const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; };

  struct Case {
    const char* name;
    std::function<void()> write;
    // Empty where the result is not worked out here, as for a new frame or drawn text. Such a case
    // checks only that the image changed and the picture did not.
    std::function<cv::Mat(const cv::Mat&)> expected;  // the image after the write, from before
  };
  // The cases run in this order on the same grey image, each starting from what the one before
  // left in it. The band 0 to 255 takes in every byte value, so that filter must give an exact
  // copy of `other`.
  const Case cases[] = {
      {"the next frame read into it",
       [&] {
         engine->Capture(colour);
         engine->Capture(grey);
       },
       nullptr},
      {"a tool writing it over, in place", [&] { tools.ApplyThreshold(grey, 100, grey); },
       [](const cv::Mat& before) {
         cv::Mat out;
         // Values above the threshold become 255 and the rest 0: 101 turns white, while 100 itself
         // turns black.
         cv::threshold(before, out, 100, 255, cv::THRESH_BINARY);
         return out;
       }},
      {"a tool writing another image into it", [&] { tools.BandFilter(other, 0, 255, grey); },
       [&](const cv::Mat&) { return pixels(other); }},
      {"a stamp drawn on it", [&] { tools.DrawText(grey, "Frame: 1", 2, 2); }, nullptr},
  };
  ASSERT_EQ(engine->Capture(colour), 1);
  ASSERT_EQ(engine->Capture(grey), 1);
  ASSERT_EQ(engine->Capture(colour), 1);
  ASSERT_EQ(engine->Capture(other), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat before = pixels(grey);
    const QImage picture = engine->GetPicture(grey);
    // A deep copy, made before the write. `picture` may share the image's buffer, so without a
    // separate copy there would be nothing to hold it against.
    const QImage copy = picture.copy();
    c.write();
    EXPECT_EQ(picture, copy) << "the picture changed with its image";
    const cv::Mat after = pixels(grey);
    EXPECT_FALSE(same(after, before)) << "the write changed nothing; the case shows nothing";
    if (c.expected) {
      EXPECT_TRUE(same(after, c.expected(before)));
    }
  }
}

// The video area's picture comes ready for the screen: the same pixels as
// the plain picture converted, and a picture handed out is never written
// again while someone holds it.
TEST(Images, ScreenPicturesShowThePlainPicturesPixels) {
  struct Case {
    int type;
    cv::Size size;
    // 640 x 480 and 646 x 482 are exactly twice their boxes. 641 x 480 misses that by one column,
    // and 160 x 100 is smaller than its box already.
    QSize box = QSize(320, 240);
  };
  // Colour at exactly twice the box has a shrink of its own, also for a box
  // whose width leaves a few pixels over after the wide steps.
  for (const Case& c : {Case{CV_8UC3, {320, 240}}, Case{CV_8UC3, {640, 480}}, Case{CV_8UC3, {160, 100}},
                        Case{CV_8UC3, {646, 482}, {323, 241}}, Case{CV_8UC3, {10, 4}, {5, 2}},
                        Case{CV_8UC3, {641, 480}}, Case{CV_8UC1, {320, 240}}, Case{CV_8UC1, {1000, 200}}}) {
    const QSize box = c.box;
    SCOPED_TRACE(testing::Message() << c.size << " channels " << CV_MAT_CN(c.type) << " box " << box.width());
    video::engine::StoredImage image{c.type == CV_8UC1 ? video::engine::ImageKind::Grey
                                                       : video::engine::ImageKind::Colour,
                                     cv::Mat(c.size, c.type), {}, {}, {}};
    // The upper bound is exclusive, so 256 is what lets the value 255 occur.
    cv::randu(image.pixels, cv::Scalar::all(0), cv::Scalar::all(256));
    // The pictures kept for reuse between calls. `first` stays held during the calls below, so its
    // buffer is not free to be taken again.
    std::array<QImage, 2> pool;
    const QImage first = video::engine::ToScreenPictureAtMost(image, box, pool);
    const QImage expected = video::engine::ToPictureAtMost(image, box).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(first.format(), QImage::Format_RGB32);
    EXPECT_EQ(first, expected);
    image.pixels.setTo(cv::Scalar::all(7));
    // With two places in the pool, three more calls taken in turn come round to both. The image is
    // now plain 7, so a write into the held picture would show.
    for (int again = 0; again < 3; ++again) video::engine::ToScreenPictureAtMost(image, box, pool);
    EXPECT_EQ(first, expected) << "a held picture was written over";
  }
}

// A captured colour frame is converted only when its pixels are read; the
// video area converts it itself, straight into the screen's format. What it
// shows and what a reader gets must be the pixels of the plain conversion.
TEST(Images, DeferredFramesShowAndReadAsTheirPlainConversion) {
  struct Case {
    const char* name;
    AVPixelFormat format;
    AVColorRange range;
    QSize size;
    QSize box = {320, 240};
  };
  // The halved cases differ in the width of their box: 320 is 20 x 16 and 176 is 11 x 16, but 164
  // is 10 x 16 + 4, which leaves pixels over. The yuvj formats carry full range in the format
  // itself, so their range can stay unspecified.
  const Case cases[] = {
      {"mjpeg's yuvj420p", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, {320, 240}},
      {"limited 420, odd size", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, {33, 17}},
      {"yuvj422p", AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_UNSPECIFIED, {320, 240}},
      {"444 full", AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, {100, 60}},
      {"nv12", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, {64, 48}},
      {"grey", AV_PIX_FMT_GRAY8, AVCOL_RANGE_UNSPECIFIED, {40, 30}},
      {"halved yuvj420p", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, {640, 480}},
      {"halved yuvj422p, CIF", AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_UNSPECIFIED, {352, 288}, {176, 144}},
      {"twice the box but not 16 wide: settled first", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, {328, 240},
       {164, 120}},
      {"halved limited nv12", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, {640, 480}},
      {"shrunk, not by half: settled first", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, {1000, 700}},
  };
  // The fixed seed gives the same noise on every run, so a failure can be repeated. It is shared
  // by the cases, which therefore go on with the sequence rather than starting it again.
  cv::RNG rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video::engine::AvFramePtr frame(av_frame_alloc());
    frame->format = c.format;
    frame->width = c.size.width();
    frame->height = c.size.height();
    frame->color_range = c.range;
    // The buffers are laid out from format, width and height, so those must be set before this
    // call. The 0 leaves the alignment to the library.
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(c.format);
    // The number of planes depends on the format: grey has one, nv12 two and the planar YUV
    // formats three. The first null pointer ends the loop.
    for (int plane = 0; plane < 4 && frame->data[plane] != nullptr; ++plane) {
      // Chroma rows are rounded up: 17 luma rows halved make 9, where a plain shift would give 8
      // and leave the last row unfilled.
      const int rows = plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, layout->log2_chroma_h);
      // Wraps the plane's memory without copying, so the fill lands in the frame itself. The width
      // is the line size, so the padding at the end of a row is filled too.
      cv::Mat bytes(rows, frame->linesize[plane], CV_8UC1, frame->data[plane]);
      rng.fill(bytes, cv::RNG::UNIFORM, 0, 256);
    }
    cv::Mat plain;
    // The reference: the frame converted in one go, then taken through the same screen picture
    // function as an image with nothing deferred.
    ASSERT_TRUE(video::engine::FrameToBgr(*frame, plain));
    const video::engine::StoredImage converted{video::engine::ImageKind::Colour, plain, {}, {}, {}};
    std::array<QImage, 2> plainPool;
    const QImage expected = video::engine::ToScreenPictureAtMost(converted, c.box, plainPool);

    // The image below keeps a pointer to this converter, so it is declared first and outlives the
    // image. It is prepared for the frame before anything is drawn through it.
    video::engine::FrameConverter converter;
    ASSERT_TRUE(converter.PrepareBgr(*frame));
    // The pixels are allocated but not filled. What is shown and read below can match the
    // reference only by coming from the deferred frame.
    video::engine::StoredImage image{video::engine::ImageKind::Colour, cv::Mat(frame->height, frame->width, CV_8UC3),
                                     {}, {}, {}};
    // The clone is a new reference to the same buffers, not a copy of the pixels. The image owns
    // that reference and `frame` keeps its own.
    image.deferred = {video::engine::AvFramePtr(av_frame_clone(frame.get())), &converter};
    std::array<QImage, 2> pool;
    const QImage shown = video::engine::ToScreenPictureAtMost(image, c.box, pool);
    EXPECT_EQ(shown.format(), QImage::Format_RGB32);
    EXPECT_EQ(shown, expected);
    // Comes after the picture on purpose: once settled, the image has ordinary pixels and the
    // direct conversion would no longer be tested. Settling fills them and lets go of the frame.
    video::engine::Settle(image);
    EXPECT_FALSE(image.deferred.frame);
    // This norm is the largest difference in any channel of any pixel, so 0 means that the images
    // are identical.
    EXPECT_EQ(cv::norm(image.pixels, plain, cv::NORM_INF), 0.0);
  }
}

// One converter serves frame after frame: each conversion follows its own
// frame's range, whichever frames came before it, as a fresh converter does.
TEST(Images, AReusedConverterFollowsEachFramesRange) {
  video::engine::AvFramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV444P;
  frame->width = 100;
  frame->height = 60;
  ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  cv::RNG rng(3);
  for (int plane = 0; plane < 3; ++plane) {
    cv::Mat bytes(frame->height, frame->linesize[plane], CV_8UC1, frame->data[plane]);
    rng.fill(bytes, cv::RNG::UNIFORM, 0, 256);
  }
  video::engine::FrameConverter converter;
  // The order covers a change from limited to full, full twice running, and a change back to
  // limited and again to full.
  for (const AVColorRange range :
       {AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG, AVCOL_RANGE_JPEG, AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG}) {
    SCOPED_TRACE(range == AVCOL_RANGE_JPEG ? "full" : "limited");
    // Only the label changes, the bytes stay. A converter still set for the frame before would be
    // caught: luma 16 is black in limited range but a dark grey of 16 in full range.
    frame->color_range = range;
    cv::Mat reused;
    cv::Mat fresh;
    ASSERT_TRUE(converter.ToBgr(*frame, reused));
    ASSERT_TRUE(video::engine::FrameToBgr(*frame, fresh));
    EXPECT_EQ(cv::norm(reused, fresh, cv::NORM_INF), 0.0);
  }
}

TEST(Images, PicturesAreSavedAsAskedAndACancelledDialogIsAFailure) {
  QTemporaryDir dir;
  // One answer for two questions: the first save without a name gets this path, the second finds
  // the list empty and counts as cancelled.
  auto engine = MakeEngine({dir.filePath("asked.jpg")});
  const ImageHandle colour = engine->CreateImage();
  const ImageHandle grey = engine->CreateGreyImage();
  // The order is blue, green, red, so the saved JPEG must read back with red near 160 and blue
  // near 40.
  engine->Images().Get(colour)->pixels.setTo(cv::Scalar(40, 80, 160));

  EXPECT_TRUE(engine->SaveImageJPG(colour, 100, dir.filePath("named.jpg")));
  EXPECT_TRUE(engine->SaveImageBMP(grey, dir.filePath("named.bmp")));
  EXPECT_TRUE(engine->SaveImageJPG(colour, 100, QString()));  // asks: "asked.jpg"
  EXPECT_FALSE(engine->SaveImageBMP(colour, QString()));      // asks: cancelled
  EXPECT_EQ(engine->LastError(), static_cast<int>(VideoError::NoFileName));
  // The folder does not exist in the fresh temporary directory, so a name is given but the file
  // cannot be created. That has to be told apart from having no name.
  EXPECT_FALSE(engine->SaveImageJPG(colour, 100, dir.filePath("missing/folder.jpg")));
  EXPECT_EQ(engine->LastError(), static_cast<int>(VideoError::CannotWrite));

  const QImage jpeg(dir.filePath("named.jpg"));
  EXPECT_EQ(jpeg.size(), QSize(320, 240));
  EXPECT_NEAR(jpeg.pixelColor(5, 5).red(), 160, 3);
  EXPECT_NEAR(jpeg.pixelColor(5, 5).blue(), 40, 3);
  EXPECT_EQ(QImageReader(dir.filePath("named.bmp")).format(), "bmp");
  EXPECT_FALSE(QImage(dir.filePath("asked.jpg")).isNull());

  EXPECT_TRUE(engine->CopyToClipboard(colour));
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(320, 240));
}

}  // namespace

namespace {

// Grey from the Y plane must agree with the colour path on both luma
// ranges: limited-range video (most H.264) is stretched, full range is not.
TEST(FrameConvert, GreyAndColourAgreeOnBothLumaRanges) {
  struct Case {
    const char* name;
    AVPixelFormat format;
    AVColorRange range;
    int luma;
    int expectedGrey;
  };
  // Limited range maps 16 to 235 onto 0 to 255: 126 gives (126 - 16) x 255 / 219, about 128. An
  // unspecified range counts as limited for yuv420p but as full for yuvj420p, where 200 stays 200;
  // stretched it would be 214.
  const Case cases[] = {
      {"limited black", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 16, 0},
      {"limited white", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 235, 255},
      {"limited mid", AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, 126, 128},
      {"full via range", AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 16, 16},
      {"full via yuvj", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, 200, 200},
      {"nv12 limited", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 235, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video::engine::AvFramePtr frame(av_frame_alloc());
    frame->format = c.format;
    frame->width = 34;
    frame->height = 18;
    frame->color_range = c.range;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    // Filled row by row, as the line size may be larger than the width.
    for (int y = 0; y < frame->height; ++y) std::memset(frame->data[0] + y * frame->linesize[0], c.luma, frame->width);
    const int chromaRows = frame->height / 2;
    // Chroma 128 is neutral, so the colour picture is grey as well and can be compared. In nv12
    // the two chroma values alternate in one plane: 17 pairs make 34 bytes, the full width.
    if (c.format == AV_PIX_FMT_NV12) {
      for (int y = 0; y < chromaRows; ++y) std::memset(frame->data[1] + y * frame->linesize[1], 128, frame->width);
    } else {
      // Here each chroma value has a plane of its own, with half the width: 17 bytes a row.
      for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < chromaRows; ++y)
          std::memset(frame->data[plane] + y * frame->linesize[plane], 128, frame->width / 2);
    }
    cv::Mat grey, bgr, greyOfBgr;
    ASSERT_TRUE(video::engine::FrameToGrey(*frame, grey));
    ASSERT_TRUE(video::engine::FrameToBgr(*frame, bgr));
    cv::cvtColor(bgr, greyOfBgr, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(grey.size(), cv::Size(34, 18));
    EXPECT_NEAR(grey.at<std::uint8_t>(9, 17), c.expectedGrey, 1);
    // The way through colour rounds twice, into BGR and back to grey, so it is allowed 2 levels
    // where the direct way gets 1.
    EXPECT_NEAR(greyOfBgr.at<std::uint8_t>(9, 17), c.expectedGrey, 2);
  }
}

}  // namespace
