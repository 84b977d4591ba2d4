// The web server in this process, with pictures offered and events coming
// while viewers watch and pages are asked for: every viewer gets pictures,
// the pages stay whole, and stopping ends every stream (run under the
// thread sanitizer too).
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <httplib.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>

#include "headless/event_board.h"
#include "headless/live_picture.h"
#include "headless/web_server.h"

namespace {

using namespace std::chrono_literals;

TEST(WebServer, ViewersAndPagesWhilePicturesAndEventsCome) {
  QTemporaryDir folder;
  headless::LivePictureSettings pictures;
  pictures.framesPerSecond = 0;  // every picture offered is taken
  headless::LivePicture live(pictures);
  headless::EventBoard board(folder.path(), "cam");
  headless::WebServerSettings settings;
  settings.folder = folder.path();
  settings.maxClients = 8;
  settings.maxViewers = 4;
  headless::WebServer server(settings, live, board);
  QString error;
  ASSERT_TRUE(server.Start(&error)) << error.toStdString();
  ASSERT_GT(server.Port(), 0);

  // The recording: pictures and events, never waiting.
  std::atomic<bool> recording{true};
  std::thread recorder([&] {
    video::media::AvFramePtr frame(av_frame_alloc());
    frame->width = 64;
    frame->height = 48;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame.get(), 0);
    const QDateTime t0 = QDateTime::currentDateTime();
    for (int i = 0; recording; ++i) {
      av_frame_make_writable(frame.get());
      std::memset(frame->data[0], i % 256, static_cast<std::size_t>(frame->linesize[0]) * 48);
      live.Offer(*frame);
      if (i % 20 == 0) board.Started(t0.addSecs(i), QString("e%1.avi").arg(i));
      if (i % 20 == 10) board.Finished(headless::EventBoard::Kind::Motion, t0.addSecs(i - 10), t0.addSecs(i),
                                       QString("e%1.avi").arg(i - 10), 10);
      std::this_thread::sleep_for(5ms);  // a camera's pace, roughly
    }
  });

  constexpr int kViewers = 4;
  std::mutex mutex;
  std::condition_variable more;
  int satisfied = 0;
  std::vector<std::thread> viewers;
  for (int v = 0; v < kViewers; ++v)
    viewers.emplace_back([&] {
      httplib::Client client("127.0.0.1", server.Port());
      int parts = 0;
      client.Get("/live.mjpg", [&](const char* data, std::size_t length) {
        const int before = parts;
        for (std::string_view chunk(data, length); chunk.find("--tambletframe") != std::string_view::npos;
             chunk.remove_prefix(chunk.find("--tambletframe") + 1))
          ++parts;
        if (before < 10 && parts >= 10) {  // a chunk may hold several pictures
          std::lock_guard lock(mutex);
          ++satisfied;
          more.notify_all();
        }
        return true;  // on until the server stops
      });
    });
  // Failures are told after every thread is joined.
  httplib::Client pages("127.0.0.1", server.Port());
  int wholePages = 0;
  for (int i = 0; i < 20; ++i) {
    const auto json = pages.Get("/events.json");
    const auto page = pages.Get("/");
    if (json && QJsonDocument::fromJson(QByteArray::fromStdString(json->body)).isObject() && page &&
        page->body.find("</html>") != std::string::npos)
      ++wholePages;
  }
  bool allWatched = false;
  {
    std::unique_lock lock(mutex);
    allWatched = more.wait_for(lock, 60s, [&] { return satisfied == kViewers; });
  }
  // A fifth viewer is one too many.
  const auto refused = pages.Get("/live.mjpg");

  server.Stop();  // ends every stream
  for (std::thread& t : viewers) t.join();
  recording = false;
  recorder.join();
  EXPECT_EQ(wholePages, 20);
  EXPECT_TRUE(allWatched) << "a viewer got too few pictures";
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
}

}  // namespace
