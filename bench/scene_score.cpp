// scene-score: how well ordvane-splice finds the events of the labelled set.
//
//   scene-score [--keep DIR] [--splicer PATH]
//       makes the labelled recordings (reused from DIR when present), scans
//       each with --detector scene (as it decodes by default, and --exact)
//       and with the editor's detector, and prints events found, missed,
//       false, split, and the start-frame error; a scan whose events differ
//       from the --exact scan's is named.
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
#include <cstdio>
#include <cstdlib>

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
                     {"verbose", "Print every match, miss and false event."}});
  parser.process(app);
  const bool verbose = parser.isSet("verbose");
  std::string error;

  // Scoring a single report ends inside this block, before any folder is made or any scan is run.
  if (parser.isSet("truth")) {
    const std::vector<TrueEvent> truth = ReadTruth(parser.value("truth").toStdString(), &error);
    std::vector<FoundEvent> found;
    // ReadTruth hands back its failure through error, so that is tested first; the report is not
    // read when the truth file could not be.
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
    // Only missed and false events fail this mode. Split events and start errors are printed but
    // leave the exit code at 0.
    return score.missed == 0 && score.falseEvents == 0 ? 0 : 1;
  }

  QTemporaryDir temporary;
  // The temporary folder is deleted with its object when main returns; a folder given by --keep
  // stays.
  const QString folder = parser.isSet("keep") ? parser.value("keep") : temporary.path();
  QDir().mkpath(folder);
  // The default is found from the directory of this program, so it does not depend on where the
  // command is started.
  const QString splicer = parser.isSet("splicer") ? parser.value("splicer")
                                                  : QCoreApplication::applicationDirPath() + "/../batch/ordvane-splice";
  std::printf("%-14s %-7s %5s %6s %7s %6s %6s %9s %9s %8s\n", "clip", "detect", "true", "found", "missed", "false",
              "split", "max start", "mean", "scan fps");
  int status = 0;
  std::vector<Clip> clips = StandardSet();
  for (const Clip& extra : BenchExtras()) clips.push_back(extra);
  for (const Clip& clip : clips) {
    const std::string path = (QDir(folder).filePath(QString::fromStdString(clip.FileName()))).toStdString();
    // A recording is reused on the strength of its name alone. After a change to a clip that keeps
    // its name, the old file must be deleted from a kept folder, or the new truth is scored
    // against old pictures.
    if (!QFileInfo::exists(QString::fromStdString(path)) && !WriteClip(clip, folder.toStdString(), &error)) {
      std::fprintf(stderr, "scene-score: %s\n", error.c_str());
      return 1;
    }
    const std::string mask = QDir(folder).filePath(QString::fromStdString(clip.name + "_mask.png")).toStdString();
    // The mask and the truth file are requested on every run, even when the recording itself is
    // reused.
    WriteMask(clip, mask, &error);
    WriteTruth(clip, QDir(folder).filePath(QString::fromStdString(clip.name + ".truth.csv")).toStdString(), &error);
    // "scene" must come before "exact", whose events are compared with those the scene scan left
    // in sceneFound. With the insertion below the order is scene, still, exact, editor.
    std::vector<std::string> detectors{"scene", "exact", "editor"};
    // Where the clip asks for the moving-background model, the still one too.
    if (clip.movingBackground) detectors.insert(detectors.begin() + 1, "still");
    // Belongs to one clip, so an exact scan is never compared with the events of the clip before.
    std::vector<FoundEvent> sceneFound;
    for (const std::string& detector : detectors) {
      // Clip and detector are both in the name, so a kept folder holds every report side by side.
      const QString report =
          QDir(folder).filePath(QString::fromStdString(clip.name) + "." + QString::fromStdString(detector) + ".json");
      QStringList arguments{"--scan-only", "--quiet", "--jobs", "1", "--report", report};
      // The editor's detector gets none of the clip's scan arguments. "still" gets all but
      // --moving-background, so it differs from "scene" in that one switch.
      if (detector != "editor")
        for (const std::string& a : clip.ScanArguments(mask))
          if (detector != "still" || a != "--moving-background") arguments << QString::fromStdString(a);
      if (detector == "exact") arguments << "--exact";
      arguments << QString::fromStdString(path);
      QProcess run;
      // The splicer's error messages go straight to the terminal, while its standard output is
      // held by QProcess and cannot break up the table.
      run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      QElapsedTimer timer;
      timer.start();
      run.start(splicer, arguments);
      // -1 lifts the default limit of 30 seconds, which a long scan could exceed. The wait also
      // returns false when the program could not be started.
      if (!run.waitForFinished(-1) || run.exitCode() != 0) {
        std::fprintf(stderr, "scene-score: %s failed on %s\n", qPrintable(splicer), path.c_str());
        status = 1;
        continue;
      }
      // Taken before the report is parsed, so the speed covers the splicer's process from start to
      // end and nothing else: 1500 frames in 3 s print as 500.
      const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
      std::vector<FoundEvent> found;
      if (!ReadReportEvents(report.toStdString(), clip.FileName(), &found, &error)) {
        std::fprintf(stderr, "scene-score: %s\n", error.c_str());
        status = 1;
        continue;
      }
      if (detector == "scene") sceneFound = found;
      int startShift = 0, endShift = 0;
      // A different number of events sets the exit code to 1. When the numbers agree, shifted
      // starts or ends are only reported by the branch below.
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
  // Becomes 1 when a scan failed, its report could not be read or the two scene scans disagreed in
  // number; poor scores alone leave it at 0.
  return status;
}
