// The network stream device against a server of the test's own that sends
// a few MJPEG pictures over HTTP and then stops sending without closing:
// every picture arrives, Read keeps to its time-out while the server is
// silent (the stall limit is far longer), and the stream then ends as it
// should: the server closing, the stop flag, the stall limit, or the device
// closed while it waits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/stream_device.h"
#include "media/av_owned.h"

namespace {

using video::engine::capture::Delivery;
using video::engine::capture::DeviceFrame;
using video::engine::capture::FrameKind;
using video::engine::capture::OpenRequest;
using video::engine::capture::ReadStatus;

// More than the device reads ahead, so that its reading thread waits for
// room on the way.
constexpr int kPictures = 100;

int GreyOf(int index) { return 16 + (index % 50) * 4; }

// One 64 x 48 JPEG whose grey level tells its index.
std::string Jpeg(int index) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  video::media::AvCodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = 64;
  encoder->height = 48;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->time_base = {1, 25};
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return {};
  video::media::AvFramePtr frame(av_frame_alloc());
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < (plane ? 24 : 48); ++y)
      std::memset(frame->data[plane] + y * frame->linesize[plane], plane ? 128 : GreyOf(index), plane ? 32 : 64);
  video::media::AvPacketPtr packet(av_packet_alloc());
  if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_receive_packet(encoder.get(), packet.get()) < 0)
    return {};
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
}

// An HTTP server on a loopback port of its own choosing for one client: it
// answers with a multipart stream of the pictures, then holds the
// connection open, silent, until told to close it.
class StallingServer {
 public:
  explicit StallingServer(std::vector<std::string> pictures) : pictures_(std::move(pictures)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(listenFd_, 1) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StallingServer() {
    CloseConnection();
    shutdown(listenFd_, SHUT_RDWR);  // an accept still waiting gives up
    thread_.join();
    close(listenFd_);
  }
  int Port() const { return port_; }
  // Waits until every picture has been written to the connection.
  bool WaitUntilSent() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return sent_ || failed_; });
    return sent_;
  }
  void CloseConnection() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }

 private:
  void Serve() {
    const int client = accept(listenFd_, nullptr, nullptr);
    bool ok = client >= 0;
    // The request, to its blank line.
    for (std::string request; ok && request.find("\r\n\r\n") == std::string::npos;) {
      char buffer[512];
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      ok = got > 0;
      if (ok) request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=picture\r\n\r\n";
    for (const std::string& jpeg : pictures_)
      reply += "--picture\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n" +
               jpeg + "\r\n";
    for (std::size_t at = 0; ok && at < reply.size();) {
      const ssize_t put = send(client, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
      ok = put > 0;
      if (ok) at += static_cast<std::size_t>(put);
    }
    std::unique_lock lock(mutex_);
    (ok ? sent_ : failed_) = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return closing_; });
    if (client >= 0) close(client);
  }

  std::vector<std::string> pictures_;
  int listenFd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sent_ = false;
  bool failed_ = false;
  bool closing_ = false;
  std::thread thread_;
};

enum class Ending { ServerCloses, StopFlag, StallLimit, DeviceClosed };

struct StallCase {
  const char* name;
  Delivery delivery;
  Ending ending;
  int stallLimitMs;
};

class StalledStream : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledStream, ReadKeepsItsTimeOutAndEveryPictureArrives) {
  const StallCase& c = GetParam();
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i) pictures.push_back(Jpeg(i));
  ASSERT_FALSE(pictures.front().empty());
  StallingServer server(pictures);
  ASSERT_GT(server.Port(), 0);

  std::atomic<bool> stop{false};
  video::engine::capture::StreamDevice device(QString("http://127.0.0.1:%1/cam").arg(server.Port()), stop, c.stallLimitMs);
  OpenRequest request;
  request.delivery = c.delivery;
  request.format.framesPerSecond = 25;  // no measuring of the rate, which would wait on the silence
  const auto opened = device.Open(request);
  ASSERT_EQ(opened.error, video::VideoError::None) << opened.detail.toStdString();
  ASSERT_TRUE(server.WaitUntilSent());

  // Every picture (or packet), in order: a time-out on the way is the
  // machine's pace, not a loss.
  constexpr int kReadTimeoutMs = 200;
  int received = 0;
  for (int reads = 0; received < kPictures && reads < 1000; ++reads) {
    DeviceFrame frame;
    const ReadStatus status = device.Read(kReadTimeoutMs, frame);
    if (status == ReadStatus::Timeout) continue;
    ASSERT_EQ(status, ReadStatus::Frame) << "after " << received << " pictures";
    ASSERT_EQ(frame.kind, FrameKind::Video);
    if (c.delivery == Delivery::Pictures) {
      ASSERT_TRUE(frame.frame);
      EXPECT_NEAR(frame.frame->data[0][0], GreyOf(received), 3) << "picture " << received;
    } else if (!frame.packet) {
      continue;  // a packet's picture, for a detector: the packets are counted
    }
    ++received;
  }
  EXPECT_EQ(received, kPictures);

  // The server is silent now: Read gives up after its own time-out, far
  // sooner than the stall limit that cuts FFmpeg's read off.
  if (c.ending != Ending::StallLimit) {
    DeviceFrame frame;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.Read(kReadTimeoutMs, frame), ReadStatus::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.stallLimitMs / 3));
  }

  switch (c.ending) {
    case Ending::ServerCloses:
      server.CloseConnection();
      break;
    case Ending::StopFlag:
      stop = true;
      break;
    case Ending::StallLimit:
      break;
    case Ending::DeviceClosed:
      // Closing while the reading thread waits on the silent server stops
      // it at once (the test would hang otherwise), and the device reads no more.
      device.Close();
      {
        DeviceFrame frame;
        EXPECT_EQ(device.Read(kReadTimeoutMs, frame), ReadStatus::Failed);
      }
      return;
  }
  // The end comes after the time-outs it takes (and the last packet's
  // picture, where pictures go beside the packets), with no packet more.
  ReadStatus status = ReadStatus::Timeout;
  for (int reads = 0; reads < 1000; ++reads) {
    DeviceFrame frame;
    status = device.Read(kReadTimeoutMs, frame);
    const bool lastPicture = status == ReadStatus::Frame && c.delivery != Delivery::Pictures && !frame.packet;
    if (status != ReadStatus::Timeout && !lastPicture) break;
  }
  EXPECT_EQ(status, ReadStatus::Gone);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StalledStream,
    ::testing::Values(StallCase{"server_closes", Delivery::Pictures, Ending::ServerCloses, 60000},
                      StallCase{"server_closes_packets", Delivery::Packets, Ending::ServerCloses, 60000},
                      StallCase{"stop_flag", Delivery::Pictures, Ending::StopFlag, 60000},
                      StallCase{"stall_limit", Delivery::PacketsAndPictures, Ending::StallLimit, 1500},
                      StallCase{"device_closed_while_waiting", Delivery::Pictures, Ending::DeviceClosed, 60000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
