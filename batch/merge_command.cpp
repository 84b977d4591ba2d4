#include "batch/merge_command.h"

#include <QCommandLineParser>
#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "batch/input_list.h"
#include "batch/sharding/report_merge.h"
#include "batch/reports/report_writer.h"

namespace batch {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace

int RunMergeCommand(const QStringList& arguments, std::FILE* out, std::FILE* err) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Joins the reports of single inputs, written by runs with --report-dir (one task or many),\n"
      "into one report: the report a single run over all those inputs would have written.\n"
      "Exit status: 0 merged, 1 a report could not be read or written, or an input of --inputs\n"
      "has no report (then nothing is written), 2 bad command line.");
  const QCommandLineOption help = parser.addHelpOption();
  parser.addPositionalArgument("merge", "The merge command.", "merge");
  parser.addPositionalArgument("REPORT", "Reports of single inputs, or folders of them (--report-dir).",
                               "REPORT...");
  parser.addOptions({
      {"report", "Write the merged report to FILE, as CSV or JSON by its extension, or as a page to look at "
                 "(.html), as a single run would have; may be given more than once.",
       "FILE"},
      {"inputs", "The list the reports were made from (- reads standard input): the merged report follows its "
                 "order, and every input on it must have a report.", "LIST"},
      {"quiet", "No summary line."},
  });
  // Returns the exit status as well as printing, so each check below can report and leave in one
  // statement.
  auto usage = [&](const std::string& text) {
    std::fprintf(err, "ordvane-splice merge: %s\n", text.c_str());
    return kExitUsage;
  };
  // parse() hands errors back here, where process() would end the program itself. An unknown
  // option beside --help therefore still gives status 2.
  if (!parser.parse(arguments)) return usage(parser.errorText().toStdString());
  if (parser.isSet(help)) {
    std::fprintf(out, "%s\n", parser.helpText().toStdString().c_str());
    return 0;
  }
  std::vector<std::string> sources;
  const QStringList positional = parser.positionalArguments();
  // The parser has already dropped the program name, so entry 0 is the word merge: for "merge a b"
  // the sources are a and b.
  for (qsizetype i = 1; i < positional.size(); ++i) sources.push_back(positional[i].toStdString());
  if (sources.empty()) return usage("no report given (see merge --help)");
  std::vector<std::string> targets;
  for (const QString& target : parser.values("report")) {
    ReportFormat format;
    // Only the yes or no matters here; format is not used afterwards. A bad name among several
    // targets is thus refused before any report is read.
    if (!ReportFormatFor(target.toStdString(), &format))
      return usage("--report needs a file name ending in .csv or .json (a list), or .html (a page to look at), not \"" +
                   target.toStdString() + "\"");
    targets.push_back(target.toStdString());
  }
  if (targets.empty()) return usage("name the merged report with --report FILE");

  std::vector<std::string> problems;
  std::vector<std::string> list;
  const bool haveList = parser.isSet("inputs");
  if (haveList) {
    std::string error;
    // A list that cannot be read counts as a bad command line, status 2, not as a failed merge.
    if (!ReadInputList(parser.value("inputs").toStdString(), &list, &error)) return usage(error);
    // A run splices a file named twice once: so does its report.
    list = DistinctInputs(list);
  }
  const std::vector<std::string> files = ReportFiles(sources, &problems);
  // The general message is added only when the search gave no reason of its own.
  if (files.empty() && problems.empty()) problems.push_back("no report of a single input found");
  // Runs even after problems above, so one run shows the complaints of both steps. The null
  // pointer means no list was given, which differs from an empty list.
  MergedReports merged = MergeInputReports(files, haveList ? &list : nullptr);
  problems.insert(problems.end(), merged.problems.begin(), merged.problems.end());
  if (!problems.empty()) {
    for (const std::string& problem : problems) std::fprintf(err, "ordvane-splice merge: %s\n", problem.c_str());
    std::fprintf(err, "ordvane-splice merge: nothing written\n");
    return kExitFailed;
  }
  int status = 0;
  for (const std::string& target : targets) {
    std::string error;
    if (!WriteReport(target, merged.results, &error)) {
      std::fprintf(err, "ordvane-splice merge: %s\n", error.c_str());
      // The remaining targets are still tried, so status 1 can leave some reports written.
      status = kExitFailed;
    }
  }
  if (status == 0 && !parser.isSet("quiet")) {
    std::size_t splices = 0;
    for (const FileResult& result : merged.results) splices += result.events.size();
    std::fprintf(out, "merged %zu %s, %zu %s\n", merged.results.size(),
                 merged.results.size() == 1 ? "input" : "inputs", splices, splices == 1 ? "splice" : "splices");
  }
  return status;
}

}  // namespace batch
