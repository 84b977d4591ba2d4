// scene-score: how well ordvane-splice finds the events of the labelled set.
//
//   scene-score [--keep DIR] [--splicer PATH]
//       makes the labelled recordings (reused from DIR when present), scans
//       each with --detector scene (as it decodes by default, and --exact)
//       and with the editor's detector, and prints events found, missed,
//       false, split, and the start-frame error; a scan whose events differ
//       from the --exact scan's is named.
//       Then the recordings where things come to rest (full length), each
//       scanned by default, with --moving-background and with --exact: per
//       recording and in sum, events found, found as their own event,
//       frame precision, recall and F1, flagged against true motion time,
//       false events per quiet hour, and start and end errors in seconds.
//   scene-score --resting-only [--short] [--with ARG]... [--match TEXT]
//       only the recordings that come to rest (--short: the tests' length),
//       each scan given ARG too (such as --with=--settle=1); --match keeps
//       the recordings whose name holds TEXT.
//   scene-score --truth TRUTH.csv --report REPORT.json --file NAME
//       scores one report's events for the file NAME against a truth file.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "tests/batch/event_score.h"
#include "tests/batch/labelled_footage.h"

namespace {

using namespace batch::labelled;

// The column widths must match those of the header that main prints. The start errors are in
// frames, and fps is the clip's frame count over the wall time of its scan.
void PrintRow(const char* clip, const char* detector, const Score& s, double fps) {
  std::printf("%-14s %-7s %5d %6d %7d %6d %6d %9d %9.1f %8.0f\n", clip, detector, s.trueEvents, s.found, s.missed,
              s.falseEvents, s.extraPieces, s.worstStartError, s.meanStartError, fps);
}

// The events of the default scan against the --exact scan's: false when
// their number differs; else the largest shift of a start and of an end.
bool SameEvents(const std::vector<FoundEvent>& a, const std::vector<FoundEvent>& b, int* startShift, int* endShift) {
  *startShift = *endShift = 0;
  // Both shifts are already zero here, so after a false result they say nothing about how far the
  // events lie apart.
  if (a.size() != b.size()) return false;
  // Events are paired by position, so both lists must be in the same order. Starts 100 and 400
  // against 102 and 397 give a start shift of 3: the largest distance counts, whatever its
  // direction.
  for (std::size_t i = 0; i < a.size(); ++i) {
    *startShift = std::max(*startShift, std::abs(a[i].startFrame - b[i].startFrame));
    *endShift = std::max(*endShift, std::abs(a[i].endFrame - b[i].endFrame));
  }
  return true;
}

// One scan of one recording; false with a message on stderr.
bool ScanEvents(const QString& splicer, const QStringList& arguments, const Clip& clip, const QString& report,
                std::vector<FoundEvent>* found) {
  QProcess run;
  run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  run.start(splicer, arguments);
  if (!run.waitForFinished(-1) || run.exitCode() != 0) {
    std::fprintf(stderr, "scene-score: %s failed on %s\n", qPrintable(splicer), clip.FileName().c_str());
    return false;
  }
  std::string error;
  if (!ReadReportEvents(report.toStdString(), clip.FileName(), found, &error)) {
    std::fprintf(stderr, "scene-score: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Sums over recordings, for one detector.
struct Totals {
  int trueEvents = 0, found = 0, own = 0, falseEvents = 0;
  FrameScore frames;
  double trueSeconds = 0, flaggedSeconds = 0, quietSeconds = 0;
  double startErrorSum = 0, endErrorSum = 0, worstStart = 0, worstEnd = 0;  // seconds
  int exactDiffers = 0;  // recordings whose default scan's events are not within two frames of --exact's

  void Add(const Clip& clip, const Score& s, const FrameScore& f) {
    trueEvents += s.trueEvents;
    found += s.found;
    own += s.ownEvents;
    falseEvents += s.falseEvents;
    frames.trueFrames += f.trueFrames;
    frames.flaggedFrames += f.flaggedFrames;
    frames.bothFrames += f.bothFrames;
    frames.quietFrames += f.quietFrames;
    trueSeconds += static_cast<double>(f.trueFrames) / clip.fps;
    flaggedSeconds += static_cast<double>(f.flaggedFrames) / clip.fps;
    quietSeconds += static_cast<double>(f.quietFrames) / clip.fps;
    startErrorSum += s.meanStartError * s.found / clip.fps;
    endErrorSum += s.meanEndError * s.found / clip.fps;
    worstStart = std::max(worstStart, static_cast<double>(s.worstStartError) / clip.fps);
    worstEnd = std::max(worstEnd, static_cast<double>(s.worstEndError) / clip.fps);
  }
};

void PrintRestRow(const std::string& clip, const std::string& detector, const Totals& t) {
  const double falsePerHour = t.quietSeconds > 0 ? t.falseEvents / (t.quietSeconds / 3600.0) : 0.0;
  std::printf("| %s | %s | %d of %d | %d of %d | %.2f | %.2f | %.2f | %.0f s / %.0f s (%.2f) | %.1f | %.2f / %.2f | %.2f / %.2f |\n",
              clip.c_str(), detector.c_str(), t.found, t.trueEvents, t.own, t.trueEvents, t.frames.Precision(),
              t.frames.Recall(), t.frames.F1(), t.flaggedSeconds, t.trueSeconds,
              t.trueSeconds > 0 ? t.flaggedSeconds / t.trueSeconds : 0.0, falsePerHour,
              t.found > 0 ? t.startErrorSum / t.found : 0.0, t.worstStart, t.found > 0 ? t.endErrorSum / t.found : 0.0,
              t.worstEnd);
}

// The recordings that come to rest: made (in parallel), scanned (in
// parallel), scored; a table per recording and the sums.
int RestingBench(const QString& folder, const QString& splicer, RestLength length, const QStringList& with,
                 const QString& match, bool verbose) {
  std::vector<Clip> clips;
  for (const Clip& c : RestingSet(length))
    if (match.isEmpty() || QString::fromStdString(c.name).contains(match)) clips.push_back(c);
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency() / 2);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto parallel = [&](const std::function<void(std::size_t)>& work, std::size_t count) {
    next = 0;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
      });
    for (std::thread& t : threads) t.join();
  };
  parallel(
      [&](std::size_t i) {
        const Clip& clip = clips[i];
        std::string error;
        if (QFileInfo::exists(QDir(folder).filePath(QString::fromStdString(clip.FileName())))) return;
        if (!WriteClip(clip, folder.toStdString(), &error)) {
          std::fprintf(stderr, "scene-score: %s\n", error.c_str());
          failed = true;
        }
      },
      clips.size());
  if (failed) return 1;
  const std::vector<std::string> detectors{"scene", "moving", "exact"};
  std::vector<std::vector<FoundEvent>> found(clips.size() * detectors.size());
  parallel(
      [&](std::size_t job) {
        const Clip& clip = clips[job / detectors.size()];
        const std::string& detector = detectors[job % detectors.size()];
        const QString report =
            QDir(folder).filePath(QString::fromStdString(clip.name + "." + detector + ".json"));
        QStringList arguments{"--scan-only", "--quiet", "--jobs", "1", "--report", report, "--detector", "scene"};
        arguments << with;
        if (detector == "moving") arguments << "--moving-background";
        if (detector == "exact") arguments << "--exact";
        arguments << QDir(folder).filePath(QString::fromStdString(clip.FileName()));
        if (!ScanEvents(splicer, arguments, clip, report, &found[job])) failed = true;
      },
      found.size());
  if (failed) return 1;
  std::printf("\n| recording | scan | events found | own event | frame precision | recall | F1 | flagged / true "
              "motion | false per quiet hour | start error mean / max s | end error mean / max s |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::map<std::string, Totals> sums;
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const Clip& clip = clips[c];
    const std::vector<TrueEvent> truth = clip.Truth();
    const std::string kind = clip.name.substr(0, clip.name.find('_', clip.name.find('_') + 1));
    for (std::size_t d = 0; d < detectors.size(); ++d) {
      const std::vector<FoundEvent>& events = found[c * detectors.size() + d];
      const Score score = ScoreEvents(truth, events);
      const FrameScore frames = ScoreFrames(truth, events, clip.frames);
      Totals one;
      one.Add(clip, score, frames);
      if (detectors[d] == "exact") {
        int startShift = 0, endShift = 0;
        if (!SameEvents(events, found[c * detectors.size()], &startShift, &endShift) || startShift > 2 || endShift > 2) {
          one.exactDiffers = 1;
          std::printf("| %s | the default scan's events are not within two frames of --exact's (%zu against %zu, "
                      "starts %d, ends %d frames apart) |\n",
                      clip.name.c_str(), found[c * detectors.size()].size(), events.size(), startShift, endShift);
        }
      }
      PrintRestRow(clip.name, detectors[d], one);
      if (verbose)
        for (const std::string& note : score.notes) std::printf("    %s\n", note.c_str());
      for (const std::string& key : {std::string("all"), kind}) {
        Totals& t = sums[key + "\t" + detectors[d]];
        t.Add(clip, score, frames);
        t.exactDiffers += one.exactDiffers;
      }
    }
  }
  std::printf("\nSums\n\n| recordings | scan | events found | own event | frame precision | recall | F1 | flagged / "
              "true motion | false per quiet hour | start error mean / max s | end error mean / max s |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [key, totals] : sums) {
    const std::string clip = key.substr(0, key.find('\t')), detector = key.substr(key.find('\t') + 1);
    PrintRestRow(clip, detector, totals);
  }
  for (const auto& [key, totals] : sums)
    if (key.rfind("all\t", 0) == 0)
      std::printf("\n%s: %d false events in %.0f quiet minutes", key.substr(4).c_str(), totals.falseEvents,
                  totals.quietSeconds / 60.0);
  std::printf("\n");
  for (const auto& [key, totals] : sums)
    if (key.rfind("all\t", 0) == 0 && key.find("exact") != std::string::npos)
      std::printf("\nrecordings whose default scan differs from --exact by more than two frames: %d of %zu\n",
                  totals.exactDiffers, clips.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Scores ordvane-splice's events against the labelled recordings.");
  parser.addHelpOption();
  parser.addOptions({{"keep", "Make the recordings in DIR and keep them (reused when present).", "DIR"},
                     {"splicer", "The ordvane-splice program (default: the one built beside this).", "PATH"},
                     {"truth", "Score one report: the truth file (start_frame,end_frame per line).", "FILE"},
                     {"report", "Score one report: ordvane-splice's JSON report.", "FILE"},
                     {"file", "Score one report: the recording's file name in the report.", "NAME"},
                     {"verbose", "Print every match, miss and false event."},
                     {"resting-only", "Only the recordings where things come to rest."},
                     {"short", "With --resting-only: the tests' short recordings."},
                     {"with", "Give each scene scan of the resting recordings this argument too.", "ARG"},
                     {"match", "With --resting-only: only the recordings whose name holds TEXT.", "TEXT"}});
  parser.process(app);
  const bool verbose = parser.isSet("verbose");
  std::string error;

  if (parser.isSet("truth")) {
    const std::vector<TrueEvent> truth = ReadTruth(parser.value("truth").toStdString(), &error);
    std::vector<FoundEvent> found;
    if (!error.empty() || !ReadReportEvents(parser.value("report").toStdString(), parser.value("file").toStdString(),
                                            &found, &error)) {
      std::fprintf(stderr, "scene-score: %s\n", error.c_str());
      return 1;
    }
    const Score score = ScoreEvents(truth, found);
    std::printf("true %d  found %d  missed %d  false %d  split %d  worst start error %d  mean %.1f\n", score.trueEvents,
                score.found, score.missed, score.falseEvents, score.extraPieces, score.worstStartError,
                score.meanStartError);
    for (const std::string& note : score.notes) std::printf("  %s\n", note.c_str());
    return score.missed == 0 && score.falseEvents == 0 ? 0 : 1;
  }

  QTemporaryDir temporary;
  const QString folder = parser.isSet("keep") ? parser.value("keep") : temporary.path();
  QDir().mkpath(folder);
  const QString splicer = parser.isSet("splicer") ? parser.value("splicer")
                                                  : QCoreApplication::applicationDirPath() + "/../batch/ordvane-splice";
  if (parser.isSet("resting-only"))
    return RestingBench(folder, splicer, parser.isSet("short") ? RestLength::Short : RestLength::Full,
                        parser.values("with"), parser.value("match"), verbose);
  std::printf("%-14s %-7s %5s %6s %7s %6s %6s %9s %9s %8s\n", "clip", "detect", "true", "found", "missed", "false",
              "split", "max start", "mean", "scan fps");
  int status = 0;
  std::vector<Clip> clips = StandardSet();
  for (const Clip& extra : BenchExtras()) clips.push_back(extra);
  for (const Clip& clip : clips) {
    const std::string path = (QDir(folder).filePath(QString::fromStdString(clip.FileName()))).toStdString();
    if (!QFileInfo::exists(QString::fromStdString(path)) && !WriteClip(clip, folder.toStdString(), &error)) {
      std::fprintf(stderr, "scene-score: %s\n", error.c_str());
      return 1;
    }
    const std::string mask = QDir(folder).filePath(QString::fromStdString(clip.name + "_mask.png")).toStdString();
    WriteMask(clip, mask, &error);
    WriteTruth(clip, QDir(folder).filePath(QString::fromStdString(clip.name + ".truth.csv")).toStdString(), &error);
    std::vector<std::string> detectors{"scene", "exact", "editor"};
    // Where the clip asks for the moving-background model, the still one too.
    if (clip.movingBackground) detectors.insert(detectors.begin() + 1, "still");
    std::vector<FoundEvent> sceneFound;
    for (const std::string& detector : detectors) {
      const QString report =
          QDir(folder).filePath(QString::fromStdString(clip.name) + "." + QString::fromStdString(detector) + ".json");
      QStringList arguments{"--scan-only", "--quiet", "--jobs", "1", "--report", report};
      if (detector == "editor") arguments << "--detector" << "editor";
      if (detector != "editor")
        for (const std::string& a : clip.ScanArguments(mask))
          if (detector != "still" || a != "--moving-background") arguments << QString::fromStdString(a);
      if (detector == "exact") arguments << "--exact";
      arguments << QString::fromStdString(path);
      QProcess run;
      run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      QElapsedTimer timer;
      timer.start();
      run.start(splicer, arguments);
      if (!run.waitForFinished(-1) || run.exitCode() != 0) {
        std::fprintf(stderr, "scene-score: %s failed on %s\n", qPrintable(splicer), path.c_str());
        status = 1;
        continue;
      }
      const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
      std::vector<FoundEvent> found;
      if (!ReadReportEvents(report.toStdString(), clip.FileName(), &found, &error)) {
        std::fprintf(stderr, "scene-score: %s\n", error.c_str());
        status = 1;
        continue;
      }
      if (detector == "scene") sceneFound = found;
      int startShift = 0, endShift = 0;
      if (detector == "exact" && !SameEvents(found, sceneFound, &startShift, &endShift)) {
        std::printf("%-14s the scan without --exact found %zu events, with it %zu\n", clip.name.c_str(),
                    sceneFound.size(), found.size());
        status = 1;
      } else if (detector == "exact" && (startShift > 0 || endShift > 0)) {
        std::printf("%-14s without --exact: starts up to %d frames, ends up to %d frames from these\n",
                    clip.name.c_str(), startShift, endShift);
      }
      const Score score = ScoreEvents(clip.Truth(), found);
      PrintRow(clip.name.c_str(), detector.c_str(), score, clip.frames / seconds);
      if (verbose)
        for (const std::string& note : score.notes) std::printf("    %s\n", note.c_str());
    }
  }
  if (RestingBench(folder, splicer, RestLength::Full, parser.values("with"), {}, verbose) != 0) status = 1;
  return status;
}
