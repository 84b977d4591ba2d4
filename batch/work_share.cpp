/*
 * Decides which inputs a run has to splice and later merges their results with those of earlier
 * runs. Plan sends each position of the share either to resumed_ or to the parallel vectors
 * inputs_, clipFolders_ and listIndex_. Finished takes an index into those vectors, and AllResults
 * uses the stored list positions to put both groups back in order. The mutex guards problems_
 * alone; Finished only reads the other members.
 */
#include "batch/work_share.h"

#include <QFileInfo>
#include <algorithm>

#include "batch/batch_runner.h"
#include "batch/input_list.h"
#include "batch/input_report.h"
#include "batch/input_report_folder.h"

namespace batch {

bool WorkShare::Plan(const BatchOptions& options, WorkShare* share, std::string* error) {
  std::vector<std::string> all = options.inputs;
  if (!options.inputsList.empty()) {
    std::vector<std::string> listed;
    if (!ReadInputList(options.inputsList, &listed, error)) return false;
    if (listed.empty() && all.empty()) {
      *error = "the input list " + (options.inputsList == "-" ? std::string("on standard input") : options.inputsList) +
               " names no file";
      return false;
    }
    all.insert(all.end(), listed.begin(), listed.end());
  }
  all = DistinctInputs(all);
  const std::vector<std::string> folders = batch::ClipFolders(all, options.intoFolder);

  WorkShare& s = *share;
  s.reportFolder_ = options.reportFolder;
  // The settings and the output kind must be set before the loop, which compares earlier reports
  // against both.
  s.settings_ = JobFingerprint(options.job);
  s.output_ = options.job.output;
  const InputReportFolder reports(options.reportFolder);
  if (!options.reportFolder.empty() && !reports.Create(error)) return false;

  for (const std::size_t i : options.shard.Positions(all.size())) {
    if (options.resume) {
      InputReport earlier;
      std::string ignored;
      // A report that is missing, damaged, failed or made with other settings
      // does not count: the input is spliced again.
      if (ReadInputReport(reports.PathFor(all[i]), &earlier, &ignored) &&
          earlier.result.status != FileResult::Status::Failed && earlier.settings == s.settings_ &&
          earlier.clipFolder == s.ClipFolderEntry(folders[i]) &&
          earlier.result.file == all[i]) {
        s.resumed_.push_back({i, std::move(earlier.result)});
        continue;
      }
    }
    s.inputs_.push_back(all[i]);
    s.clipFolders_.push_back(folders[i]);
    // The position in the whole list, not in the share: the second input of share 1 of 4 has 5
    // here.
    s.listIndex_.push_back(i);
  }
  return true;
}

std::string WorkShare::ClipFolderEntry(const std::string& clipFolder) const {
  // Without clip output the entry is empty, so the folder cannot make a report count as outdated.
  // Otherwise the path is made absolute, so that a relative and an absolute spelling of one folder
  // compare equal.
  if (output_ == ClipOutput::None) return {};
  return QFileInfo(QString::fromStdString(clipFolder)).absoluteFilePath().toStdString();
}

void WorkShare::Finished(std::size_t i, const FileResult& result, const std::atomic<bool>& cancel) {
  if (reportFolder_.empty() || cancel) return;
  InputReport report{result, static_cast<std::int64_t>(listIndex_[i]), settings_, ClipFolderEntry(clipFolders_[i])};
  std::string error;
  if (!WriteInputReport(InputReportFolder(reportFolder_).PathFor(inputs_[i]), report, &error)) {
    std::lock_guard lock(mutex_);
    problems_.push_back(error);
  }
}

std::vector<std::string> WorkShare::Problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

std::vector<FileResult> WorkShare::AllResults(const std::vector<FileResult>& ran) const {
  std::vector<std::pair<std::size_t, const FileResult*>> ordered;
  // Entry i of ran belongs to inputs_[i], so both must keep the same order. Ran positions 1 and 9
  // with a resumed 5 come out as 1, 5, 9.
  for (std::size_t i = 0; i < ran.size() && i < listIndex_.size(); ++i) ordered.emplace_back(listIndex_[i], &ran[i]);
  for (const Resumed& resumed : resumed_) ordered.emplace_back(resumed.listIndex, &resumed.result);
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FileResult> results;
  for (const auto& [index, result] : ordered) results.push_back(*result);
  return results;
}

}  // namespace batch
