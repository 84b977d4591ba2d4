#include "batch/sharding/report_merge.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>

#include "batch/sharding/input_report.h"
#include "batch/sharding/input_report_folder.h"
#include "batch/sharding/source_identity.h"

namespace batch {

std::vector<std::string> ReportFiles(const std::vector<std::string>& arguments, std::vector<std::string>* problems) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    const QFileInfo info(QString::fromStdString(argument));
    if (!info.isDir()) {
      files.push_back(argument);
      continue;
    }
    const QDir folder(info.filePath());
    if (!folder.isReadable()) {
      problems->push_back("cannot read the report folder " + argument);
      continue;
    }
    const QStringList names =
        folder.entryList({QString("*") + InputReportFolder::kSuffix}, QDir::Files | QDir::Hidden | QDir::Readable, QDir::Name);
    for (const QString& name : names) files.push_back(folder.filePath(name).toStdString());
  }
  return files;
}

MergedReports MergeInputReports(const std::vector<std::string>& reportFiles,
                                const std::vector<std::string>* listOrder) {
  MergedReports merged;
  struct Entry {
    std::size_t position;
    std::size_t given;
    InputReport report;
    std::string path;
  };
  std::vector<Entry> entries;
  std::map<std::string, std::size_t> byFile;  // input -> entry
  for (const std::string& path : reportFiles) {
    InputReport report;
    std::string error;
    if (!ReadInputReport(path, &report, &error)) {
      merged.problems.push_back(error);
      continue;
    }
    const auto [seen, fresh] = byFile.emplace(report.result.file, entries.size());
    if (!fresh) {
      // The same file given twice (as a file and within its folder) is one report.
      if (QFileInfo(QString::fromStdString(entries[seen->second].path)).canonicalFilePath() !=
          QFileInfo(QString::fromStdString(path)).canonicalFilePath())
        merged.problems.push_back("two reports of " + report.result.file + ": " + entries[seen->second].path +
                                  " and " + path);
      continue;
    }
    // A recording replaced since its report (a cut copy, then the whole
    // file) has another result: the report is stale until its input is
    // spliced again. Told by size and time alone, as a merge reads many.
    if (SizeOrTimeDiffer(report.source, report.result.file))
      merged.problems.push_back(report.result.file + " changed since its report " + path +
                                " was made: splice it again (--resume redoes it)");
    if (!entries.empty() && report.settings != entries.front().report.settings) {
      merged.problems.push_back("the reports were made with different settings: " + entries.front().path + " (" +
                                entries.front().report.settings + ") and " + path + " (" + report.settings + ")");
    }
    entries.push_back({static_cast<std::size_t>(std::max<std::int64_t>(report.listIndex, 0)), entries.size(),
                       std::move(report), path});
  }

  if (listOrder != nullptr) {
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < listOrder->size(); ++i) position.emplace((*listOrder)[i], i);
    std::vector<std::string> missing;
    for (const auto& [input, index] : position) {
      if (byFile.count(input) == 0) missing.push_back(input);
    }
    std::sort(missing.begin(), missing.end(),
              [&](const std::string& a, const std::string& b) { return position[a] < position[b]; });
    for (const std::string& input : missing) merged.problems.push_back("no report of " + input);
    for (Entry& entry : entries) {
      const auto found = position.find(entry.report.result.file);
      if (found == position.end()) {
        merged.problems.push_back("the report " + entry.path + " is of " + entry.report.result.file +
                                  ", which is not on the list");
      } else {
        entry.position = found->second;
      }
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.position != b.position ? a.position < b.position : a.given < b.given;
  });
  for (Entry& entry : entries) merged.results.push_back(std::move(entry.report.result));
  return merged;
}

}  // namespace batch
