// tamblet-record's web face and MQTT notices as a user meets them: a
// browser on the live view, the review page and the event list as events
// end, what is refused, a login over HTTPS, live viewers that cost the
// recording nothing, and a broker told of events and of the recorder's end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/headless/camera_footage.h"
#include "tests/headless/recorder_process.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_video.h"

namespace {

using headless_test::ChildProcess;
using headless_test::Recordings;

const QString kProgram = TAMBLET_RECORD_PROGRAM;
const QString kBroker = "/usr/sbin/mosquitto";

// Starts the recorder with --serve on a port it picks itself; the port it
// says it serves on, or -1.
int StartServed(ChildProcess& recorder, const QStringList& arguments) {
  if (!recorder.Start(kProgram, arguments + QStringList{"--serve", "0"})) return -1;
  if (!recorder.WaitForLine("serving http", 30000)) return -1;
  static const QRegularExpression port(R"(serving https?://127\.0\.0\.1:(\d+)/)");
  const auto m = port.match(recorder.Said());
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// One request exactly as written (no client tidies its path); the status
// line and the rest.
std::pair<std::string, std::string> RawRequest(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  const auto end = answer.find("\r\n");
  return {answer.substr(0, end), end == std::string::npos ? "" : answer.substr(end)};
}

std::string Get(int port, const std::string& method, const std::string& path) {
  return RawRequest(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").first;
}

QStringList ChromiumQuiet(const QTemporaryDir& profile) {
  return {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--user-data-dir=" + profile.path(), "--window-size=800,600", "--hide-scrollbars"};
}

TEST(RecorderWeb, TheLivePageInABrowserMoves) {
  const QString chromium = QStandardPaths::findExecutable("chromium");
  if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  QTemporaryDir dir;
  ChildProcess recorder;
  const int port = StartServed(recorder, {"test", "--size", "640x480", "--output", dir.path()});
  ASSERT_GT(port, 0) << recorder.Said().toStdString();
  const QString url = QString("http://127.0.0.1:%1/live").arg(port);

  // Two screenshots a second apart, each by a browser of its own.
  QTemporaryDir profile;
  std::vector<QImage> shots;
  QElapsedTimer apart;
  for (int i = 0; i < 2; ++i) {
    if (i == 1) QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, 1000 - apart.elapsed())));
    apart.start();
    const QString shot = dir.filePath(QString("shot%1.png").arg(i));
    const test::ProgramRun run =
        test::RunProgram(chromium, ChromiumQuiet(profile) + QStringList{"--screenshot=" + shot, url}, 120000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    shots.emplace_back(shot);
    ASSERT_FALSE(shots.back().isNull());
  }
  // The live picture fills the page's top (640 x 480 in an 800-wide
  // window): in both screenshots it is no empty page, and it changed.
  int changed = 0;
  int coloured = 0;
  for (int y = 0; y < 480; y += 4)
    for (int x = 80; x < 720; x += 4) {
      const QRgb a = shots[0].pixel(x, y);
      const QRgb b = shots[1].pixel(x, y);
      if (qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) > 30) ++changed;
      if (qRed(a) + qGreen(a) + qBlue(a) > 200) ++coloured;
    }
  EXPECT_GT(coloured, 5000) << "no picture in the first screenshot";
  EXPECT_GT(changed, 50) << "the two screenshots are alike";

  // A still, at the live view's size.
  httplib::Client client("127.0.0.1", port);
  const auto still = client.Get("/live.jpg");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
  EXPECT_EQ(still->get_header_value("Content-Type"), "image/jpeg");
  const QImage picture = QImage::fromData(QByteArray::fromStdString(still->body), "JPEG");
  EXPECT_EQ(picture.size(), QSize(640, 480));
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
}

TEST(RecorderWeb, NothingOutsideTheFolderIsShownAndNothingIsChanged) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ASSERT_TRUE(QDir().mkpath(out));
  QFile kept(QDir(out).filePath("kept.avi"));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.write("a clip's bytes");
  kept.close();
  QFile secret(dir.filePath("secret.txt"));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("root:x:0:0");
  secret.close();
  ASSERT_EQ(symlink(secret.fileName().toLocal8Bit().constData(), QDir(out).filePath("link.avi").toLocal8Bit().constData()), 0);
  ASSERT_EQ(symlink(dir.path().toLocal8Bit().constData(), QDir(out).filePath("up").toLocal8Bit().constData()), 0);

  ChildProcess recorder;
  const int port = StartServed(recorder, {"test", "--size", "160x120", "--output", out});
  ASSERT_GT(port, 0) << recorder.Said().toStdString();
  struct Case {
    const char* method;
    const char* path;
    const char* status;  // the status line's code
  };
  const Case cases[] = {
      {"GET", "/kept.avi", "200"},
      {"GET", "/../etc/passwd", "403"},
      {"GET", "/%2e%2e/etc/passwd", "403"},
      {"GET", "/..%2fsecret.txt", "403"},
      {"GET", "/link.avi", "403"},
      {"GET", "/up/secret.txt", "403"},
      {"GET", "/tamblet-record-events.csv.none", "404"},
      {"DELETE", "/kept.avi", "405"},
      {"PUT", "/kept.avi", "405"},
      {"POST", "/kept.avi", "405"},
  };
  for (const Case& c : cases) {
    const std::string status = Get(port, c.method, c.path);
    EXPECT_NE(status.find(std::string(" ") + c.status + " "), std::string::npos)
        << c.method << " " << c.path << ": " << status;
  }
  const auto [status, rest] = RawRequest(port, "GET /../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(rest.find("root:"), std::string::npos);
  const auto [linkStatus, linkRest] = RawRequest(port, "GET /link.avi HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(linkRest.find("root:"), std::string::npos);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "a clip's bytes") << "the file is whole";
  EXPECT_TRUE(QFileInfo(secret.fileName()).exists());
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
}

TEST(RecorderWeb, SettingsThatWouldExposeOrCannotServeStopBeforeRecording) {
  QTemporaryDir dir;
  QFile password(dir.filePath("web.password"));
  ASSERT_TRUE(password.open(QIODevice::WriteOnly));
  password.write("pw\n");
  password.close();
  // A port taken by another.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
  const QString takenPort = QString::number(ntohs(address.sin_port));
  struct Case {
    const char* name;
    QStringList arguments;
    QString said;
  };
  const Case cases[] = {
      {"an open address without a login", {"--serve", "0.0.0.0:0"}, "refused: on an address other than this machine's own"},
      {"a port in use", {"--serve", takenPort}, "cannot listen on 127.0.0.1:" + takenPort + ": Address already in use"},
      {"a certificate that is none",
       {"--serve", "0", "--serve-user", "u", "--serve-password-file", password.fileName(), "--serve-cert",
        password.fileName(), "--serve-key", password.fileName()},
       "cannot use the certificate"},
  };
  for (const Case& c : cases) {
    const QString out = dir.filePath(c.name);
    const test::ProgramRun run =
        test::RunProgram(kProgram, QStringList{"test", "--size", "160x120", "--output", out} + c.arguments, 30000);
    EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.said)) << c.name << ": " << run.err.toStdString() << " without " << c.said.toStdString();
    EXPECT_TRUE(Recordings(out).isEmpty()) << c.name;
  }
  close(taken);
}

TEST(RecorderWeb, OverHttpsALoginIsAskedAndAWrongOneRefused) {
  QTemporaryDir dir;
  const QString cert = dir.filePath("cert.pem");
  const QString key = dir.filePath("key.pem");
  const test::ProgramRun openssl =
      test::RunProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                   "-days", "2", "-subj", "/CN=127.0.0.1"},
                       60000);
  ASSERT_EQ(openssl.exitCode, 0) << openssl.err.toStdString();
  QFile password(dir.filePath("web.password"));
  ASSERT_TRUE(password.open(QIODevice::WriteOnly));
  password.write("c0rrect horse\n");
  password.close();
  ChildProcess recorder;
  const int port = StartServed(recorder, {"test", "--size", "160x120", "--output", dir.filePath("out"),
                                          "--serve-user", "admin", "--serve-password-file", password.fileName(),
                                          "--serve-cert", cert, "--serve-key", key});
  ASSERT_GT(port, 0) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains(QString("serving https://127.0.0.1:%1/").arg(port))) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains("login required"));
  EXPECT_FALSE(recorder.Said().contains("c0rrect")) << "the password is never printed";

  httplib::SSLClient client("127.0.0.1", port);
  client.enable_server_certificate_verification(false);  // made here, signed by nobody
  const auto none = client.Get("/events.json");
  ASSERT_TRUE(none) << "no HTTPS answer";
  EXPECT_EQ(none->status, 401);
  EXPECT_NE(none->get_header_value("WWW-Authenticate").find("Basic"), std::string::npos);
  client.set_basic_auth("admin", "c0rrect hors");
  const auto wrong = client.Get("/live.jpg");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(wrong->body.find("\xFF\xD8"), std::string::npos) << "no picture for a wrong password";
  client.set_basic_auth("admin", "c0rrect horse");
  const auto right = client.Get("/events.json");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(right->body)).isObject());
  // Plain HTTP on the HTTPS port gives nothing.
  httplib::Client plain("127.0.0.1", port);
  const auto clear = plain.Get("/events.json");
  EXPECT_TRUE(!clear || clear->status != 200);
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
}

TEST(RecorderWeb, TenLiveViewersCostTheRecordingNoPicture) {
  QTemporaryDir dir;
  ChildProcess recorder;
  const int port = StartServed(recorder, {"test", "--size", "640x480", "--output", dir.path(), "--serve-viewers",
                                          "10", "--serve-clients", "16"});
  ASSERT_GT(port, 0) << recorder.Said().toStdString();
  constexpr int kViewers = 10;
  constexpr int kPicturesEach = 15;  // three seconds of the live view's 5 a second
  std::mutex mutex;
  std::condition_variable seen;
  std::vector<int> pictures(kViewers, 0);
  std::atomic<bool> enough{false};
  std::vector<std::thread> viewers;
  for (int v = 0; v < kViewers; ++v)
    viewers.emplace_back([&, v] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(10, 0);
      client.Get("/live.mjpg", [&](const char* data, std::size_t length) {
        const std::string chunk(data, length);
        int parts = 0;
        for (std::size_t at = chunk.find("--tambletframe"); at != std::string::npos; at = chunk.find("--tambletframe", at + 1)) ++parts;
        std::lock_guard lock(mutex);
        pictures[v] += parts;
        seen.notify_all();
        return !enough.load();
      });
    });
  {
    std::unique_lock lock(mutex);
    const bool all = seen.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::all_of(pictures.begin(), pictures.end(), [](int n) { return n >= kPicturesEach; });
    });
    ASSERT_TRUE(all) << "a viewer got too few pictures";
  }
  // One viewer more than allowed is told so; the pages are still served.
  httplib::Client extra("127.0.0.1", port);
  const auto refused = extra.Get("/live.mjpg");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  const auto page = extra.Get("/events.json");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  enough = true;
  recorder.Signal(SIGINT);
  ASSERT_EQ(recorder.Finish(30000), 0) << recorder.Said().toStdString();
  for (std::thread& t : viewers) t.join();

  // Every picture the source gave is in the file.
  static const QRegularExpression summary(R"(stopped: (\d+) pictures from .*, (\d+) files finished, (\d+) dropped)");
  const auto m = summary.match(recorder.Said());
  ASSERT_TRUE(m.hasMatch()) << recorder.Said().toStdString();
  EXPECT_EQ(m.captured(3).toInt(), 0) << recorder.Said().toStdString();
  int frames = 0;
  for (const QString& name : Recordings(dir.path())) frames += test::ProbeVideo(dir.filePath(name).toStdString()).frameCount;
  EXPECT_EQ(frames, m.captured(1).toInt()) << recorder.Said().toStdString();
  EXPECT_GT(frames, 25 * 3);
}

// A subscriber to every topic of the recorders, as a home-automation
// system is.
class Subscriber {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
  };
  explicit Subscriber(int port) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(client_, [](mosquitto* m, void*, int) { mosquitto_subscribe(m, nullptr, "tamblet/#", 1); });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->messages_.push_back({message->topic,
                              std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
                              message->retain});
      s->came_.notify_all();
    });
    mosquitto_connect(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  // The first message on `topic` whose payload holds `text`, waiting up
  // to timeoutMs for it.
  std::optional<Message> WaitFor(const std::string& topic, const std::string& text, int timeoutMs) {
    std::unique_lock lock(mutex_);
    std::optional<Message> found;
    came_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const Message& m : messages_)
        if (m.topic == topic && m.payload.find(text) != std::string::npos) found = m;
      return found.has_value();
    });
    return found;
  }

 private:
  mosquitto* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable came_;
  std::vector<Message> messages_;
};

TEST(RecorderWeb, AnEventReachesTheReviewPageTheEventListAndTheBroker) {
  if (!QFile::exists(kBroker)) GTEST_SKIP() << kBroker.toStdString() << " is missing (Debian package mosquitto)";
  QTemporaryDir dir;
  // A camera's stream, in real time, over and over: a person crossing
  // after four seconds, a car later.
  const headless_test::CameraFootage footage = headless_test::StreetWithTwoCrossings();
  const std::string source = dir.filePath("street.avi").toStdString();
  std::string error;
  ASSERT_TRUE(headless_test::WriteCameraFootage(footage, source, &error)) << error;
  const int streamPort = test::FreeLoopbackPort();
  ChildProcess camera;
  ASSERT_TRUE(camera.Start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                                      QString::fromStdString(source), "-c", "copy", "-f", "mpegts", "-listen", "1",
                                      QString("http://127.0.0.1:%1").arg(streamPort)}));
  // A broker of its own, on a free port.
  const int brokerPort = test::FreeLoopbackPort();
  const QString brokerConfig = dir.filePath("mosquitto.conf");
  {
    QFile file(brokerConfig);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stderr\n"
                       "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n")
                   .arg(brokerPort)
                   .toUtf8());
  }
  ChildProcess broker;
  ASSERT_TRUE(broker.Start(kBroker, {"-c", brokerConfig}));
  ASSERT_TRUE(broker.WaitForLine("running", 15000)) << broker.Said().toStdString();
  Subscriber subscriber(brokerPort);

  const QString out = dir.filePath("out");
  ChildProcess recorder;
  const int port = StartServed(
      recorder, {"--source", QString("http://127.0.0.1:%1").arg(streamPort), "--output", out, "--name", "porch",
                 "--motion-only", "--region", QString("0,%1,320,%2").arg(footage.stripHeight).arg(240 - footage.stripHeight),
                 "--before", "1", "--after", "1", "--mqtt", QString("127.0.0.1:%1").arg(brokerPort)});
  ASSERT_GT(port, 0) << recorder.Said().toStdString();
  const auto online = subscriber.WaitFor("tamblet/porch/state", "online", 30000);
  ASSERT_TRUE(online) << recorder.Said().toStdString();

  ASSERT_TRUE(recorder.WaitForLine("recording ", 60000)) << recorder.Said().toStdString();
  const auto start = subscriber.WaitFor("tamblet/porch/event", "\"event\":\"start\"", 10000);
  ASSERT_TRUE(start) << recorder.Said().toStdString();
  ASSERT_TRUE(recorder.WaitForLine("finished ", 60000)) << recorder.Said().toStdString();
  QElapsedTimer sinceEnd;
  sinceEnd.start();
  static const QRegularExpression finished(R"(finished (\S+\.(?:avi|mkv|mp4)): (\d+) frames)");
  const auto m = finished.match(recorder.Said());
  ASSERT_TRUE(m.hasMatch()) << recorder.Said().toStdString();
  const QString clip = m.captured(1);

  // Within a second of its end the review page lists it.
  httplib::Client client("127.0.0.1", port);
  bool listed = false;
  while (!listed && sinceEnd.elapsed() < 1000) {
    const auto page = client.Get("/");
    listed = page && page->status == 200 && page->body.find(clip.toStdString()) != std::string::npos;
  }
  EXPECT_TRUE(listed) << "the review page did not list " << clip.toStdString() << " within a second of its end";

  const auto json = client.Get("/events.json");
  ASSERT_TRUE(json);
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json->body));
  ASSERT_TRUE(document.isObject()) << json->body;
  EXPECT_EQ(document["camera"].toString(), "porch");
  const QJsonObject event = document["events"].toArray().at(0).toObject();
  EXPECT_EQ(event["file"].toString(), clip);
  EXPECT_EQ(event["frames"].toInt(), m.captured(2).toInt());
  EXPECT_TRUE(QTime::fromString(event["start_time_of_day"].toString(), "HH:mm:ss.zzz").isValid()) << json->body;
  // Its clip, byte for byte, and its first picture.
  const auto served = client.Get(event["clip"].toString().toStdString());
  ASSERT_TRUE(served);
  QFile file(QDir(out).filePath(clip));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(served->status, 200);
  EXPECT_TRUE(served->body == file.readAll().toStdString()) << "the clip served is not the file";
  const auto first = client.Get(event["pictures"].toObject()["first"].toString().toStdString());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(first->body), "JPEG").isNull());

  // The broker heard of its end, with the file; killed, the recorder is
  // "offline" by its last will, kept for those who come later.
  const auto end = subscriber.WaitFor("tamblet/porch/event", "\"event\":\"end\"", 10000);
  ASSERT_TRUE(end);
  const QJsonDocument endJson = QJsonDocument::fromJson(QByteArray::fromStdString(end->payload));
  EXPECT_TRUE(endJson["file"].toString().endsWith(clip)) << end->payload;
  EXPECT_EQ(endJson["frames"].toInt(), m.captured(2).toInt()) << end->payload;
  recorder.Signal(SIGKILL);
  recorder.Finish(15000);
  const auto offline = subscriber.WaitFor("tamblet/porch/state", "offline", 30000);
  ASSERT_TRUE(offline) << "no last will";
  Subscriber later(brokerPort);
  const auto kept = later.WaitFor("tamblet/porch/state", "offline", 10000);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->retained);

  // Stopped as a service is, a recorder says "offline" itself.
  ChildProcess yard;
  ASSERT_TRUE(yard.Start(kProgram, {"test", "--size", "160x120", "--output", dir.filePath("yard"), "--name", "yard",
                                    "--mqtt", QString("127.0.0.1:%1").arg(brokerPort)}));
  ASSERT_TRUE(later.WaitFor("tamblet/yard/state", "online", 30000)) << yard.Said().toStdString();
  yard.Signal(SIGTERM);
  EXPECT_EQ(yard.Finish(15000), 0) << yard.Said().toStdString();
  EXPECT_TRUE(later.WaitFor("tamblet/yard/state", "offline", 10000)) << yard.Said().toStdString();
}

TEST(RecorderWeb, ABrokerThatIsNotThereHoldsNothingUp) {
  QTemporaryDir dir;
  ChildProcess recorder;
  // Segments of 1.2 seconds: one finished while nobody took the notices.
  ASSERT_TRUE(recorder.Start(kProgram, {"test", "--size", "320x240", "--output", dir.path(), "--segment", "0.02",
                                        "--mqtt", QString("127.0.0.1:%1").arg(test::FreeLoopbackPort())}));
  ASSERT_TRUE(recorder.WaitForLine("finished ", 30000)) << recorder.Said().toStdString();
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Finish(15000), 0) << recorder.Said().toStdString();
  EXPECT_TRUE(recorder.Said().contains(", 0 dropped")) << recorder.Said().toStdString();
}

}  // namespace
