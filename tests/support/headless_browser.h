#pragma once
// A real browser for tests: headless Chromium driven over its DevTools
// protocol on a pipe (no port, no network), so a test can load a page,
// wait for what the page's script does, click, press keys, run script and
// take a screenshot at a fixed window size, as a user's browser would show it.
//
//   test::HeadlessBrowser browser;
//   ASSERT_TRUE(browser.Start(1400, 900, &error)) << error;
//   ASSERT_TRUE(browser.Open("file:///tmp/page.html", &error)) << error;
//   QJsonValue title = browser.Evaluate("document.title", &error);
//
// Not thread-safe; one page at a time.

#include <sys/types.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>
#include <string>

namespace test {

class HeadlessBrowser {
 public:
  HeadlessBrowser() = default;
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // The chromium on the PATH, or empty (the test then skips).
  static QString Find();

  bool Start(int width, int height, std::string* error);
  // Loads url and waits for its load event.
  bool Open(const QString& url, std::string* error);
  // The value of a script expression (a promise is awaited), or undefined
  // with *error set.
  QJsonValue Evaluate(const QString& expression, std::string* error);
  // Waits until the expression is truthy, checking every few milliseconds
  // of the page's own time; false at the time-out.
  bool WaitFor(const QString& expression, int timeoutMs, std::string* error);
  // A left click at page coordinates, as a mouse gives it.
  bool Click(double x, double y, std::string* error);
  // A key press (DOM key names: "ArrowDown", "j").
  bool Press(const QString& key, std::string* error);
  bool Screenshot(const QString& pngPath, std::string* error);

 private:
  QJsonObject Call(const QString& method, const QJsonObject& params, std::string* error, bool inPage = true,
                   int timeoutMs = 60000);
  bool Send(const QJsonObject& message, std::string* error);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  QString session_;
  std::string pending_;
  QTemporaryDir profile_;
};

}  // namespace test
