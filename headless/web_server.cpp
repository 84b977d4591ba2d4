#include "headless/web_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <QFile>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "headless/basic_auth.h"
#include "headless/event_board.h"
#include "headless/live_picture.h"

namespace headless {
namespace {

constexpr char kBoundary[] = "tambletframe";

// Set on the thread that serves a connection the pool had no room for: it
// is answered "busy" at once.
thread_local bool tlOverflow = false;

// The server's threads: `size` serve requests; connections beyond them go to
// one more thread that only tells them the server is busy, so that a flood
// of clients costs a queue of sockets, not threads or memory per request.
class BoundedPool final : public httplib::TaskQueue {
 public:
  explicit BoundedPool(std::size_t size) : size_(size) {
    for (std::size_t i = 0; i < size; ++i) workers_.emplace_back([this] { Serve(queue_, false); });
    workers_.emplace_back([this] { Serve(overflow_, true); });
  }
  ~BoundedPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (busy_ + queue_.size() < size_) queue_.push_back(std::move(fn));
      else overflow_.push_back(std::move(fn));
    }
    wake_.notify_all();
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (down_) return;
      down_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

 private:
  void Serve(std::deque<std::function<void()>>& queue, bool overflow) {
    tlOverflow = overflow;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return down_ || !queue.empty(); });
      if (queue.empty()) return;  // down, and nothing left to close
      auto fn = std::move(queue.front());
      queue.pop_front();
      if (!overflow) ++busy_;
      lock.unlock();
      fn();
      lock.lock();
      if (!overflow) --busy_;
    }
  }

  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> overflow_;
  std::size_t busy_ = 0;
  bool down_ = false;
  std::vector<std::thread> workers_;
};

std::string ContentType(const std::string& path) {
  const auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "avi") return "video/x-msvideo";
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "csv") return "text/csv; charset=utf-8";
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

void Refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

constexpr char kLivePage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Live view</title>"
    "<style>body{margin:0;background:#111;color:#ddd;font-family:sans-serif}"
    "img{display:block;max-width:100vw;max-height:95vh;margin:auto}p{text-align:center}</style></head>"
    "<body><img id=\"live\" src=\"/live.mjpg\" alt=\"live view\">"
    "<p><a href=\"/\" style=\"color:#9cf\">events</a> &middot; <a href=\"/events.json\" style=\"color:#9cf\">"
    "events.json</a></p></body></html>\n";

}  // namespace

int OpenInFolder(int folderFd, const std::string& path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t slash = path.find('/', from);
    const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  if (parts.empty()) {
    errno = ENOENT;
    return -1;
  }
  for (const std::string& part : parts) {
    // ".." and "." would step about; hidden names are the recorder's own
    // lists and files not yet finished.
    if (part[0] == '.' || part.find('\0') != std::string::npos) {
      errno = EACCES;
      return -1;
    }
  }
  int dir = dup(folderFd);
  if (dir < 0) return -1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    const int next = openat(dir, parts[i].c_str(), flags);
    const int saved = errno;
    close(dir);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    dir = next;
  }
  struct stat info {};
  if (fstat(dir, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(dir);
    errno = EACCES;  // a folder, a pipe, a device: nothing to give
    return -1;
  }
  // Opened without blocking so that a pipe put in a clip's place cannot
  // hold a thread; reads of the file itself block as usual.
  fcntl(dir, F_SETFL, fcntl(dir, F_GETFL) & ~O_NONBLOCK);
  return dir;
}

WebServer::WebServer(WebServerSettings settings, LivePicture& live, EventBoard& board)
    : settings_(std::move(settings)), live_(live), board_(board) {
  if (!settings_.user.isEmpty())
    auth_ = std::make_unique<BasicAuth>(settings_.user.toStdString(), settings_.password.toStdString());
}

WebServer::~WebServer() {
  Stop();
  if (folderFd_ >= 0) close(folderFd_);
}

bool WebServer::Secure() const { return !settings_.certFile.isEmpty() && !settings_.keyFile.isEmpty(); }

bool WebServer::Start(QString* error) {
  if (Secure()) {
    auto secure = std::make_unique<httplib::SSLServer>(QFile::encodeName(settings_.certFile).constData(),
                                                       QFile::encodeName(settings_.keyFile).constData());
    if (!secure->is_valid()) {
      *error = QString("cannot use the certificate %1 with the key %2 (unreadable, or not a matching PEM pair)")
                   .arg(settings_.certFile, settings_.keyFile);
      return false;
    }
    server_ = std::move(secure);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  const auto clients = static_cast<std::size_t>(std::max(1, settings_.maxClients));
  server_->new_task_queue = [clients] { return new BoundedPool(clients); };
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->set_keep_alive_timeout(2);
  server_->set_payload_max_length(64 * 1024);
  Route();
  const std::string host = settings_.address.toStdString();
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, settings_.port) ? settings_.port : -1;
  }
  if (port_ <= 0) {
    *error = QString("cannot listen on %1:%2: %3")
                 .arg(settings_.address)
                 .arg(settings_.port)
                 .arg(errno ? qt_error_string(errno) : QString("the address cannot be bound"));
    return false;
  }
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void WebServer::Stop() {
  stopping_ = true;
  live_.Shut();  // live streams end at once
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
}

int WebServer::FolderFd() {
  // Opened at the first request: the recorder makes the folder as it
  // starts, after the server is up.
  std::lock_guard lock(folderMutex_);
  if (folderFd_ < 0)
    folderFd_ = open(QFile::encodeName(settings_.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) errno = ENOENT;
  return folderFd_;
}

namespace {

// Before any route: a server too busy to answer, a method that would change
// something, or a missing login ends the request here.
httplib::Server::HandlerResponse Gate(BasicAuth* auth, const httplib::Request& req, httplib::Response& res) {
  if (tlOverflow) {
    res.set_header("Retry-After", "2");
    res.set_header("Connection", "close");
    Refuse(res, 503, "busy: too many clients at once");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    Refuse(res, 405, "this server only shows; nothing on it changes");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!auth) return httplib::Server::HandlerResponse::Unhandled;
  const BasicAuth::Verdict verdict = auth->Check(req.get_header_value("Authorization"));
  if (verdict.allowed) return httplib::Server::HandlerResponse::Unhandled;
  if (verdict.delay.count() > 0) std::this_thread::sleep_for(verdict.delay);
  res.set_header("WWW-Authenticate", "Basic realm=\"tamblet-record\", charset=\"UTF-8\"");
  Refuse(res, 401, "a user name and password are needed");
  return httplib::Server::HandlerResponse::Handled;
}

void ServeEventPicture(const EventBoard& board, const httplib::Request& req, httplib::Response& res) {
  const auto picture = board.PictureOf(std::stoll(req.matches[1].str()),
                                       req.matches[2].str() == "first" ? EventBoard::Picture::First
                                                                       : EventBoard::Picture::Last);
  if (!picture) return Refuse(res, 404, "no such picture");
  res.set_content(*picture, "image/jpeg");
}

void ServeStill(LivePicture& live, httplib::Response& res) {
  const auto jpeg = live.Still(std::chrono::seconds(3));
  if (!jpeg) {
    res.set_header("Retry-After", "1");
    return Refuse(res, 503, "no picture yet: the source is not delivering");
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_content(jpeg->bytes, "image/jpeg");
}

// The live view as multipart MJPEG, a picture a part, until the viewer
// leaves or the server stops.
void ServeLiveStream(LivePicture& live, int maxViewers, const std::atomic<bool>& stopping, httplib::Response& res) {
  if (!live.AddViewer(maxViewers)) return Refuse(res, 503, "too many live viewers; try again later");
  res.set_header("Cache-Control", "no-cache, no-store");
  auto last = std::make_shared<std::int64_t>(0);
  res.set_content_provider(
      std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
      [&live, &stopping, last](std::size_t, httplib::DataSink& sink) {
        if (stopping) return false;
        auto jpeg = live.Next(*last, std::chrono::seconds(1));
        if (stopping) return false;
        // Nothing new (the source is away): the last picture again, which
        // also finds a viewer that left and frees its place.
        if (!jpeg) jpeg = live.Latest();
        if (!jpeg) return sink.is_writable();
        *last = jpeg->number;
        const std::string head = std::string("--") + kBoundary +
                                 "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(jpeg->bytes.size()) + "\r\n\r\n";
        return sink.write(head.data(), head.size()) && sink.write(jpeg->bytes.data(), jpeg->bytes.size()) &&
               sink.write("\r\n", 2);
      },
      [&live](bool) { live.RemoveViewer(); });
}

// A file of the folder (its descriptor, or -1 when it is not there),
// read-only and never outside it.
void ServeFile(int folder, const httplib::Request& req, httplib::Response& res) {
  const int fd = folder < 0 ? -1 : OpenInFolder(folder, req.path.substr(1));
  if (fd < 0) {
    if (errno == ENOENT) return Refuse(res, 404, "not found");
    return Refuse(res, 403, "refused: only files inside the recordings folder are shown, never through links");
  }
  struct stat info {};
  fstat(fd, &info);
  auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
    close(*f);
    delete f;
  });
  res.set_content_provider(
      static_cast<std::size_t>(info.st_size), ContentType(req.path),
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        const std::size_t want = std::min(length, sizeof buffer);
        const ssize_t got = pread(*file, buffer, want, static_cast<off_t>(offset));
        if (got <= 0) return false;
        return sink.write(buffer, static_cast<std::size_t>(got));
      },
      [file](bool) {});
}

}  // namespace

void WebServer::Route() {
  httplib::Server& s = *server_;
  s.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return Gate(auth_.get(), req, res); });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content(res.status == 404 ? "not found\n" : "refused\n", "text/plain; charset=utf-8");
    }
  });

  const auto review = [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_content(board_.ReviewPage(), "text/html; charset=utf-8");
  };
  s.Get("/", review);
  s.Get("/review.html", review);
  s.Get("/live", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kLivePage, "text/html; charset=utf-8");
  });
  s.Get("/events.json", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_content(board_.EventsJson(), "application/json");
  });
  s.Get(R"(/events/(\d{1,18})/(first|last)\.jpg)",
        [this](const httplib::Request& req, httplib::Response& res) { ServeEventPicture(board_, req, res); });
  s.Get("/live.jpg", [this](const httplib::Request&, httplib::Response& res) { ServeStill(live_, res); });
  s.Get("/live.mjpg", [this](const httplib::Request&, httplib::Response& res) {
    ServeLiveStream(live_, settings_.maxViewers, stopping_, res);
  });
  // Anything else: a file of the folder, read-only and never outside it.
  s.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) { ServeFile(FolderFd(), req, res); });
}

}  // namespace headless
