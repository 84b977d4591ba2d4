// ordvane-splice: splices the motion in recordings without a window.

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "batch/sharding/attempt_log.h"
#include "batch/batch_options.h"
#include "batch/batch_runner.h"
#include "batch/reports/html_report.h"
#include "batch/merge_command.h"
#include "batch/progress_display.h"
#include "batch/common/regular_file.h"
#include "batch/reports/report_writer.h"
#include "batch/work_share.h"
#include "platform/event_hook.h"
#include "platform/url_redaction.h"
#include "platform/usable_cores.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTruncated = 3;
constexpr int kExitDamaged = 4;
constexpr int kExitInterrupted = 130;

// Ctrl-C and SIGTERM are taken by a thread of their own (they are blocked
// everywhere else), which asks the jobs to stop: they remove what they were
// writing, so no partial clip stays behind.
class StopSignals {
 public:
  explicit StopSignals(std::atomic<bool>& cancel) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, kWakeSignal);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, &cancel] {
      const timespec wait{0, 200'000'000};
      while (!done_) {
        const int signal = sigtimedwait(&set_, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) cancel = true;
      }
    });
  }
  ~StopSignals() {
    done_ = true;
    // Wakes the waiting thread at once, so the program does not linger for
    // the rest of its time-out after the work is done.
    pthread_kill(thread_.native_handle(), kWakeSignal);
    thread_.join();
  }

 private:
  static constexpr int kWakeSignal = SIGUSR1;
  sigset_t set_{};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The programs the user asked for, once per event this run found (not for
// inputs taken from earlier reports), one after another.
void RunEventPrograms(const batch::BatchOptions& options, const std::vector<batch::FileResult>& results) {
  const auto limit = std::chrono::milliseconds(std::llround(options.hookSeconds * 1000));
  platform::EventHook start("--on-event-start", QString::fromStdString(options.onEventStart), "TAMBLET_", limit);
  platform::EventHook end("--on-event-end", QString::fromStdString(options.onEventEnd), "TAMBLET_", limit);
  if (!start.Set() && !end.Set()) return;
  const auto say = [&](const QString& line) {
    if (!line.isEmpty() && (!options.quiet || line.contains("cannot") || !line.contains("exit status 0")))
      std::fprintf(stderr, "ordvane-splice: %s\n", line.toLocal8Bit().constData());
  };
  for (const batch::FileResult& result : results)
    for (const batch::ReportEvent& event : result.events) {
      const batch::ClipRecord& r = event.record;
      platform::EventHook::Fields fields{
          {"CAMERA", QString::fromStdString(platform::RedactUrlPasswords(result.file))},
          {"START", QString::number(r.startTime, 'f', 3)},
          {"END", QString::number(r.endTime, 'f', 3)},
          {"START_FRAME", QString::number(r.startFrame)},
          {"END_FRAME", QString::number(r.endFrame)},
          {"PEAK", QString::number(r.peakDelta)},
          {"FILE", QString::fromStdString(event.clipName)}};
      for (platform::EventHook* hook : {&start, &end}) {
        fields.insert(fields.begin(), {"EVENT", hook == &start ? "start" : "end"});
        say(hook->Run(fields));
        say(hook->Wait());
        fields.erase(fields.begin());
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("ordvane-splice");
  QCoreApplication::setApplicationVersion(ORDVANE_VERSION);
  // Damage in a file is reported once, per file, in our own words; FFmpeg's
  // own lines would bury the progress display (its decoders log damage at
  // the fatal level).
  av_log_set_level(AV_LOG_PANIC);

  if (QCoreApplication::arguments().value(1) == "merge")
    return batch::RunMergeCommand(QCoreApplication::arguments(), stdout, stderr);

  batch::ParsedCommandLine parsed = batch::ParseCommandLine(QCoreApplication::arguments(), platform::UsableCores());
  switch (parsed.outcome) {
    case batch::ParsedCommandLine::Outcome::Help:
    case batch::ParsedCommandLine::Outcome::Version: {
      // One write: a reader that stops early (`| grep -q`) must not find the
      // program killed by SIGPIPE halfway through the text.
      const std::string text = parsed.text + "\n";
      std::fflush(stdout);
      const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
      return written == static_cast<ssize_t>(text.size()) ? 0 : 1;
    }
    case batch::ParsedCommandLine::Outcome::Error:
      std::fprintf(stderr, "ordvane-splice: %s\n", parsed.text.c_str());
      return kExitUsage;
    case batch::ParsedCommandLine::Outcome::Run:
      break;
  }
  batch::BatchOptions options = parsed.options;
  // Where the results go is checked before the scan: a night of recordings
  // must not be read for a report that cannot be written.
  for (const std::string& reportPath : options.reportPaths) {
    if (const std::string why = batch::CannotWriteFile(reportPath); !why.empty()) {
      std::fprintf(stderr, "ordvane-splice: cannot write the report %s: %s\n", reportPath.c_str(), why.c_str());
      return kExitUsage;
    }
    // A page's pictures go into a folder beside it.
    batch::ReportFormat format;
    if (batch::ReportFormatFor(reportPath, &format) && format == batch::ReportFormat::Html) {
      const QString pictures = QFileInfo(QString::fromStdString(reportPath))
                                   .absoluteDir()
                                   .filePath(QString::fromStdString(batch::PageFolderName(reportPath)));
      if (const std::string why = batch::CannotWriteInto(pictures.toStdString()); !why.empty()) {
        std::fprintf(stderr, "ordvane-splice: cannot write the report %s: its pictures' folder %s: %s\n",
                     reportPath.c_str(), pictures.toLocal8Bit().constData(), why.c_str());
        return kExitUsage;
      }
    }
    QDir().mkpath(QFileInfo(QString::fromStdString(reportPath)).absolutePath());
  }
  for (const std::string* folder : {&options.reportFolder, &options.intoFolder})
    if (!folder->empty())
      if (const std::string why = batch::CannotWriteInto(*folder); !why.empty()) {
        std::fprintf(stderr, "ordvane-splice: cannot write into %s: %s\n", folder->c_str(), why.c_str());
        return kExitUsage;
      }
  batch::WorkShare share;
  {
    std::string error;
    if (!batch::WorkShare::Plan(options, &share, &error)) {
      std::fprintf(stderr, "ordvane-splice: %s\n", error.c_str());
      return kExitUsage;
    }
  }
  options.inputs = share.Inputs();
  const std::vector<std::string>& folders = share.ClipFolders();

  std::atomic<bool> cancel{false};
  StopSignals stopSignals(cancel);
  auto progress = batch::MakeProgress(options.inputs.size());
  const auto style = options.quiet           ? batch::ProgressDisplay::Style::Silent
                     : isatty(STDERR_FILENO) ? batch::ProgressDisplay::Style::Bars
                                             : batch::ProgressDisplay::Style::Lines;
  batch::ProgressDisplay display(style, options.inputs, progress, stderr);
  display.Start();
  // A crash then leaves a note in the report folder of the inputs it ended.
  if (!options.reportFolder.empty()) batch::NoteFatalSignals();
  batch::RunHooks hooks;
  hooks.starting = [&](std::size_t i) { share.Starting(i); };
  hooks.finished = [&](std::size_t i, const batch::FileResult& result) { share.Finished(i, result, cancel); };
  hooks.aloneFirst = share.SuspectCount();
  const std::vector<batch::FileResult> results = batch::RunAll(options, folders, progress, cancel, hooks);
  display.Stop();

  bool failed = false;
  bool truncated = false;
  bool damaged = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const batch::FileResult& result = results[i];
    failed = failed || result.status == batch::Outcome::Failed;
    // A recording still being written is incomplete, as one cut short.
    truncated = truncated || result.status == batch::Outcome::Truncated || result.status == batch::Outcome::Growing;
    damaged = damaged || result.status == batch::Outcome::Damaged;
    if (result.status != batch::Outcome::Complete)
      std::fprintf(stderr, "ordvane-splice: %s: %s: %s\n", platform::RedactUrlPasswords(result.file).c_str(),
                   batch::OutcomeName(result.status), result.message.c_str());
    if (!options.quiet && result.status != batch::Outcome::Failed) {
      std::printf("%s: %s, %lld frames, %zu %s%s%s\n", platform::RedactUrlPasswords(result.file).c_str(),
                  batch::OutcomeName(result.status),
                  static_cast<long long>(result.frames), result.events.size(),
                  result.events.size() == 1 ? "splice" : "splices",
                  options.job.output == batch::ClipOutput::None ? "" : " in ",
                  options.job.output == batch::ClipOutput::None ? "" : folders[i].c_str());
    }
  }
  for (const std::string& skipped : share.Skipped()) {
    std::fprintf(stderr, "ordvane-splice: %s\n", skipped.c_str());
    failed = true;
  }
  for (const std::string& problem : share.Problems()) {
    std::fprintf(stderr, "ordvane-splice: %s\n", problem.c_str());
    failed = true;
  }
  const std::vector<batch::FileResult> shareResults = share.AllResults(results);
  if (share.ResumedCount() > 0) {
    for (const batch::FileResult& result : shareResults)
      truncated = truncated || result.status == batch::FileResult::Status::Truncated;
    if (!options.quiet)
      std::printf("%zu %s already done, taken from the report folder\n", share.ResumedCount(),
                  share.ResumedCount() == 1 ? "input" : "inputs");
  }
  for (const std::string& reportPath : options.reportPaths) {
    std::string error;
    if (!batch::WriteReport(reportPath, shareResults, &error)) {
      std::fprintf(stderr, "ordvane-splice: %s\n", error.c_str());
      failed = true;
    }
  }
  if (!cancel) RunEventPrograms(options, results);
  if (cancel) return kExitInterrupted;
  if (failed) return kExitFailed;
  if (truncated) return kExitTruncated;
  if (damaged) return kExitDamaged;
  return 0;
}
