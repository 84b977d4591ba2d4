#pragma once
// Runs a user's program when something happens (a motion event starts or
// ends), the way a service should: without a shell (the command line is
// split into the program and its arguments, quotes keeping blanks; nothing
// in an event's fields can become a command), the event's fields as
// environment variables, at most one run at a time (an event that comes
// while the last run goes on waits for it, up to kMaxWaiting events; one
// more is not run, and says so), and a run that takes longer than its time
// limit is stopped (SIGTERM, then SIGKILL a second later). What became of
// each run is told as a line of text for the log.
//
// Not thread-safe: one thread starts runs and polls.

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace platform {

class EventHook {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Fields = std::vector<std::pair<QString, QString>>;  // name (without prefix), value

  // commandLine: as a user types it; empty: no hook. Fields become
  // environment variables named prefix + name ("TAMBLET_" + "START").
  EventHook(QString name, const QString& commandLine, QString prefix, std::chrono::milliseconds timeLimit,
            Clock clock = std::chrono::steady_clock::now);
  ~EventHook();  // stops a run still going, and waits for it
  EventHook(const EventHook&) = delete;
  EventHook& operator=(const EventHook&) = delete;

  static constexpr std::size_t kMaxWaiting = 16;

  bool Set() const { return !arguments_.empty(); }
  // Starts the program, or queues the event behind the run in progress; a
  // line for the log when it cannot (too many waiting, it cannot be
  // started), empty when it was started or queued, or there is no hook.
  QString Run(const Fields& fields);
  // Collects a run that ended (and starts the next event's), and stops one
  // past its limit: lines for the log when something happened, else empty.
  // Call now and then.
  QString Poll();
  // Polls until every queued event has been run and has ended (or was
  // stopped at its limit).
  QString Wait();
  bool Running() const { return pid_ > 0; }

 private:
  QString name_;
  QStringList arguments_;
  QString prefix_;
  std::chrono::milliseconds timeLimit_;
  Clock clock_;
  QString Start(const Fields& fields);

  pid_t pid_ = -1;
  std::vector<Fields> waiting_;
  std::chrono::steady_clock::time_point started_;
  bool terminated_ = false;
  std::chrono::steady_clock::time_point terminatedAt_;
};

}  // namespace platform
