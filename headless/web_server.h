#pragma once
// The recorder's web face: its live view, its events and the review page,
// over HTTP or HTTPS, read-only.
//
//   /                 the review page (also /review.html)
//   /live             a page showing the live view
//   /live.mjpg        the live view, multipart MJPEG (an <img> shows it)
//   /live.jpg         a still of the live view
//   /events.json      this run's events, with times of day
//   /events/N/first.jpg, /events/N/last.jpg   an event's pictures
//   /<path>           a file of the output folder (a clip), never outside it:
//                     no "..", no hidden names, no links on the way
//
// Bounded: at most maxClients requests are served at once (one thread
// each, the rest wait and are told the server is busy), of them at most
// maxViewers live streams. A login, when set, guards every path.
//
// Threads: its own (the server's pool); the recording only meets it through
// LivePicture and EventBoard, which never make the recording wait.

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

namespace headless {

class BasicAuth;
class EventBoard;
class LivePicture;

struct WebServerSettings {
  QString address = "127.0.0.1";
  int port = 0;  // 0: any free port (Port() tells which)
  QString user;  // empty: no login (the options allow that on loopback only)
  QString password;
  QString certFile;  // both set: HTTPS
  QString keyFile;
  int maxClients = 16;
  int maxViewers = 8;
  QString folder;
};

class WebServer {
 public:
  WebServer(WebServerSettings settings, LivePicture& live, EventBoard& board);
  ~WebServer();  // stops serving and waits for its threads
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving; false with *error when it cannot (address in
  // use, certificate unreadable).
  bool Start(QString* error);
  int Port() const { return port_; }
  bool Secure() const;
  void Stop();

 private:
  void Route();
  int FolderFd();

  WebServerSettings settings_;
  LivePicture& live_;
  EventBoard& board_;
  std::unique_ptr<BasicAuth> auth_;
  std::unique_ptr<httplib::Server> server_;
  std::mutex folderMutex_;
  int folderFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

// A file of the folder for reading: `path` is the request's decoded path
// below the root ("2027-01-02/18-00-03.avi"). Opened part by part with
// O_NOFOLLOW beneath the folder's descriptor, so a link anywhere on the
// way, "..", "." or a hidden name (the recorder's own lists, unfinished
// files) is refused; -1 with errno set (ENOENT, EACCES for a refused name,
// ELOOP for a link) when it cannot be given. The caller closes it.
int OpenInFolder(int folderFd, const std::string& path);

}  // namespace headless
