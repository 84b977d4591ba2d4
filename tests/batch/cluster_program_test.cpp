// A list split between tasks, interrupted tasks re-run with --resume, and
// the per-input reports merged: always the report of one plain run.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <map>
#include <set>
#include <sys/stat.h>

#include "batch/sharding/input_report_folder.h"
#include "tests/batch/broken_files.h"
#include "tests/batch/burst_video.h"
#include "tests/support/program_run.h"

namespace batch {
namespace {

constexpr int kTimeoutMs = 120000;

test::ProgramRun Splice(const QStringList& arguments) {
  return test::RunProgram(ORDVANE_SPLICE_PROGRAM, arguments, kTimeoutMs);
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read " + path.toUtf8() + ">");
}

void WriteText(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// Eight recordings with one or two bursts each at known places, and the
// list naming them; the last one is named twice, as lists made by hand are.
struct Recordings {
  QTemporaryDir dir;
  QStringList paths;
  QString list;

  explicit Recordings(int frames = 80) {
    for (int k = 0; k < 8; ++k) {
      const QString path = dir.filePath(QString("cam%1.avi").arg(k));
      std::vector<test_support::Burst> bursts{{10 + 2 * k, 20 + 2 * k}};
      if (k % 3 == 0) bursts.push_back({frames - 20, frames - 12});
      std::string error;
      EXPECT_TRUE(test_support::WriteBurstVideo({path.toStdString(), frames, bursts}, &error)) << error;
      paths << path;
    }
    list = dir.filePath("list.txt");
    WriteText(list, (paths.join('\n') + "\n" + paths.back() + "\n").toUtf8());
  }
};

std::set<QString> FilesUnder(const QString& folder) {
  std::set<QString> files;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files.insert(QDir(folder).relativeFilePath(it.next()));
  return files;
}

std::map<QString, ino_t> ReportsIn(const QString& folder) {
  std::map<QString, ino_t> reports;
  for (const QString& name : QDir(folder).entryList({"*.input.json"}, QDir::Files)) {
    struct stat info {};
    if (stat(QDir(folder).filePath(name).toLocal8Bit().constData(), &info) == 0) reports[name] = info.st_ino;
  }
  return reports;
}

TEST(ClusterProgram, SharesMergedAreASingleRun) {
  Recordings recordings;
  QDir dir(recordings.dir.path());
  // A file on the list that is no recording fails in its share as in the
  // single run, and is a failed input of the merged report.
  const QString notes = dir.filePath("notes.avi");
  WriteText(notes, "shopping list: bread, milk\n");
  WriteText(recordings.list, Contents(recordings.list) + notes.toUtf8() + "\n");
  const QStringList settings{"--detector", "editor", "--drop-below", "2", "--quiet", "--inputs", recordings.list};

  const test::ProgramRun single =
      Splice(settings + QStringList{"--into", dir.filePath("single"), "--report", dir.filePath("single.csv")});
  ASSERT_EQ(single.exitCode, 1) << single.err.toStdString();
  const test::ProgramRun singleJson =
      Splice(settings + QStringList{"--into", dir.filePath("single-json"), "--report", dir.filePath("single.json")});
  ASSERT_EQ(singleJson.exitCode, 1) << singleJson.err.toStdString();
  ASSERT_TRUE(Contents(dir.filePath("single.json")).contains("\"status\": \"failed\""));

  const QString reports = dir.filePath("reports");
  auto share = [&](int k, const QStringList& more = {}) {
    return settings + QStringList{"--shard", QString("%1/3").arg(k), "--into", dir.filePath("shared"),
                                  "--report-dir", reports} + more;
  };
  // Nine distinct inputs: notes.avi is the ninth, in share 8 mod 3 = 2.
  const int exitCodes[] = {0, 0, 1};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    QStringList arguments = share(k);
    if (k == 1) {
      // The list on standard input, as from find ... | ordvane-splice --inputs -.
      arguments[arguments.indexOf(recordings.list)] = "-";
      QProcess process;
      process.setStandardInputFile(recordings.list);
      process.start(ORDVANE_SPLICE_PROGRAM, arguments);
      ASSERT_TRUE(process.waitForFinished(kTimeoutMs));
      EXPECT_EQ(process.exitCode(), exitCodes[k]) << process.readAllStandardError().toStdString();
    } else {
      const test::ProgramRun task = Splice(arguments);
      EXPECT_EQ(task.exitCode, exitCodes[k]) << task.err.toStdString();
    }
  }
  EXPECT_EQ(ReportsIn(reports).size(), 9u);

  const test::ProgramRun merge = Splice({"merge", reports, "--inputs", recordings.list, "--report",
                                         dir.filePath("all.csv"), "--report", dir.filePath("all.json")});
  ASSERT_EQ(merge.exitCode, 0) << merge.err.toStdString();
  EXPECT_EQ(merge.out.trimmed(), "merged 9 inputs, 11 splices");
  EXPECT_EQ(Contents(dir.filePath("all.csv")), Contents(dir.filePath("single.csv")));
  EXPECT_EQ(Contents(dir.filePath("all.json")).toStdString(), Contents(dir.filePath("single.json")).toStdString());
  // Every clip where the single run put it.
  EXPECT_EQ(FilesUnder(dir.filePath("shared")), FilesUnder(dir.filePath("single")));
  EXPECT_EQ(FilesUnder(dir.filePath("single")).count("cam3/KQZT_17.avi"), 1u);

  // Run again, the failed input is tried again; the finished ones are not.
  QStringList again = share(2, {"--resume"});
  again.removeAll("--quiet");
  const test::ProgramRun resumed = Splice(again);
  EXPECT_EQ(resumed.exitCode, 1);
  EXPECT_TRUE(resumed.err.contains("notes.avi: failed: cannot open")) << resumed.err.toStdString();
  EXPECT_EQ(resumed.out.trimmed(), "2 inputs already done, taken from the report folder");

  // A list with an input that no task has done yet: nothing is written.
  WriteText(dir.filePath("longer.txt"), Contents(recordings.list) + dir.filePath("cam9.avi").toUtf8() + "\n");
  const test::ProgramRun gap =
      Splice({"merge", reports, "--inputs", dir.filePath("longer.txt"), "--report", dir.filePath("gap.csv")});
  EXPECT_EQ(gap.exitCode, 1);
  EXPECT_TRUE(gap.err.contains("no report of " + dir.filePath("cam9.avi"))) << gap.err.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("gap.csv")));
}

// The page names the minute it was made; nothing else may differ.
QByteArray PageWithoutItsTime(const QString& path) {
  QByteArray page = Contents(path);
  const qsizetype made = page.indexOf("; made ");
  if (made >= 0) page.remove(made, page.indexOf("</p>", made) - made);
  // Nor the name of its pictures' folder, which follows the page's own.
  const QString name = QFileInfo(path).completeBaseName() + "_files";
  page.replace(name.toUtf8(), "page_files");
  return page;
}

// The page of a merge, and of a run that takes every input from the report
// folder, is the page of one run: every plot, picture and clip link.
TEST(ClusterProgram, MergedPageIsTheSingleRunsPage) {
  Recordings recordings;
  QDir dir(recordings.dir.path());
  const QString list = dir.filePath("three.txt");
  WriteText(list, (recordings.paths.mid(0, 3).join('\n') + "\n").toUtf8());
  const QStringList settings{"--detector", "editor", "--drop-below", "2", "--quiet", "--inputs", list, "--into", dir.filePath("clips")};
  const QString reports = dir.filePath("reports");
  for (int k = 0; k < 2; ++k) {
    const test::ProgramRun task = Splice(settings + QStringList{"--shard", QString("%1/2").arg(k), "--report-dir", reports});
    ASSERT_EQ(task.exitCode, 0) << task.err.toStdString();
  }
  const test::ProgramRun merge = Splice({"merge", "--quiet", reports, "--report", dir.filePath("all.html")});
  ASSERT_EQ(merge.exitCode, 0) << merge.err.toStdString();
  // The single run writes the same clips into the same folder, so the links agree.
  const test::ProgramRun single = Splice(settings + QStringList{"--report", dir.filePath("single.html")});
  ASSERT_EQ(single.exitCode, 0) << single.err.toStdString();

  const QByteArray page = PageWithoutItsTime(dir.filePath("single.html"));
  ASSERT_TRUE(Contents(dir.filePath("single_files/plot-1.svg")).contains("<polyline class=\"measure\""));
  ASSERT_TRUE(QFile::exists(dir.filePath("single_files/e1-peak.jpg")));
  ASSERT_TRUE(page.contains("<a class=\"clip\" href=\"clips/cam0/KQZT_"));
  EXPECT_EQ(page.count("<section class=\"input\""), 3);
  EXPECT_EQ(PageWithoutItsTime(dir.filePath("all.html")).toStdString(), page.toStdString());
  // and the same pictures and plots beside it.
  auto sameFolders = [&](const QString& name) {
    const QStringList files = QDir(dir.filePath("single_files")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(QDir(dir.filePath(name)).entryList(QDir::Files, QDir::Name), files) << name.toStdString();
    for (const QString& file : files)
      EXPECT_EQ(Contents(dir.filePath(name + "/" + file)), Contents(dir.filePath("single_files/" + file)))
          << name.toStdString() << "/" << file.toStdString();
  };
  sameFolders("all_files");

  const test::ProgramRun resumed = Splice(settings + QStringList{"--report-dir", reports, "--resume", "--report",
                                                                 dir.filePath("resumed.html")});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
  EXPECT_EQ(PageWithoutItsTime(dir.filePath("resumed.html")).toStdString(), page.toStdString());
  sameFolders("resumed_files");

  // A report of an older program lacks what the page needs: it is not taken over.
  const QString older = QDir(reports).filePath(ReportsIn(reports).begin()->first);
  QByteArray text = Contents(older);
  ASSERT_TRUE(text.contains("\"ordvane_splice_input_report\": 3"));
  WriteText(older, text.replace("\"ordvane_splice_input_report\": 3", "\"ordvane_splice_input_report\": 2"));
  QStringList again = settings + QStringList{"--report-dir", reports, "--resume"};
  again.removeAll("--quiet");
  const test::ProgramRun redone = Splice(again);
  ASSERT_EQ(redone.exitCode, 0) << redone.err.toStdString();
  EXPECT_TRUE(redone.out.contains("2 inputs already done")) << redone.out.toStdString();
  EXPECT_TRUE(Contents(older).contains("\"ordvane_splice_input_report\": 3"));
}

// Waits until the folder holds a report, or the program ends first.
bool WaitForFirstReport(QProcess& process, const QString& folder) {
  QFileSystemWatcher watcher({folder});
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
    if (!ReportsIn(folder).empty()) loop.quit();
  });
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(kTimeoutMs);
  if (ReportsIn(folder).empty()) loop.exec();
  return !ReportsIn(folder).empty() && process.state() == QProcess::Running;
}

TEST(ClusterProgram, AStoppedRunResumedRedoesOnlyTheUnfinishedInputs) {
  Recordings recordings(160);
  QDir dir(recordings.dir.path());
  const QStringList settings{"--detector", "editor", "--drop-below", "2", "--scan-only", "--jobs", "1", "--inputs", recordings.list};
  const test::ProgramRun single = Splice(settings + QStringList{"--quiet", "--report", dir.filePath("single.csv")});
  ASSERT_EQ(single.exitCode, 0) << single.err.toStdString();

  struct Case {
    const char* name;
    int signal;
    int exitCode;  // -1: killed
  };
  for (const Case c : {Case{"stopped (pre-empted)", SIGTERM, 130}, Case{"killed", SIGKILL, -1}}) {
    SCOPED_TRACE(c.name);
    const QString reports = dir.filePath(QString("reports-%1").arg(c.signal));
    ASSERT_TRUE(dir.mkpath(reports));
    QProcess first;
    first.start(ORDVANE_SPLICE_PROGRAM, settings + QStringList{"--quiet", "--report-dir", reports});
    ASSERT_TRUE(WaitForFirstReport(first, reports)) << "the run ended before it could be stopped";
    ::kill(static_cast<pid_t>(first.processId()), c.signal);
    ASSERT_TRUE(first.waitForFinished(kTimeoutMs));
    EXPECT_EQ(first.exitStatus() == QProcess::NormalExit ? first.exitCode() : -1, c.exitCode);
    const std::map<QString, ino_t> done = ReportsIn(reports);
    ASSERT_LT(done.size(), 8u);

    const test::ProgramRun resumed =
        Splice(settings + QStringList{"--report-dir", reports, "--resume", "--report", dir.filePath("task.csv")});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
    // One line per input spliced now, then the count of those taken over.
    const QStringList lines = resumed.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8 - static_cast<int>(done.size()) + 1) << resumed.out.toStdString();
    EXPECT_EQ(lines.back(), QString("%1 input%2 already done, taken from the report folder")
                                .arg(done.size())
                                .arg(done.size() == 1 ? "" : "s"));
    const std::map<QString, ino_t> after = ReportsIn(reports);
    ASSERT_EQ(after.size(), 8u);
    for (const auto& [name, inode] : done) EXPECT_EQ(after.at(name), inode) << name.toStdString() << " was redone";
    std::set<QString> redone;
    for (const QString& line : lines.mid(0, lines.size() - 1)) redone.insert(line.section(':', 0, 0));
    std::set<QString> unfinished;
    for (const QString& input : recordings.paths) {
      const QString report = QFileInfo(QString::fromStdString(
                                            InputReportFolder(reports.toStdString()).PathFor(input.toStdString())))
                                 .fileName();
      if (done.count(report) == 0) unfinished.insert(input);
    }
    EXPECT_EQ(redone, unfinished);

    // The task's own report and the merge both hold every input.
    EXPECT_EQ(Contents(dir.filePath("task.csv")), Contents(dir.filePath("single.csv")));
    const test::ProgramRun merge = Splice({"merge", "--quiet", reports, "--report", dir.filePath("all.csv")});
    ASSERT_EQ(merge.exitCode, 0) << merge.err.toStdString();
    EXPECT_EQ(Contents(dir.filePath("all.csv")), Contents(dir.filePath("single.csv")));
  }

  // Other settings make the earlier reports stale: everything is done again.
  const QString reports = dir.filePath(QString("reports-%1").arg(SIGKILL));
  const test::ProgramRun other = Splice({"--detector", "editor", "--drop-below", "3", "--scan-only", "--inputs", recordings.list,
                                      "--report-dir", reports, "--resume"});
  ASSERT_EQ(other.exitCode, 0) << other.err.toStdString();
  EXPECT_FALSE(other.out.contains("already done")) << other.out.toStdString();
}

TEST(ClusterProgram, AnInputThatChangedSinceItsReportIsRedone) {
  QTemporaryDir dir;
  const QString whole = dir.filePath("whole.avi");
  const QString input = dir.filePath("cam.avi");
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({whole.toStdString(), 100, {{10, 20}, {45, 55}, {80, 90}}}, &error))
      << error;
  // First a copy cut off at 40 %, then the whole recording in its place.
  ASSERT_TRUE(test_support::CutCopy(whole.toStdString(), input.toStdString(), 0.4, &error)) << error;
  const QString reports = dir.filePath("reports");
  const QStringList run{"--detector", "editor", "--drop-below", "2", "--scan-only", "--report-dir", reports, "--resume",
                        "--report", dir.filePath("r.csv"), input};
  const test::ProgramRun cut = Splice(run);
  EXPECT_EQ(cut.exitCode, 3) << cut.err.toStdString();  // truncated
  // (How many frames the torn last one leaves is not this test's matter.)
  EXPECT_TRUE(cut.out.contains(QRegularExpression("truncated, \\d+ frames, 1 splice"))) << cut.out.toStdString();
  ASSERT_TRUE(QFile::remove(input));
  ASSERT_TRUE(QFile::copy(whole, input));
  // The stale report is no result to merge.
  const test::ProgramRun stale = Splice({"merge", "--quiet", reports, "--report", dir.filePath("all.csv")});
  EXPECT_EQ(stale.exitCode, 1);
  EXPECT_TRUE(stale.err.contains("cam.avi changed since its report")) << stale.err.toStdString();

  const test::ProgramRun resumed = Splice(run);
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
  EXPECT_TRUE(resumed.out.contains("complete, 100 frames, 3 splices")) << resumed.out.toStdString();
  EXPECT_FALSE(resumed.out.contains("already done")) << resumed.out.toStdString();
  const test::ProgramRun merge = Splice({"merge", "--quiet", reports, "--report", dir.filePath("all.csv")});
  ASSERT_EQ(merge.exitCode, 0) << merge.err.toStdString();
  EXPECT_EQ(Contents(dir.filePath("all.csv")).count(",complete,"), 3) << Contents(dir.filePath("all.csv")).toStdString();
  // Unchanged now, it is taken as done.
  const test::ProgramRun again = Splice(run);
  EXPECT_TRUE(again.out.contains("1 input already done")) << again.out.toStdString();
}

}  // namespace
}  // namespace batch
