#include "batch/work_share.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "batch/batch_runner.h"
#include "batch/input_list.h"
#include "batch/sharding/input_report.h"
#include "batch/sharding/input_report_folder.h"

namespace batch {

std::string AttemptStateKey(const SourceIdentity& identity, const std::string& settings) {
  return std::to_string(identity.sizeBytes) + ":" + std::to_string(identity.modifiedNs) + ":" +
         identity.headTailHash + " " + settings;
}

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
  s.settings_ = JobFingerprint(options.job);
  s.output_ = options.job.output;
  const InputReportFolder reports(options.reportFolder);
  if (!options.reportFolder.empty() && !reports.Create(error)) return false;

  if (!options.reportFolder.empty()) s.attempts_ = std::make_unique<AttemptLog>(options.reportFolder);

  struct Planned {
    std::size_t listIndex;
    SourceIdentity identity;
    std::string stateKey;
    bool suspect;
  };
  std::vector<Planned> planned;
  for (const std::size_t i : options.shard.Positions(all.size())) {
    // Taken before the splicing: a report tells the state it was made from.
    const SourceIdentity identity = IdentityOf(all[i]);
    const std::string stateKey = AttemptStateKey(identity, s.settings_);
    bool suspect = false;
    if (options.resume) {
      InputReport earlier;
      std::string ignored;
      if (ReadInputReport(reports.PathFor(all[i]), &earlier, &ignored) &&
          s.Resumable(earlier, all[i], folders[i], identity)) {
        s.resumed_.push_back({i, std::move(earlier.result)});
        continue;
      }
      const EarlierAttempts attempts = s.attempts_->Earlier(all[i], stateKey);
      if (!attempts.repeatedEnd.empty()) {
        s.Skip(i, all[i], folders[i], identity,
               "not tried again: it ended the program twice the same way, " + attempts.repeatedEnd +
                   ", in earlier runs; remove " + s.attempts_->PathFor(all[i]) + " to try it again");
        continue;
      }
      suspect = attempts.unfinished > 0;
    }
    planned.push_back({i, identity, stateKey, suspect});
  }
  // Suspects first, each to run alone.
  std::stable_partition(planned.begin(), planned.end(), [](const Planned& p) { return p.suspect; });
  for (const Planned& p : planned) {
    s.inputs_.push_back(all[p.listIndex]);
    s.clipFolders_.push_back(folders[p.listIndex]);
    s.listIndex_.push_back(p.listIndex);
    s.identities_.push_back(p.identity);
    s.stateKeys_.push_back(p.stateKey);
    s.suspects_ += p.suspect ? 1 : 0;
  }
  return true;
}

// A report that is missing, damaged, failed, of a file that was still
// being written, made with other settings or from another state of the file
// does not count: the input is spliced again. Older reports tell no state, and are taken as they were.
bool WorkShare::Resumable(const InputReport& earlier, const std::string& input, const std::string& clipFolder,
                          const SourceIdentity& identity) const {
  return earlier.result.status != FileResult::Status::Failed && earlier.result.status != FileResult::Status::Growing &&
         earlier.settings == settings_ &&
         earlier.clipFolder == ClipFolderEntry(clipFolder) && earlier.result.file == input &&
         (!earlier.source.Known() || earlier.source == identity);
}

namespace {

// The clips a crash left half-written (file_job.cpp writes each to its name
// plus ".part" and renames it when done) go with the input that made them.
void RemoveUnfinishedClips(const std::string& clipFolder, const std::string& input, ClipOutput output) {
  const std::string sample = ClipFileName(0, output, input);
  const QString prefix = QString::fromStdString(sample.substr(0, sample.find('_') + 1));
  QDir folder(QString::fromStdString(clipFolder));
  for (const QString& name : folder.entryList({prefix + "*.part"}, QDir::Files)) folder.remove(name);
}

}  // namespace

void WorkShare::Skip(std::size_t listIndex, const std::string& input, const std::string& clipFolder,
                     const SourceIdentity& identity, const std::string& why) {
  if (output_ != ClipOutput::None) RemoveUnfinishedClips(clipFolder, input, output_);
  FileResult result;
  result.file = input;
  result.status = FileResult::Status::Failed;
  result.message = why;
  // Its report says so, for a merge; being failed, it is not taken for done.
  InputReport report{result, static_cast<std::int64_t>(listIndex), settings_, ClipFolderEntry(clipFolder), identity};
  std::string error;
  if (!WriteInputReport(InputReportFolder(reportFolder_).PathFor(input), report, &error)) Problem(error);
  resumed_.push_back({listIndex, std::move(result)});
  skipped_.push_back(input + ": " + why);
}

void WorkShare::Problem(const std::string& message) {
  std::lock_guard lock(mutex_);
  problems_.push_back(message);
}

void WorkShare::Starting(std::size_t i) {
  if (!attempts_) return;
  std::string error;
  if (!attempts_->Started(inputs_[i], stateKeys_[i], &error)) Problem(error);
}

std::string WorkShare::ClipFolderEntry(const std::string& clipFolder) const {
  // Without clip output the entry is empty, so the folder cannot make a report count as outdated.
  // Otherwise the path is made absolute, so that a relative and an absolute spelling of one folder
  // compare equal.
  if (output_ == ClipOutput::None) return {};
  return QFileInfo(QString::fromStdString(clipFolder)).absoluteFilePath().toStdString();
}

void WorkShare::Finished(std::size_t i, const FileResult& result, const std::atomic<bool>& cancel) {
  if (reportFolder_.empty()) return;
  if (!cancel) {
    InputReport report{result, static_cast<std::int64_t>(listIndex_[i]), settings_, ClipFolderEntry(clipFolders_[i]),
                       identities_[i]};
    std::string error;
    if (!WriteInputReport(InputReportFolder(reportFolder_).PathFor(inputs_[i]), report, &error)) Problem(error);
  }
  // It ended in the program's own hands: no crash to note.
  attempts_->Ended(inputs_[i]);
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
