#include "tests/support/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QStringList>
#include <vector>

extern char** environ;

namespace test {

HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ > 0) {
    std::string ignored;
    Call("Browser.close", {}, &ignored, false, 5000);
    // Waited for briefly; a browser that does not close is stopped.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
}

QString HeadlessBrowser::Find() { return QStandardPaths::findExecutable("chromium"); }

bool HeadlessBrowser::Start(int width, int height, std::string* error) {
  const QString chromium = Find();
  if (chromium.isEmpty()) {
    *error = "chromium is not installed";
    return false;
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *error = "no pipe";
    return false;
  }
  // Kept off the network and away from any profile; media may play unasked.
  const QStringList arguments{chromium,
                              "--headless",
                              "--remote-debugging-pipe",
                              "--no-sandbox",
                              "--disable-gpu",
                              "--disable-quic",
                              "--no-first-run",
                              "--disable-background-networking",
                              "--disable-component-update",
                              "--disable-sync",
                              "--mute-audio",
                              "--autoplay-policy=no-user-gesture-required",
                              "--hide-scrollbars",
                              "--user-data-dir=" + profile_.path(),
                              QString("--window-size=%1,%2").arg(width).arg(height),
                              "about:blank"};
  std::vector<QByteArray> bytes;
  for (const QString& a : arguments) bytes.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 3);
  posix_spawn_file_actions_adddup2(&actions, out[1], 4);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  toBrowser_ = in[1];
  fromBrowser_ = out[0];
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start chromium";
    return false;
  }
  const QJsonObject target = Call("Target.createTarget", {{"url", "about:blank"}}, error, false);
  if (!error->empty()) return false;
  const QJsonObject attached =
      Call("Target.attachToTarget", {{"targetId", target.value("targetId")}, {"flatten", true}}, error, false);
  if (!error->empty()) return false;
  session_ = attached.value("sessionId").toString();
  Call("Emulation.setDeviceMetricsOverride",
       {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, error);
  if (!error->empty()) return false;
  Call("Page.enable", {}, error);
  return error->empty();
}

bool HeadlessBrowser::Send(const QJsonObject& message, std::string* error) {
  QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
  text.append('\0');
  qsizetype done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(toBrowser_, text.constData() + done, static_cast<size_t>(text.size() - done));
    if (wrote <= 0) {
      *error = "the browser went away";
      return false;
    }
    done += wrote;
  }
  return true;
}

QJsonObject HeadlessBrowser::Call(const QString& method, const QJsonObject& params, std::string* error, bool inPage,
                                  int timeoutMs) {
  error->clear();
  const int id = nextId_++;
  QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
  if (inPage) message.insert("sessionId", session_);
  if (!Send(message, error)) return {};
  QElapsedTimer clock;
  clock.start();
  while (true) {
    const std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(pending_.substr(0, end))).object();
      pending_.erase(0, end + 1);
      if (reply.value("id").toInt() != id) continue;  // an event, or an older answer
      if (reply.contains("error")) {
        *error = method.toStdString() + ": " + QJsonDocument(reply.value("error").toObject()).toJson().toStdString();
        return {};
      }
      return reply.value("result").toObject();
    }
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) {
      *error = method.toStdString() + ": no answer from the browser";
      return {};
    }
    pollfd waiting{fromBrowser_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    const ssize_t got = read(fromBrowser_, buffer, sizeof buffer);
    if (got <= 0) {
      *error = method.toStdString() + ": the browser went away";
      return {};
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool HeadlessBrowser::Open(const QString& url, std::string* error) {
  Call("Page.navigate", {{"url", url}}, error);
  if (!error->empty()) return false;
  return WaitFor("document.readyState === 'complete'", 30000, error);
}

QJsonValue HeadlessBrowser::Evaluate(const QString& expression, std::string* error) {
  const QJsonObject result =
      Call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, error);
  if (!error->empty()) return QJsonValue::Undefined;
  if (result.contains("exceptionDetails")) {
    *error = "the script failed: " + QJsonDocument(result.value("exceptionDetails").toObject()).toJson().toStdString();
    return QJsonValue::Undefined;
  }
  return result.value("result").toObject().value("value");
}

bool HeadlessBrowser::WaitFor(const QString& expression, int timeoutMs, std::string* error) {
  // The page waits for itself, so no wall-clock sleep here: a promise that
  // settles when the expression holds or the time is up.
  const QString script = QString("new Promise((done) => { const t0 = performance.now(); (function check() {"
                                 " let ok = false; try { ok = !!(%1); } catch (e) {}"
                                 " if (ok) done(true); else if (performance.now() - t0 > %2) done(false);"
                                 " else setTimeout(check, 20); })(); })")
                             .arg(expression)
                             .arg(timeoutMs);
  const QJsonValue value = Evaluate(script, error);
  if (!error->empty()) return false;
  if (!value.toBool()) {
    *error = "waited " + std::to_string(timeoutMs) + " ms in vain for: " + expression.toStdString();
    return false;
  }
  return true;
}

bool HeadlessBrowser::Click(double x, double y, std::string* error) {
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    Call("Input.dispatchMouseEvent",
         {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}}, error);
    if (!error->empty()) return false;
  }
  return true;
}

bool HeadlessBrowser::Press(const QString& key, std::string* error) {
  struct Code {
    const char* key;
    int virtualKey;
  };
  static constexpr Code kCodes[] = {{"ArrowDown", 40}, {"ArrowUp", 38}, {"Escape", 27}};
  int virtualKey = key.size() == 1 ? key.toUpper().at(0).unicode() : 0;
  for (const Code& c : kCodes)
    if (key == c.key) virtualKey = c.virtualKey;
  for (const char* type : {"keyDown", "keyUp"}) {
    QJsonObject params{{"type", type}, {"key", key}, {"windowsVirtualKeyCode", virtualKey}};
    if (key.size() == 1 && QString(type) == "keyDown") params.insert("text", key);
    Call("Input.dispatchKeyEvent", params, error);
    if (!error->empty()) return false;
  }
  return true;
}

bool HeadlessBrowser::Screenshot(const QString& pngPath, std::string* error) {
  const QJsonObject shot = Call("Page.captureScreenshot", {{"format", "png"}}, error);
  if (!error->empty()) return false;
  QFile file(pngPath);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(QByteArray::fromBase64(shot.value("data").toString().toLatin1())) <= 0) {
    *error = "cannot write " + pngPath.toStdString();
    return false;
  }
  return true;
}

}  // namespace test
