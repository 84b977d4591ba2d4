// Event programs: run without a shell, told the event through their
// environment, one at a time, stopped at their time limit.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>

#include "platform/event_hook.h"

namespace {

using platform::EventHook;
using namespace std::chrono_literals;

QString Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(EventHook, RunsTheProgramWithTheEventInItsEnvironmentAndNoShell) {
  QTemporaryDir dir;
  const QString log = dir.filePath("log.txt");
  const QString script = dir.filePath("hook.sh");
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("printf '%s|%s|%s|%s|%s\\n' \"$2\" \"$3\" \"$4\" \"$TAMBLET_EVENT\" \"$TAMBLET_FILE\" >> \"$1\"\n");
  file.close();
  // A field that a shell would run stays text; quotes keep a blank.
  EventHook hook("--on-event-end", "/bin/sh " + script + " " + log + " \"two words\" $(echo no)", "TAMBLET_", 10s);
  ASSERT_TRUE(hook.Set());
  QString said;
  for (int event = 0; event < 3; ++event)
    said += hook.Run({{"EVENT", "end"}, {"FILE", QString("/rec/$(touch %1/owned) %2.avi").arg(dir.path()).arg(event)}});
  said += hook.Wait();
  EXPECT_EQ(said.count("ended with exit status 0"), 3) << said.toStdString();
  // Queued behind one another, each ran once, in order.
  EXPECT_EQ(Contents(log).toStdString(), QString("two words|$(echo|no)|end|/rec/$(touch %1/owned) 0.avi\n"
                                   "two words|$(echo|no)|end|/rec/$(touch %1/owned) 1.avi\n"
                                   "two words|$(echo|no)|end|/rec/$(touch %1/owned) 2.avi\n")
                               .arg(dir.path())
                               .toStdString());
  EXPECT_FALSE(QFile::exists(dir.filePath("owned")));
  EXPECT_FALSE(EventHook("x", "", "TAMBLET_", 1s).Set());
}

TEST(EventHook, AProgramPastItsTimeLimitIsStoppedAndAMissingOneIsSaid) {
  auto now = std::chrono::steady_clock::now();
  EventHook slow("--on-event-start", "sleep 30", "TAMBLET_", 2s, [&] { return now; });
  EXPECT_EQ(slow.Run({}), "");
  EXPECT_EQ(slow.Poll(), "");
  EXPECT_TRUE(slow.Running());
  now += 3s;  // past the limit: it is asked to stop
  const QString said = slow.Wait();
  EXPECT_TRUE(said.contains("was ended by signal 15 (stopped at its time limit)")) << said.toStdString();

  EventHook missing("--on-event-start", "/nonexistent/program", "TAMBLET_", 2s);
  EXPECT_TRUE(missing.Run({}).contains("cannot start /nonexistent/program"));
}

}  // namespace
