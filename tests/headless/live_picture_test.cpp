// The live view's picture exchange: the recording never waits for it, it
// keeps the latest picture and drops the rest, and makes JPEGs at a
// reduced size and rate.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <future>

#include "headless/live_picture.h"

namespace {

using headless::LiveJpeg;
using headless::LivePicture;
using headless::LivePictureSettings;
using namespace std::chrono_literals;

video::media::AvFramePtr Picture(int width, int height, std::int64_t pts) {
  video::media::AvFramePtr frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->pts = pts;
  EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  for (int plane = 0; plane < 3; ++plane)
    std::memset(frame->data[plane], static_cast<int>(pts * 37 % 256), static_cast<std::size_t>(frame->linesize[plane]) * (plane ? (height + 1) / 2 : height));
  return frame;
}

// A clock the test moves; read from the live view's threads too.
struct FakeClock {
  std::atomic<std::int64_t> ns{std::chrono::nanoseconds(std::chrono::seconds(1000)).count()};
  void Advance(std::chrono::milliseconds step) { ns += std::chrono::nanoseconds(step).count(); }
  LivePicture::Clock Get() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load())); };
  }
};

TEST(LivePicture, AStuckEncoderNeverHoldsUpTheRecordingAndTheLatestPictureWins) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> enter;
  std::future<void> entered = enter.get_future();
  std::atomic<int> calls{0};
  LivePictureSettings settings;
  settings.framesPerSecond = 0;  // every picture offered
  FakeClock clock;
  LivePicture live(settings, clock.Get(), [&](const AVFrame& frame, LiveJpeg* out) {
    if (calls.fetch_add(1) == 0) {
      enter.set_value();
      released.wait();  // the first one takes "for ever"
    }
    out->bytes = std::to_string(frame.pts);
    return true;
  });
  ASSERT_TRUE(live.AddViewer(1));
  // Offered until the encoder has one (an offer that finds the exchange
  // busy is dropped, by design).
  std::int64_t pts = 0;
  for (; pts < 1000 && entered.wait_for(10ms) != std::future_status::ready; ++pts) {
    live.Offer(*Picture(64, 48, pts));
    clock.Advance(40ms);
  }
  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
  const std::int64_t offeredBefore = live.Offered();
  for (int i = 0; i < 200; ++i, ++pts) {
    live.Offer(*Picture(64, 48, pts));
    clock.Advance(40ms);
  }
  EXPECT_EQ(live.Offered(), offeredBefore + 200) << "every offer returned while the encoder was stuck";
  EXPECT_EQ(live.Made(), 0);
  release.set_value();
  // The first (stuck) picture, then the latest offered: nothing in between.
  const std::string last = std::to_string(pts - 1);
  std::shared_ptr<const LiveJpeg> jpeg;
  std::int64_t after = 0;
  while ((jpeg = live.Next(after, 5s)) && jpeg->bytes != last) after = jpeg->number;
  ASSERT_TRUE(jpeg) << "the latest picture was not made";
  EXPECT_EQ(jpeg->number, 2);
  EXPECT_EQ(calls.load(), 2);
  live.RemoveViewer();
}

TEST(LivePicture, PicturesAreTakenOnlyWhileWantedAndAtItsRate) {
  std::atomic<int> calls{0};
  LivePictureSettings settings;
  settings.framesPerSecond = 5;
  FakeClock clock;
  LivePicture live(settings, clock.Get(), [&](const AVFrame&, LiveJpeg* out) {
    ++calls;
    out->bytes = "x";
    return true;
  });
  auto offerSeconds = [&](int seconds) {
    for (int i = 0; i < 25 * seconds; ++i) {
      live.Offer(*Picture(16, 16, i));
      clock.Advance(40ms);
    }
  };
  offerSeconds(2);
  EXPECT_EQ(live.Offered(), 0) << "nobody watches: nothing is taken";
  ASSERT_TRUE(live.AddViewer(2));
  ASSERT_TRUE(live.AddViewer(2));
  EXPECT_FALSE(live.AddViewer(2)) << "the viewers' limit";
  offerSeconds(2);
  EXPECT_EQ(live.Offered(), 10) << "5 a second";
  const auto watched = live.Next(0, 10s);
  ASSERT_TRUE(watched);
  EXPECT_TRUE(watched->thumbnail.empty()) << "no thumbnail when only watched";
  live.RemoveViewer();
  live.RemoveViewer();
  live.KeepMaking(true);
  offerSeconds(1);
  EXPECT_EQ(live.Offered(), 15) << "kept making for an event's pictures";
  // Past any the viewers' offers left to make.
  std::shared_ptr<const LiveJpeg> kept;
  for (std::int64_t after = watched->number; (kept = live.Next(after, 10s)) && kept->thumbnail.empty();)
    after = kept->number;
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->thumbnail.substr(0, 2), "\xFF\xD8") << "an event's picture has its thumbnail";
  live.KeepMaking(false);
  offerSeconds(1);
  EXPECT_EQ(live.Offered(), 15);
  // A viewer waiting when it shuts is let go at once.
  auto waiting = std::async(std::launch::async, [&] { return live.Next(1'000'000, 60s); });
  live.Shut();
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), nullptr);
}

TEST(LivePicture, JpegsAreShrunkToTheLiveSizeKeepingTheirShape) {
  struct Case {
    int width, height, shownWidth, shownHeight;
  };
  const Case cases[] = {{1920, 1080, 640, 360}, {640, 480, 640, 480}, {320, 240, 320, 240},
                        {4000, 3000, 640, 480}, {1080, 1920, 270, 480}, {3, 3, 2, 2}};
  for (const Case& c : cases) {
    LivePictureSettings settings;
    LivePicture::Encoder encode = headless::MakeLiveJpegEncoder(settings);
    LiveJpeg jpeg;
    ASSERT_TRUE(encode(*Picture(c.width, c.height, 1), &jpeg)) << c.width << "x" << c.height;
    EXPECT_EQ(jpeg.width, c.shownWidth) << c.width << "x" << c.height;
    EXPECT_EQ(jpeg.height, c.shownHeight) << c.width << "x" << c.height;
    ASSERT_GT(jpeg.bytes.size(), 4u);
    EXPECT_EQ(jpeg.bytes.substr(0, 2), "\xFF\xD8") << "a JPEG starts with its SOI marker";
  }
  // A new size on the way (a camera reopened at another size) is followed.
  LivePicture::Encoder encode = headless::MakeLiveJpegEncoder({});
  LiveJpeg a, b;
  ASSERT_TRUE(encode(*Picture(320, 240, 1), &a));
  ASSERT_TRUE(encode(*Picture(1280, 720, 2), &b));
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(b.height, 360);
}

}  // namespace
