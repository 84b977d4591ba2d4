#include "batch/sharding/attempt_log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <vector>

#include "batch/sharding/input_report_folder.h"
#include "batch/common/regular_file.h"

namespace batch {

namespace {

constexpr char kAttemptLine[] = "attempt ";
constexpr char kEndLine[] = "ended ";
constexpr char kSuffix[] = ".attempts";

// A signal handler reaches only what is global: the open notes, each slot
// holding a descriptor plus one, 0 where it is free.
std::atomic<int> gOpenNotes[256];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, 32> gPreviousActions{};

void Register(int fd) {
  for (auto& slot : gOpenNotes) {
    int free = 0;
    if (slot.compare_exchange_strong(free, fd + 1)) return;
  }
}

void Unregister(int fd) {
  for (auto& slot : gOpenNotes) {
    int expected = fd + 1;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// Async-signal-safe: only write(2) and fixed buffers.
void OnFatalSignal(int signal, siginfo_t* info, void*) {
  char line[64] = "ended signal ";
  std::size_t length = std::strlen(line);
  char digits[8];
  int count = 0;
  for (int n = signal; n > 0 && count < 7; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
  while (count > 0) line[length++] = digits[--count];
  line[length++] = '\n';
  for (auto& slot : gOpenNotes) {
    const int fd = slot.load() - 1;
    if (fd >= 0 && write(fd, line, length) < 0) continue;
  }
  // The handler from before (the default, or a sanitizer's) takes over: a
  // fault happens again when this returns, a sent signal is sent again.
  sigaction(signal, &gPreviousActions[static_cast<std::size_t>(signal)], nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

// "signal 11 (Segmentation fault)" for "signal 11"; the end of an attempt
// as a person reads it.
std::string Described(const std::string& end) {
  if (end.empty()) return "without a word: killed, or the machine stopped";
  if (end.rfind("signal ", 0) == 0) {
    const int number = std::atoi(end.c_str() + 7);
    if (number > 0) return end + " (" + strsignal(number) + ")";
  }
  return end;
}

}  // namespace

AttemptLog::~AttemptLog() {
  std::lock_guard lock(mutex_);
  for (const auto& [input, fd] : open_) {
    Unregister(fd);
    close(fd);
  }
}

std::string AttemptLog::PathFor(const std::string& input) const {
  std::string path = InputReportFolder(folder_).PathFor(input);
  path.resize(path.size() - std::strlen(InputReportFolder::kSuffix));
  return path + kSuffix;
}

EarlierAttempts AttemptLog::Earlier(const std::string& input, const std::string& stateKey) const {
  EarlierAttempts earlier;
  const std::string path = PathFor(input);
  if (!NotARegularFile(path).empty()) return earlier;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return earlier;
  std::vector<std::string> ends;  // of the attempts at this state, in order
  bool current = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const std::string line = raw.toStdString();
    if (line.rfind(kAttemptLine, 0) == 0) {
      current = line.substr(std::strlen(kAttemptLine)) == stateKey;
      if (current) ends.emplace_back();
    } else if (current && line.rfind(kEndLine, 0) == 0 && ends.back().empty()) {
      ends.back() = line.substr(std::strlen(kEndLine));
    }
  }
  earlier.unfinished = static_cast<int>(ends.size());
  if (ends.size() >= 2 && ends[ends.size() - 1] == ends[ends.size() - 2])
    earlier.repeatedEnd = Described(ends.back());
  return earlier;
}

bool AttemptLog::Started(const std::string& input, const std::string& stateKey, std::string* error) {
  const std::string path = PathFor(input);
  // Non-blocking: a named pipe in its place fails the open rather than
  // waiting for a reader.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
  const std::string line = kAttemptLine + stateKey + "\n";
  if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fdatasync(fd) != 0) {
    *error = "cannot note the attempt in " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  std::lock_guard lock(mutex_);
  open_[input] = fd;
  Register(fd);
  return true;
}

void AttemptLog::Ended(const std::string& input) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(input);
  if (it == open_.end()) return;
  Unregister(it->second);
  close(it->second);
  open_.erase(it);
  unlink(PathFor(input).c_str());
}

void NoteFatalSignals() {
  for (const int signal : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &gPreviousActions[static_cast<std::size_t>(signal)]);
  }
}

}  // namespace batch
