// splice-cluster-bench: the figures for planning ordvane-splice on many
// machines. What one machine splices per hour when a task runs --jobs files
// at once on all its cores, the memory such a task holds at its peak, and
// what the per-input reports cost when there are tens of thousands of them:
// writing, a --resume that finds them all done, and the merge.
//
//   splice-cluster-bench [--seconds N] [--files N] [--reports N] [--keep DIR]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "batch/sharding/input_report.h"
#include "batch/sharding/input_report_folder.h"
#include "batch/sharding/report_merge.h"
#include "batch/reports/report_writer.h"
#include "batch/work_share.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawnp gives the child this
// process's environment.
extern char** environ;

namespace {

// The defaults stand for a program that never ran. One that ran but exited with an error has its
// times and memory filled in while ok stays false.
struct Measured {
  bool ok = false;
  double seconds = 0.0;
  double cpuSeconds = 0.0;  // user + system, of the program alone
  long peakKiB = 0;         // largest resident set of the program
};

// Runs a program to its end and reads its own resource use (not that of
// other children of this process).
Measured RunMeasured(const QStringList& command) {
  // Owns the characters that argv points into, so it must stay alive and unchanged until the spawn
  // call returns.
  std::vector<QByteArray> bytes;
  for (const QString& part : command) bytes.push_back(part.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& part : bytes) argv.push_back(part.data());
  // The spawned program finds the end of its arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is thrown away; error messages of the child still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  QElapsedTimer timer;
  timer.start();
  pid_t pid = 0;
  Measured measured;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    // Waiting for this one pid keeps the figures apart: the peak over all children would let an
    // earlier ffmpeg encode hide the splicer's own.
    if (wait4(pid, &status, 0, &usage) == pid) {
      measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      measured.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
      measured.peakKiB = usage.ru_maxrss;
      // Seconds and microseconds are summed apart: 12 s + 3 s and 400000 + 250000 µs make 15.65 s.
      measured.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return measured;
}

double Seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

// Without the Subdirectories flag the iterator stays at the top level, so only files directly in
// the folder are counted.
qint64 BytesUnder(const QString& folder) {
  qint64 bytes = 0;
  QDirIterator it(folder, QDir::Files);
  while (it.hasNext()) bytes += QFileInfo(it.next()).size();
  return bytes;
}

// Builds a report as if a scan had found three events of 50 frames, starting at frames 1000, 21000
// and 41000, all within the 90000 frames. The first starts at 40.0 s and its clip is named
// KQZT_1001.avi, one above its start frame.
batch::InputReport SyntheticReport(const std::string& input, std::int64_t listIndex, const std::string& settings) {
  batch::InputReport report;
  report.listIndex = listIndex;
  report.settings = settings;
  report.result.file = input;
  report.result.frames = 90000;  // an hour at 25 fps
  report.result.fps = 25.0;
  for (int k = 0; k < 3; ++k) {
    batch::ClipRecord r;
    r.clipId = k + 1;
    r.startFrame = 1000 + 20000 * k;
    r.endFrame = r.startFrame + 50;
    r.firstFrame = r.startFrame;
    r.clipEnd = r.endFrame;
    r.startTime = r.startFrame / 25.0;
    r.endTime = r.endFrame / 25.0;
    r.peakDelta = 200;
    r.kept = true;
    report.result.events.push_back({input, r, "KQZT_" + std::to_string(r.startFrame + 1) + ".avi"});
  }
  return report;
}

}  // namespace

// The report figures build on each other: the files written for the first timing are what the
// resume and the merge then read. Any failure returns 1 at once, so no later figure rests on
// incomplete data.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Throughput, memory and report costs of ordvane-splice for cluster planning.");
  parser.addHelpOption();
  parser.addOptions({{"seconds", "Length of each 1080p test recording (default 60).", "N", "60"},
                     {"files", "Recordings spliced by the one task (default 4).", "N", "4"},
                     {"reports", "Per-input reports for the report figures (default 20000).", "N", "20000"},
                     {"keep", "Make the test recording in DIR and keep it (reused when present).", "DIR"}});
  parser.process(app);
  // toInt gives 0 for text that is no number, so the lower bound of 1 also catches that and keeps
  // the later divisions by these values valid.
  const int seconds = std::max(1, parser.value("seconds").toInt());
  const int files = std::max(1, parser.value("files").toInt());
  const int reportCount = std::max(1, parser.value("reports").toInt());
  const int cores = QThread::idealThreadCount();

  QTemporaryDir temporary;
  const QString folder = parser.isSet("keep") ? parser.value("keep") : temporary.path();
  QDir().mkpath(folder);
  const QString splicer = QCoreApplication::applicationDirPath() + "/../batch/ordvane-splice";
  // The length is part of the name, so a kept folder can serve runs with different --seconds.
  const QString source = QDir(folder).filePath(QString("cluster_1080p_%1s.mp4").arg(seconds));
  if (!QFile::exists(source)) {
    const Measured made = RunMeasured({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       QString("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds), "-c:v",
                                       "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", source});
    if (!made.ok) {
      std::fprintf(stderr, "cannot make %s with ffmpeg\n", qPrintable(source));
      return 1;
    }
  }

  // One task as a job array runs it: several files, --jobs = the cores.
  QTemporaryDir work;
  QStringList command{splicer, "--scan-only", "--quiet", "--jobs", QString::number(cores), "--report-dir",
                      work.filePath("task-reports")};
  for (int i = 0; i < files; ++i) {
    // Each input gets a name of its own, so the task sees several recordings although all have the
    // same content.
    const QString copy = work.filePath(QString("cam%1.mp4").arg(i));
    if (!QFile::link(source, copy)) QFile::copy(source, copy);
    command << copy;
  }
  const Measured task = RunMeasured(command);
  if (!task.ok) {
    std::fprintf(stderr, "the splicer failed: %s\n", qPrintable(command.join(' ')));
    return 1;
  }
  const double videoSeconds = static_cast<double>(seconds) * files;
  std::printf("One task, %d cores, %d x %d s of 1920x1080 H.264 at 25 fps, --scan-only --jobs %d\n", cores, files,
              seconds, cores);
  // CPU time stays meaningful on a machine others are using too.
  std::printf("| wall time | frames/s | hours of video per hour | CPU time | video hours per core-hour | peak memory |\n"
              "|---|---|---|---|---|---|\n");
  // Four files of 60 s are 240 s of video. Done in 12 s of wall time they give 500 frames/s and 20
  // hours per hour; with 60 s of CPU time they give 4 video hours per core-hour.
  std::printf("| %.1f s | %.0f | %.1f | %.1f s | %.1f | %.0f MiB |\n\n", task.seconds,
              videoSeconds * 25.0 / task.seconds, videoSeconds / task.seconds, task.cpuSeconds,
              videoSeconds / task.cpuSeconds, task.peakKiB / 1024.0);

  // The report side at the scale of many cameras.
  batch::JobSettings job;
  job.output = batch::ClipOutput::None;
  // The fingerprint goes into every synthetic report, and the same job is later handed to the
  // resume, so both sides describe identical settings.
  const std::string settings = batch::JobFingerprint(job);
  const QString reports = work.filePath("reports");
  const batch::InputReportFolder reportFolder(reports.toStdString());
  std::string error;
  if (!reportFolder.Create(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> list;
  QByteArray listText;
  for (int i = 0; i < reportCount; ++i) {
    // The remainder picks the camera and the quotient the file, so no path repeats: i = 12345
    // gives /storage/cam0345/12.mp4.
    list.push_back(QString("/storage/cam%1/%2.mp4").arg(i % 1000, 4, 10, QChar('0')).arg(i / 1000).toStdString());
    listText += QByteArray::fromStdString(list.back()) + "\n";
  }
  const QString listPath = work.filePath("list.txt");
  QFile listFile(listPath);
  if (!listFile.open(QIODevice::WriteOnly) || listFile.write(listText) != listText.size()) return 1;
  // Closing flushes the list to disk before the resume opens it by name.
  listFile.close();

  QElapsedTimer timer;
  timer.start();
  // The time includes building each synthetic report in memory as well as writing it.
  for (int i = 0; i < reportCount; ++i) {
    const std::string& input = list[static_cast<std::size_t>(i)];
    if (!batch::WriteInputReport(reportFolder.PathFor(input), SyntheticReport(input, i, settings), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  const double writeSeconds = Seconds(timer);

  batch::BatchOptions options;
  options.inputsList = listPath.toStdString();
  options.reportFolder = reports.toStdString();
  options.resume = true;
  options.job = job;
  batch::WorkShare share;
  timer.restart();
  const bool planned = batch::WorkShare::Plan(options, &share, &error);
  const double resumeSeconds = Seconds(timer);
  // A complete resume leaves no input to do and counts every entry of the list. Anything less
  // would make the measured time that of a smaller job, so it is not printed.
  if (!planned || !share.Inputs().empty() || share.ResumedCount() != list.size()) {
    std::fprintf(stderr, "--resume did not find every report done: %s\n", error.c_str());
    return 1;
  }

  timer.restart();
  std::vector<std::string> problems;
  // The report files are searched for inside the timed span, so the merge figure covers the folder
  // listing, the reading and the CSV text. That text stays in memory and is not written to disk.
  const batch::MergedReports merged = batch::MergeInputReports(batch::ReportFiles({reports.toStdString()}, &problems), &list);
  const std::string csv = batch::CsvReport(merged.results);
  const double mergeSeconds = Seconds(timer);
  // Two lists are checked because finding the files and merging them each collect their own
  // problems.
  if (!merged.problems.empty() || !problems.empty()) {
    std::fprintf(stderr, "the merge found problems\n");
    return 1;
  }
  std::printf("%d per-input reports of 3 splices each\n", reportCount);
  std::printf("| writing them | --resume finding all done | merge to CSV | bytes per report | merged CSV |\n"
              "|---|---|---|---|---|\n");
  // Bytes per report is a whole-number division: 30000000 bytes over 20000 reports print as 1500.
  std::printf("| %.2f s | %.2f s | %.2f s | %lld | %.1f MiB |\n", writeSeconds, resumeSeconds, mergeSeconds,
              static_cast<long long>(BytesUnder(reports) / reportCount), csv.size() / 1048576.0);
  return 0;
}
