#include "platform/event_hook.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {

constexpr std::chrono::seconds kKillAfterTerm{1};

QString Described(int status) {
  if (WIFEXITED(status)) return QString("ended with exit status %1").arg(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return QString("was ended by signal %1").arg(WTERMSIG(status));
  return "ended";
}

}  // namespace

EventHook::EventHook(QString name, const QString& commandLine, QString prefix, std::chrono::milliseconds timeLimit,
                     Clock clock)
    : name_(std::move(name)),
      arguments_(QProcess::splitCommand(commandLine)),
      prefix_(std::move(prefix)),
      timeLimit_(timeLimit),
      clock_(std::move(clock)) {}

EventHook::~EventHook() {
  waiting_.clear();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  Wait();
}

QString EventHook::Run(const Fields& fields) {
  if (!Set()) return {};
  const QString ended = Poll();
  if (pid_ <= 0) {
    const QString started = Start(fields);
    return ended.isEmpty() ? started : started.isEmpty() ? ended : ended + "; " + started;
  }
  if (waiting_.size() >= kMaxWaiting)
    return QString("%1: %2 is still running with %3 events waiting: not run for this one")
        .arg(name_, arguments_.front())
        .arg(waiting_.size());
  waiting_.push_back(fields);
  return ended;
}

QString EventHook::Start(const Fields& fields) {
  std::vector<QByteArray> argumentBytes;
  for (const QString& argument : arguments_) argumentBytes.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& bytes : argumentBytes) argv.push_back(bytes.data());
  argv.push_back(nullptr);
  // The environment of this process, without older values of the fields.
  std::vector<QByteArray> environmentBytes;
  const QByteArray ownPrefix = prefix_.toLocal8Bit();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::strncmp(*entry, ownPrefix.constData(), static_cast<std::size_t>(ownPrefix.size())) != 0)
      environmentBytes.emplace_back(*entry);
  for (const auto& [field, value] : fields) environmentBytes.push_back((prefix_ + field + "=" + value).toLocal8Bit());
  std::vector<char*> envp;
  for (QByteArray& bytes : environmentBytes) envp.push_back(bytes.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), envp.data());
  if (failed != 0) return QString("%1: cannot start %2: %3").arg(name_, arguments_.front(), std::strerror(failed));
  pid_ = pid;
  started_ = clock_();
  terminated_ = false;
  return {};
}

QString EventHook::Poll() {
  if (pid_ <= 0) return {};
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    const pid_t was = pid_;
    pid_ = -1;
    QString said = done < 0 ? QString("%1: %2 (process %3) is gone").arg(name_, arguments_.front()).arg(was)
                            : QString("%1: %2 %3%4")
                                  .arg(name_, arguments_.front(), Described(status),
                                       terminated_ ? " (stopped at its time limit)" : "");
    if (!waiting_.empty()) {
      const Fields next = waiting_.front();
      waiting_.erase(waiting_.begin());
      if (const QString started = Start(next); !started.isEmpty()) said += "; " + started;
    }
    return said;
  }
  const auto now = clock_();
  if (!terminated_ && now - started_ >= timeLimit_) {
    ::kill(pid_, SIGTERM);
    terminated_ = true;
    terminatedAt_ = now;
  } else if (terminated_ && now - terminatedAt_ >= kKillAfterTerm) {
    ::kill(pid_, SIGKILL);
  }
  return {};
}

QString EventHook::Wait() {
  QStringList said;
  while (pid_ > 0) {
    if (const QString line = Poll(); !line.isEmpty()) said << line;
    if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return said.join("; ");
}

}  // namespace platform
