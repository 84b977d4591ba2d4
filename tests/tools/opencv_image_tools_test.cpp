/*
 * Runs the image tools on small pictures whose results can be worked out independently, by a
 * reference loop, by hand or by a second route through the same code. Tests of the tools build a
 * Tools fixture of their own, because the tools carry state between calls, such as the previous
 * motion frame. Pictures enter the store through Grey or Blank, a tool works on their handles, and
 * the outcome is read back through Pixels. The last test works below the handles: it calls
 * PaintText directly on matrices, with and without a glyph cache, and then looks into the cache.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QFont>
#include <QFontInfo>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "video/engine/image_store.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/text_painter.h"

using video::ImageHandle;
using video::engine::ImageKind;
using video::engine::ImageStore;
using video::engine::OpenCvImageTools;

namespace {

// The value SumRect is expected to stop at, 2^31 - 1, once the true total no longer fits its
// range.
constexpr std::int32_t kLargestSum = std::numeric_limits<std::int32_t>::max();

// Members are built in declaration order, so store has to stand before tools, which is constructed
// from it. Handles belong to this one store and mean nothing to another Tools.
struct Tools {
  ImageStore store;
  OpenCvImageTools tools{store};

  // Content must be an 8-bit single-channel matrix: copyTo writes into the existing buffer only
  // when size and type already agree, and allocates a new one otherwise. The stored image is a
  // separate copy, so a test can go on using content as the untouched original.
  ImageHandle Grey(const cv::Mat& content) {
    ImageHandle handle = store.Create(ImageKind::Grey, content.cols, content.rows);
    content.copyTo(Pixels(handle));
    return handle;
  }
  ImageHandle Blank(ImageKind kind, int width, int height) { return store.Create(kind, width, height); }
  // The handle must be live, since the result of Get is used straight away. The reference lets
  // tests change the pixels of an image between two calls on the same handle.
  cv::Mat& Pixels(ImageHandle handle) { return store.Get(handle)->pixels; }
};

// Size and type come first because comparing matrices of different shape is an error in OpenCV,
// and && stops before it. The comparison a != b yields 255 at each differing pixel. countNonZero
// accepts one channel only, so this serves grey images.
bool Equal(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// The textbook operator, written out with no shortcuts: both 3 x 3 kernels,
// coordinates clamped at the edges, magnitude |Gx| + |Gy| saturated.
cv::Mat ReferenceSobel(const cv::Mat& grey) {
  // Indexed by row, then column: kx weighs the right column against the left one, ky the row below
  // against the row above. The weights of each kernel add up to 0, so a flat area gives 0.
  static const int kx[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
  static const int ky[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
  cv::Mat out(grey.size(), CV_8UC1);
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) {
      // Each sum can reach 4 * 255 = 1020 in either direction, so it needs a signed type wider
      // than a byte.
      int gx = 0, gy = 0;
      for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
          const int v =
              grey.at<std::uint8_t>(std::clamp(y + j, 0, grey.rows - 1), std::clamp(x + i, 0, grey.cols - 1));
          gx += kx[j + 1][i + 1] * v;
          gy += ky[j + 1][i + 1] * v;
        }
      }
      // The limit must come before the cast. A step of 200 gives 4 * 200 = 800, which saturates to
      // 255; cast alone would keep the low byte, 32.
      out.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(std::min(std::abs(gx) + std::abs(gy), 255));
    }
  }
  return out;
}

// Calls level row by row, left to right, and Random relies on that fixed order. Results are cut to
// a byte, so level should stay within 0 to 255. It takes x first, while at() takes the row first.
cv::Mat Filled(int width, int height, const std::function<int(int x, int y)>& level) {
  cv::Mat m(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(level(x, y));
  return m;
}

// The C++ standard fixes the sequence of mt19937, so a seed and a size give the same picture with
// any standard library. A distribution class would not promise that, hence the plain remainder.
cv::Mat Random(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  return Filled(width, height, [&](int, int) { return static_cast<int>(rng() % 256); });
}

// Every grey level once per row: 0..255 across, a few rows down.
cv::Mat Ramp() {
  // Level v sits in column v of each row, so the threshold and band tests can look up the answer
  // for a level by its column.
  return Filled(256, 3, [](int x, int) { return x; });
}

}  // namespace

TEST(SobelFilter, MatchesTheTextbookOperator) {
  struct Case {
    const char* name;
    cv::Mat image;
  };
  // The steps lie on both sides of saturation: 50 gives 4 * 50 = 200 and 200 gives 255. The thin
  // pictures make the clamped coordinates matter: in a 1 x 1 image all nine reads hit the same
  // pixel, so the result is 0.
  const Case cases[] = {
      {"vertical step 0 -> 50", Filled(9, 7, [](int x, int) { return x < 4 ? 0 : 50; })},
      {"vertical step 0 -> 200 (saturates)", Filled(9, 7, [](int x, int) { return x < 4 ? 0 : 200; })},
      {"horizontal step", Filled(8, 8, [](int, int y) { return y < 5 ? 30 : 10; })},
      {"diagonal step", Filled(10, 10, [](int x, int y) { return x > y ? 40 : 0; })},
      {"single bright pixel", Filled(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 255 : 0; })},
      {"flat", Filled(6, 4, [](int, int) { return 77; })},
      {"random, odd size", Random(37, 23, 7)},
      {"1 x 1", Filled(1, 1, [](int, int) { return 9; })},
      {"one row", Random(17, 1, 3)},
      {"one column", Random(1, 13, 4)},
      {"random, large enough to be shared among threads", Random(701, 331, 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tools t;
    const ImageHandle src = t.Grey(c.image);
    // The destination has to match the source in size and kind, or the filter refuses.
    const ImageHandle dst = t.Blank(ImageKind::Grey, c.image.cols, c.image.rows);
    ASSERT_TRUE(t.tools.SobelFilter(src, dst));
    EXPECT_TRUE(Equal(t.Pixels(dst), ReferenceSobel(c.image)));
    // This has to be checked before the in-place call below overwrites the source.
    EXPECT_TRUE(Equal(t.Pixels(src), c.image)) << "the source must stay as it was";

    // Writing over its own input gives the same picture.
    ASSERT_TRUE(t.tools.SobelFilter(src, src));
    EXPECT_TRUE(Equal(t.Pixels(src), ReferenceSobel(c.image)));
  }
}

// A large picture is worked on in bands of rows; every pixel comes out as
// it does when its rows are worked on alone.
TEST(ImageTools, LargePicturesGiveThePixelsOfTheirRowsAlone) {
  using Op = std::function<void(OpenCvImageTools&, ImageHandle first, ImageHandle second, ImageHandle out)>;
  struct Case {
    const char* name;
    // All four operations share this signature. Threshold and band ignore the second picture,
    // motion takes it as the next frame, and topology takes it as the edge strengths.
    Op op;
  };
  // SobelFilter is left out because it reads the rows above and below. A strip would clamp at its
  // own edges there and rightly differ from the whole picture.
  const Case cases[] = {
      {"motion", [](OpenCvImageTools& t, ImageHandle a, ImageHandle b, ImageHandle out) {
         // The first call only leaves a behind as the previous frame; the second overwrites out
         // with the difference between a and b.
         t.MotionImage(a, out);
         t.MotionImage(b, out);
       }},
      {"threshold", [](OpenCvImageTools& t, ImageHandle a, ImageHandle, ImageHandle out) {
         t.ApplyThreshold(a, 100, out);
       }},
      {"band", [](OpenCvImageTools& t, ImageHandle a, ImageHandle, ImageHandle out) {
         t.BandFilter(a, 40, 180, out);
       }},
      {"topology", [](OpenCvImageTools& t, ImageHandle a, ImageHandle b, ImageHandle out) {
         t.TopologyImage(a, b, out);
       }},
  };
  // 331 is 47 * 7 + 2, so the last strip has two rows instead of seven and the end of the picture
  // is covered too.
  const int width = 701, height = 331, stripRows = 7;
  const cv::Mat first = Random(width, height, 21);
  const cv::Mat second = Random(width, height, 22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tools whole;
    const ImageHandle out = whole.Blank(ImageKind::Grey, width, height);
    c.op(whole.tools, whole.Grey(first), whole.Grey(second), out);
    for (int top = 0; top < height; top += stripRows) {
      // The end of a cv::Range is exclusive. The last strip starts at 329 and ends at min(336,
      // 331) = 331.
      const cv::Range rows(top, std::min(top + stripRows, height));
      // Strips mostly have the same size, so a shared Tools would compare the first frame of one
      // strip with the last frame of the strip before. A new one starts with no previous frame, as
      // whole did.
      Tools strip;
      const ImageHandle stripOut = strip.Blank(ImageKind::Grey, width, rows.size());
      c.op(strip.tools, strip.Grey(first.rowRange(rows).clone()), strip.Grey(second.rowRange(rows).clone()), stripOut);
      ASSERT_TRUE(Equal(whole.Pixels(out).rowRange(rows), strip.Pixels(stripOut))) << "rows from " << top;
    }
  }
}

TEST(SobelFilter, StepEdgeHasTheExpectedStrength) {
  // An anchor that does not depend on the reference: a step of 50 gives
  // |Gx| = 4 * 50 on the two columns beside it and 0 elsewhere.
  Tools t;
  const ImageHandle src = t.Grey(Filled(8, 5, [](int x, int) { return x < 4 ? 0 : 50; }));
  const ImageHandle dst = t.Blank(ImageKind::Grey, 8, 5);
  ASSERT_TRUE(t.tools.SobelFilter(src, dst));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Column 3 has 0 on its left and 50 on its right, so Gx = (1 + 2 + 1) * 50 = 200. Column 2
      // sees 0 on both sides and column 5 sees 50 on both, so they cancel. The rows are alike,
      // which makes Gy 0.
      EXPECT_EQ(t.Pixels(dst).at<std::uint8_t>(y, x), (x == 3 || x == 4) ? 200 : 0) << x << "," << y;
    }
  }
}

// The calls build on each other: each one compares with the frame the call before it received, so
// their order is part of the test.
TEST(MotionImage, DifferenceWithTheFrameGivenTheTimeBefore) {
  Tools t;
  const cv::Mat first = Random(31, 17, 1);
  const cv::Mat second = Random(31, 17, 2);
  const ImageHandle src = t.Grey(first);
  const ImageHandle dst = t.Blank(ImageKind::Grey, 31, 17);
  // With 99 in every pixel beforehand, the zeros expected next must have been written by the tool.
  t.Pixels(dst).setTo(99);

  ASSERT_TRUE(t.tools.MotionImage(src, dst));
  EXPECT_EQ(cv::countNonZero(t.Pixels(dst)), 0) << "the first frame has nothing to compare with";

  ASSERT_TRUE(t.tools.MotionImage(src, dst));
  EXPECT_EQ(cv::countNonZero(t.Pixels(dst)), 0) << "an unchanged frame shows no motion";

  // New content goes in under the same handle. A tool that remembered only the handle, or a matrix
  // sharing its buffer, would compare second with itself and show no motion.
  second.copyTo(t.Pixels(src));
  ASSERT_TRUE(t.tools.MotionImage(src, dst));
  cv::Mat expected;
  // The absolute difference does not wrap: levels 10 and 250 give 240 in either order.
  cv::absdiff(first, second, expected);
  EXPECT_TRUE(Equal(t.Pixels(dst), expected));

  // Back to the first frame: the difference is symmetric.
  first.copyTo(t.Pixels(src));
  ASSERT_TRUE(t.tools.MotionImage(src, dst));
  EXPECT_TRUE(Equal(t.Pixels(dst), expected));
}

TEST(MotionImage, NewSizeStartsOverAndInPlaceKeepsTheTrueFrame) {
  Tools t;
  const ImageHandle small = t.Grey(Random(8, 6, 1));
  const ImageHandle smallOut = t.Blank(ImageKind::Grey, 8, 6);
  const ImageHandle large = t.Grey(Random(10, 6, 2));
  const ImageHandle largeOut = t.Blank(ImageKind::Grey, 10, 6);
  ASSERT_TRUE(t.tools.MotionImage(small, smallOut));
  // A 10 x 6 frame cannot be compared with the 8 x 6 one before it, so it counts as a first frame
  // and gives black.
  ASSERT_TRUE(t.tools.MotionImage(large, largeOut));
  EXPECT_EQ(cv::countNonZero(t.Pixels(largeOut)), 0);

  // The same handle as source and destination: the next frame is compared
  // with the frame as it came in, not with the motion image written over it.
  const cv::Mat a = Random(10, 6, 3);
  const cv::Mat b = Random(10, 6, 4);
  a.copyTo(t.Pixels(large));
  ASSERT_TRUE(t.tools.MotionImage(large, large));
  b.copyTo(t.Pixels(large));
  // Had the tool kept its own output, this would compare b with the motion image of the call above
  // instead of with a.
  ASSERT_TRUE(t.tools.MotionImage(large, largeOut));
  cv::Mat expected;
  cv::absdiff(a, b, expected);
  EXPECT_TRUE(Equal(t.Pixels(largeOut), expected));
}

TEST(ApplyThreshold, WhiteStrictlyAboveTheLevel) {
  // At 127, grey 127 turns black and 128 white. Levels below 0 turn the whole ramp white, 255 and
  // 300 turn it black. The level must therefore not be cut to a byte, where -1 would become 255
  // and give the opposite picture.
  const int levels[] = {-1, 0, 1, 127, 128, 254, 255, 300, std::numeric_limits<std::int16_t>::min()};
  for (int level : levels) {
    SCOPED_TRACE("level " + std::to_string(level));
    Tools t;
    const ImageHandle src = t.Grey(Ramp());
    const ImageHandle dst = t.Blank(ImageKind::Grey, 256, 3);
    ASSERT_TRUE(t.tools.ApplyThreshold(src, static_cast<std::int16_t>(level), dst));
    for (int v = 0; v < 256; ++v) {
      // ASSERT leaves the test at the first wrong level, so one mistake does not print hundreds of
      // failures.
      ASSERT_EQ(t.Pixels(dst).at<std::uint8_t>(1, v), v > level ? 255 : 0) << "grey level " << v;
    }
  }
}

TEST(BandFilter, KeepsLevelsInsideTheBandInclusive) {
  struct Case {
    int low, high;
  };
  // {10, 10} keeps a single level and the reversed {200, 100} keeps none. {-5, 300} keeps all of
  // them, which needs limits wider than a byte: cut to one, they would become 251 and 44, an empty
  // band.
  const Case cases[] = {{0, 255}, {128, 129}, {0, 128},   {129, 255},
                        {10, 10}, {-5, 300},  {200, 100}, {255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE("band " + std::to_string(c.low) + ".." + std::to_string(c.high));
    Tools t;
    const ImageHandle src = t.Grey(Ramp());
    const ImageHandle dst = t.Blank(ImageKind::Grey, 256, 3);
    ASSERT_TRUE(
        t.tools.BandFilter(src, static_cast<std::int16_t>(c.low), static_cast<std::int16_t>(c.high), dst));
    for (int v = 0; v < 256; ++v) {
      const bool kept = v >= c.low && v <= c.high;
      // A kept pixel holds on to its own level, unlike ApplyThreshold, which turns it white.
      ASSERT_EQ(t.Pixels(dst).at<std::uint8_t>(2, v), kept ? v : 0) << "grey level " << v;
    }
  }
}

TEST(TopologyImage, GreyLevelsWhereThereIsStructure) {
  Tools t;
  // Levels run from 100 to 131, so none is 0 and a kept pixel cannot be confused with a blanked
  // one.
  const cv::Mat grey = Filled(4, 2, [](int x, int y) { return 100 + 10 * x + y; });
  const cv::Mat edges = Filled(4, 2, [](int x, int) {
    // The four columns bracket the limit: one below kStructureLevel is blanked and the level
    // itself is kept, so the comparison is inclusive.
    const int strength[] = {0, OpenCvImageTools::kStructureLevel - 1, OpenCvImageTools::kStructureLevel, 255};
    return strength[x];
  });
  const ImageHandle g = t.Grey(grey);
  const ImageHandle e = t.Grey(edges);
  const ImageHandle dst = t.Blank(ImageKind::Grey, 4, 2);
  ASSERT_TRUE(t.tools.TopologyImage(g, e, dst));
  const cv::Mat expected =
      Filled(4, 2, [&](int x, int y) { return x >= 2 ? grey.at<std::uint8_t>(y, x) : 0; });
  EXPECT_TRUE(Equal(t.Pixels(dst), expected));

  // On a real picture it is a relief: flat areas black, the step's two sides
  // kept at their own heights.
  const ImageHandle stepGrey = t.Grey(Filled(8, 4, [](int x, int) { return x < 4 ? 60 : 180; }));
  const ImageHandle stepEdges = t.Blank(ImageKind::Grey, 8, 4);
  const ImageHandle relief = t.Blank(ImageKind::Grey, 8, 4);
  // The edges must be computed before TopologyImage reads them. The step gives 4 * 120 = 480,
  // saturated to 255, in columns 3 and 4, and 0 in the others.
  ASSERT_TRUE(t.tools.SobelFilter(stepGrey, stepEdges));
  ASSERT_TRUE(t.tools.TopologyImage(stepGrey, stepEdges, relief));
  EXPECT_TRUE(Equal(t.Pixels(relief).row(0), Filled(8, 1, [](int x, int) {
                      return x == 3 ? 60 : x == 4 ? 180 : 0;
                    })));
}

TEST(SumRect, ExactOverTheClippedRectangle) {
  Tools t;
  // Pixel (x, y) holds x + 10 y: sums are easy to write down.
  const ImageHandle grey = t.Grey(Filled(5, 4, [](int x, int y) { return x + 10 * y; }));
  // Takes exclusive end corners rather than a size, so a case can state the clipped rectangle
  // directly. Origin (-2, -1) with size 4 x 3 leaves x and y below 2, so the sum is 0 + 1 + 10 +
  // 11 = 22.
  auto sum = [](int x0, int y0, int x1, int y1) {
    std::int64_t s = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) s += x + 10 * y;
    return s;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    std::int32_t x, y, w, h;
    std::int64_t expected;
  };
  // The extreme rows check the corner arithmetic. kMax + kMax would wrap to -2 in 32 bits, so the
  // far edge needs a wider type. kMin + kMax is -1, so even the widest span from there ends left
  // of the image and sums to 0.
  const Case cases[] = {
      {"whole image", 0, 0, 5, 4, sum(0, 0, 5, 4)},
      {"inner", 1, 1, 2, 2, sum(1, 1, 3, 3)},
      {"one pixel", 4, 3, 1, 1, 34},
      {"past the right and bottom", 3, 2, 100, 100, sum(3, 2, 5, 4)},
      {"negative origin", -2, -1, 4, 3, sum(0, 0, 2, 2)},
      {"zero width", 1, 1, 0, 3, 0},
      {"negative height", 1, 3, 2, -2, 0},
      {"outside", 5, 0, 2, 2, 0},
      {"largest corner", kMax, kMax, kMax, kMax, 0},
      {"widest span", kMin, kMin, kMax, kMax, 0},
      {"everything", -1000, -1000, kMax, kMax, sum(0, 0, 5, 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.tools.SumRect(grey, c.x, c.y, c.w, c.h), c.expected) << c.name;
  }

  const ImageHandle colour = t.Blank(ImageKind::Colour, 3, 2);
  // Each of the six pixels adds 1 + 2 + 3 = 6.
  t.Pixels(colour).setTo(cv::Scalar(1, 2, 3));
  EXPECT_EQ(t.tools.SumRect(colour, 0, 0, 3, 2), 6 * 6) << "a colour image sums every channel";
}

// The two totals that fit must come out exact, which shows that the clamp does not set in early.
// The two beyond the limit both give the limit itself.
TEST(SumRect, ClampsInsteadOfWrapping) {
  Tools t;
  const ImageHandle white = t.Blank(ImageKind::Grey, 1920, 1080);
  t.Pixels(white).setTo(255);
  // 1920 * 1080 * 255 = 528,768,000 and three times that for colour both
  // fit; a white 4K frame (2,255,585,280) and a colour 2560 x 1440 one
  // (2,820,096,000) pass 2^31 - 1, where a 32-bit sum would turn negative.
  EXPECT_EQ(t.tools.SumRect(white, 0, 0, 1920, 1080), 528768000);
  const ImageHandle colour = t.Blank(ImageKind::Colour, 1920, 1080);
  t.Pixels(colour).setTo(cv::Scalar(255, 255, 255));
  EXPECT_EQ(t.tools.SumRect(colour, 0, 0, 1920, 1080), 1586304000);
  const ImageHandle large = t.Blank(ImageKind::Grey, 4096, 2160);
  t.Pixels(large).setTo(255);
  EXPECT_EQ(t.tools.SumRect(large, 0, 0, 4096, 2160), kLargestSum);
  const ImageHandle wideColour = t.Blank(ImageKind::Colour, 2560, 1440);
  t.Pixels(wideColour).setTo(cv::Scalar(255, 255, 255));
  EXPECT_EQ(t.tools.SumRect(wideColour, 0, 0, 2560, 1440), kLargestSum);
}

// Runs six tool calls against nine bad pairs. The other handle of a pair is a valid 6 x 4 grey
// image, so each refusal has a single cause.
TEST(ImageTools, RefuseBadHandlesAndMismatchedImagesWithoutWriting) {
  Tools t;
  const ImageHandle grey = t.Grey(Random(6, 4, 1));
  const ImageHandle other = t.Grey(Random(6, 4, 2));
  const ImageHandle out = t.Blank(ImageKind::Grey, 6, 4);
  const ImageHandle narrow = t.Blank(ImageKind::Grey, 5, 4);
  const ImageHandle colour = t.Blank(ImageKind::Colour, 6, 4);
  const ImageHandle released = t.Blank(ImageKind::Grey, 6, 4);
  // This handle was valid once, which is a different case from a number the store has not given
  // out.
  ASSERT_TRUE(t.store.Release(released));
  const ImageHandle never = 9999;

  // The lambdas capture this reference, so they all work on the instance whose store holds the
  // handles below.
  auto& tools = t.tools;
  struct Tool {
    const char* name;
    std::function<bool(ImageHandle src, ImageHandle dst)> run;
  };
  // TopologyImage has two inputs and is listed twice, so that the bad source is tried in each
  // position while other fills the remaining one.
  const Tool toolsUnderTest[] = {
      {"SobelFilter", [&](ImageHandle s, ImageHandle d) { return tools.SobelFilter(s, d); }},
      {"MotionImage", [&](ImageHandle s, ImageHandle d) { return tools.MotionImage(s, d); }},
      {"ApplyThreshold", [&](ImageHandle s, ImageHandle d) { return tools.ApplyThreshold(s, 10, d); }},
      {"BandFilter", [&](ImageHandle s, ImageHandle d) { return tools.BandFilter(s, 0, 255, d); }},
      {"TopologyImage, as grey",
       [&](ImageHandle s, ImageHandle d) { return tools.TopologyImage(s, other, d); }},
      {"TopologyImage, as sobel",
       [&](ImageHandle s, ImageHandle d) { return tools.TopologyImage(other, s, d); }},
  };
  struct Pair {
    const char* name;
    ImageHandle src, dst;
  };
  const Pair pairs[] = {
      {"source 0", 0, out},
      {"destination 0", grey, 0},
      {"released source", released, out},
      {"released destination", grey, released},
      {"unknown source", never, out},
      {"narrower destination", grey, narrow},
      {"narrower source", narrow, out},
      {"colour destination", grey, colour},
      {"colour source", colour, out},
  };
  for (const Tool& tool : toolsUnderTest) {
    for (const Pair& pair : pairs) {
      SCOPED_TRACE(std::string(tool.name) + ", " + pair.name);
      // Refilling before each run makes any write visible, even one of zeros, and keeps one
      // combination from affecting the next.
      for (ImageHandle h : {out, narrow, colour}) t.Pixels(h).setTo(7);
      EXPECT_FALSE(tool.run(pair.src, pair.dst));
      // reshape(1) views the colour image as a single channel three times as wide, because
      // countNonZero does not take three channels.
      for (ImageHandle h : {out, narrow, colour}) EXPECT_EQ(cv::countNonZero(t.Pixels(h).reshape(1) != 7), 0);
    }
  }
  // SumRect has no separate failure result: a bad handle gives 0, just as an empty rectangle does.
  EXPECT_EQ(tools.SumRect(0, 0, 0, 6, 4), 0);
  EXPECT_EQ(tools.SumRect(released, 0, 0, 6, 4), 0);
  // Text calls on bad handles do nothing and do not crash.
  tools.SetTextStyle(released, "Arial", 10, 255, 127, 127);
  tools.DrawText(released, "x", 0, 0);
  tools.DrawText(0, "x", 0, 0);
}

TEST(ImageTools, WriteIntoTheDestinationsOwnBuffer) {
  // The engine and anything that wraps a buffer rely on its memory staying
  // put; a tool that assigned a fresh matrix would also allocate per frame.
  Tools t;
  const ImageHandle grey = t.Grey(Random(33, 21, 1));
  const ImageHandle sobel = t.Blank(ImageKind::Grey, 33, 21);
  const ImageHandle out = t.Blank(ImageKind::Grey, 33, 21);
  // The addresses are taken before the first call, so a buffer replaced in either round would show
  // at the end.
  const std::uint8_t* sobelData = t.Pixels(sobel).data;
  const std::uint8_t* outData = t.Pixels(out).data;
  // Two rounds are needed because MotionImage has no previous frame in the first and compares with
  // one in the second.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(t.tools.MotionImage(grey, out));
    ASSERT_TRUE(t.tools.SobelFilter(grey, sobel));
    ASSERT_TRUE(t.tools.BandFilter(sobel, 0, 255, out));
    ASSERT_TRUE(t.tools.TopologyImage(grey, sobel, out));
    ASSERT_TRUE(t.tools.ApplyThreshold(grey, 128, out));
    // A 3 x 3 filter over its own input still needs old rows while it writes new ones. However it
    // keeps them, the result has to land in the same memory.
    ASSERT_TRUE(t.tools.SobelFilter(out, out));
    t.tools.DrawText(out, "Frame: 1", 1, 1);
  }
  EXPECT_EQ(t.Pixels(sobel).data, sobelData);
  EXPECT_EQ(t.Pixels(out).data, outData);
}

TEST(ImageTools, MotionRefusalKeepsThePreviousFrame) {
  // A refused call must not count as "the time before".
  Tools t;
  const cv::Mat a = Random(6, 4, 1);
  const ImageHandle src = t.Grey(a);
  const ImageHandle out = t.Blank(ImageKind::Grey, 6, 4);
  const ImageHandle other = t.Grey(Random(6, 4, 2));
  ASSERT_TRUE(t.tools.MotionImage(src, out));
  // The source is good and only the destination is bad. If the tool stored the frame before
  // refusing, the next call would show the difference between other and a instead of black.
  EXPECT_FALSE(t.tools.MotionImage(other, 0));
  ASSERT_TRUE(t.tools.MotionImage(src, out));
  EXPECT_EQ(cv::countNonZero(t.Pixels(out)), 0);
}

namespace {

// Bounding box and strongest pixel of what DrawText changed on a black image.
struct Ink {
  // Stays empty, and strongest stays black, while changed is 0, so callers look at changed first.
  cv::Rect box;
  cv::Vec3b strongest;  // BGR (grey images: the level in all three)
  int changed = 0;
};

// Counts every pixel that is not black as ink, so the image must have been black before the text
// was drawn.
Ink InkOn(const cv::Mat& image) {
  Ink ink;
  int best = -1;
  // The box starts inside out, so the first ink pixel sets all four edges.
  int left = image.cols, top = image.rows, right = -1, bottom = -1;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      cv::Vec3b p =
          image.channels() == 3 ? image.at<cv::Vec3b>(y, x) : cv::Vec3b::all(image.at<std::uint8_t>(y, x));
      // The bytes are promoted to int, so the sum can reach 765 without wrapping.
      const int total = p[0] + p[1] + p[2];
      if (total == 0) continue;
      ++ink.changed;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
      // Smoothed edges blend towards the black background and have smaller sums, so the maximum is
      // a fully covered pixel if there is one. Among equals the first found stays.
      if (total > best) {
        best = total;
        ink.strongest = p;
      }
    }
  }
  // right and bottom are the last ink positions, hence the + 1: ink in columns 3 to 5 is 3 wide.
  if (ink.changed > 0) ink.box = cv::Rect(left, top, right - left + 1, bottom - top + 1);
  return ink;
}

}  // namespace

TEST(DrawText, ArialAndUnknownFamiliesDrawInTheMetricCompatibleFace) {
  // QFontInfo reports the face Qt really picked, not the one asked for, so this test depends on
  // the Liberation fonts being installed.
  EXPECT_EQ(QFontInfo(QFont("Arial")).family(), "Liberation Sans");

  Tools t;
  auto draw = [&](const QString& family) {
    const ImageHandle image = t.Blank(ImageKind::Grey, 60, 24);
    t.tools.SetTextStyle(image, family, 16, 255, 255, 255);
    t.tools.DrawText(image, "Hg4", 2, 2);
    // Copying a cv::Mat copies its header, not the pixels. Each draw creates a new image, so
    // earlier results stay as they were.
    return t.Pixels(image);
  };
  const cv::Mat arial = draw("Arial");
  EXPECT_GT(cv::countNonZero(arial), 0);
  EXPECT_TRUE(Equal(draw("No Such Font"), arial));
  EXPECT_FALSE(Equal(draw("Liberation Mono"), arial)) << "an installed family is used as asked";
}

TEST(DrawText, EachDrawUsesItsImagesOwnSize) {
  Tools t;
  auto draw = [&](int sizePt) {
    const ImageHandle image = t.Blank(ImageKind::Grey, 80, 40);
    t.tools.SetTextStyle(image, "Arial", static_cast<std::int16_t>(sizePt), 255, 255, 255);
    t.tools.DrawText(image, "H", 2, 2);
    return t.Pixels(image);
  };
  const cv::Mat small = draw(10);
  const cv::Mat large = draw(24);
  EXPECT_GT(InkOn(large).box.height, InkOn(small).box.height);
  // The same Tools has drawn at 24 in between, so a font remembered by family alone would come out
  // too tall here.
  EXPECT_TRUE(Equal(draw(10), small)) << "going back to a size draws as the first time";
}

TEST(DrawText, DrawsInTheStyleColourBelowAndRightOfThePoint) {
  struct Case {
    const char* name;
    ImageKind kind;
    // SetTextStyle takes red first and OpenCV stores blue first, so the red 255 comes last. For
    // grey, the usual luma weights give 0.299 * 255 + 0.587 * 127 + 0.114 * 127 = 165.27, which
    // becomes 165.
    cv::Vec3b expected;  // BGR
  };
  // 255, 127, 127 as red, green, blue; grey takes the luma, 165.
  const Case cases[] = {
      {"colour", ImageKind::Colour, cv::Vec3b(127, 127, 255)},
      {"grey", ImageKind::Grey, cv::Vec3b::all(165)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tools t;
    // A row takes 121 bytes in grey and 363 in colour, neither a multiple of four. Code that took
    // rows as padded to four bytes would skew the letters.
    const ImageHandle image = t.Blank(c.kind, 121, 61);  // odd width: unaligned rows
    t.tools.SetTextStyle(image, "Arial", 20, 255, 127, 127);
    t.tools.DrawText(image, "HIL", 30, 15);
    const Ink ink = InkOn(t.Pixels(image));
    // Without ink the box would be empty and the position checks below would say nothing.
    ASSERT_GT(ink.changed, 20);
    EXPECT_EQ(ink.strongest, c.expected) << "solid stems take the exact colour";
    // (x, y) is the top left of the line box: ink starts just there (the
    // capitals' tops sit a little below the ascent line), never above it.
    EXPECT_GE(ink.box.x, 29);
    EXPECT_LE(ink.box.x, 34);
    EXPECT_GE(ink.box.y, 15);
    EXPECT_LE(ink.box.y, 15 + 6);
    // These capitals have no descenders, so their ink is shorter than the full text size of 20.
    EXPECT_LE(ink.box.height, 20);
  }
}

TEST(DrawText, TheTwoMotionStampsAreLegibleAndTheTrademarkDraws) {
  Tools t;
  auto stamp = [&](const QString& text, int x, int y) {
    // Each text gets a black image of its own, so its box holds nothing but its own ink and the
    // two boxes can be compared.
    const ImageHandle image = t.Blank(ImageKind::Grey, 320, 240);
    t.tools.SetTextStyle(image, "Arial", 10, 255, 127, 127);
    t.tools.DrawText(image, text, x, y);
    return InkOn(t.Pixels(image));
  };
  const Ink delta = stamp(QString::fromUtf8("Lumivance\u2122 Delta:4634"), 5, 10);
  const Ink frame = stamp("Frame: 1234567", 5, 20);
  ASSERT_GT(delta.changed, 0);
  ASSERT_GT(frame.changed, 0);
  // y + height is the first row below the upper text. It may equal the first ink row of the lower
  // text, which the + 1 allows.
  EXPECT_LT(delta.box.y + delta.box.height, frame.box.y + 1) << "the two lines must not overlap";

  const Ink trademark = stamp(QString::fromUtf8("\u2122"), 10, 10);
  EXPECT_GT(trademark.changed, 5);
  EXPECT_LT(trademark.box.height, 10) << "a superscript mark, not a tall replacement box";
}

TEST(DrawText, OddPlacesSizesAndFontsAreClippedOrClamped) {
  Tools t;
  const ImageHandle image = t.Blank(ImageKind::Colour, 9, 5);
  t.tools.SetTextStyle(image, "Arial", 30, 0, 255, 0);
  // The text begins left of and above the 9 x 5 image, so only part of it falls inside.
  t.tools.DrawText(image, "WWWWWWWW", -4, -10);
  EXPECT_GT(InkOn(t.Pixels(image)).changed, 0) << "the visible part of a clipped text still draws";

  // The image is reused, and InkOn would count what the clipped text left behind.
  t.Pixels(image).setTo(0);
  t.tools.DrawText(image, "W", 1000000, -1000000);
  // At the smallest 32-bit value, subtracting even 1 in 32 bits would overflow, so this tries the
  // position arithmetic as well as the clipping.
  t.tools.DrawText(image, "W", std::numeric_limits<std::int32_t>::min(), 0);
  EXPECT_EQ(InkOn(t.Pixels(image)).changed, 0);

  // Out-of-range components are clamped, an unknown family falls back to
  // some face, a size below 1 draws at 1 pixel: nothing crashes.
  t.tools.SetTextStyle(image, "No Such Font", -3, -100, 999, 0);
  t.tools.DrawText(image, "W", 0, 0);
  const Ink ink = InkOn(t.Pixels(image));
  // A letter one pixel high may leave no ink at all, so the colour is checked only if there is
  // some. Clamping turns -100 into 0 and 999 into 255, which leaves pure green.
  if (ink.changed > 0) {
    EXPECT_EQ(ink.strongest[0], 0) << "blue";
    EXPECT_EQ(ink.strongest[2], 0) << "red";
  }
}

// A text drawn from cached glyphs must give the pixels of the shaped text,
// on any background, and fall back to shaping where pairs kern or glyphs
// join; the stamps themselves must take the cached path.
TEST(DrawText, CachedGlyphsGiveTheShapedTextsPixels) {
  struct Case {
    const char* text;
    int sizePt;
    int x, y;
  };
  const Case cases[] = {
      {"Lumivance\u2122 Delta:4634", 10, 5, 10},
      {"Frame: 1111", 10, 5, 20},
      {"Frame: 1234567890", 10, 5, 20},
      {"AVATAR To Wa 11/711", 10, 3, 3},  // kerning pairs: the shaped text
      {"office affluent", 13, 2, 30},        // ligatures where the face has them
      {"Delta:-17 \u00e9", 23, -3, 1},
      {"WW", 10, 300, 230},  // clipped at the edge
  };
  // One generator with a fixed seed serves all cases: backgrounds differ from case to case but
  // repeat from run to run.
  cv::RNG rng(3);
  for (const int type : {CV_8UC1, CV_8UC3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.text << " channels " << CV_MAT_CN(type));
      cv::Mat background(240, 320, type);
      // The upper bound is exclusive, so levels run from 0 to 255. Over noise, a difference in
      // blending shows up that a black background could hide.
      rng.fill(background, cv::RNG::UNIFORM, 0, 256);
      video::engine::TextStyle style{"Arial", c.sizePt, 255, 127, 127};
      cv::Mat shaped = background.clone();
      // Without a cache argument the text is shaped as a whole, which makes this the reference
      // picture.
      video::engine::PaintText(shaped, style, QString::fromUtf8(c.text), c.x, c.y);
      // Created anew for each case, so the first round starts empty and the second draws with what
      // the first left in it. Both must match the reference.
      video::engine::TextFontCache cache;
      for (int again = 0; again < 2; ++again) {
        cv::Mat cached = background.clone();
        video::engine::PaintText(cached, style, QString::fromUtf8(c.text), c.x, c.y, &cache);
        // NORM_INF is the largest difference in any channel, so 0.0 means that the pictures are
        // identical.
        EXPECT_EQ(cv::norm(cached, shaped, cv::NORM_INF), 0.0) << "drawn with the cache, time " << again;
      }
    }
  }
  // This cache is shared by both stamps and gathers their glyphs and pairs for the two checks
  // below.
  video::engine::TextFontCache cache;
  cv::Mat image(40, 200, CV_8UC1, cv::Scalar(0));
  const video::engine::TextStyle stamp{"Arial", 10, 255, 127, 127};
  video::engine::PaintText(image, stamp, QString::fromUtf8("Lumivance\u2122 Delta:-0123456789"), 5, 10, &cache);
  video::engine::PaintText(image, stamp, "Frame: 0123456789", 5, 20, &cache);
  // By font convention glyph index 0 is the replacement for a missing character, so no character
  // of the stamps may map to it.
  for (const auto& [character, glyph] : cache.glyphs)
    EXPECT_NE(glyph.index, 0u) << "no glyph of its own: " << QString(QChar(character)).toStdString();
  int kerned = 0;
  // A pair marked false is one that cannot be drawn from separate cached glyphs.
  for (const auto& [pair, plain] : cache.plainPairs) kerned += plain ? 0 : 1;
  EXPECT_LE(kerned, 2) << "the stamps' pairs mostly draw from cached glyphs";
}
