#pragma once
// What one run splices: the inputs of the command line and of --inputs,
// without duplicates, cut to the --shard share, less (with --resume) the
// inputs whose report in --report-dir is complete. Clip folders are worked
// out over the whole list before the cut, so every task of a job array puts
// an input's clips where a single run over the list would.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch/sharding/attempt_log.h"
#include "batch/batch_options.h"
#include "batch/job/file_job.h"
#include "batch/sharding/input_report.h"
#include "batch/sharding/source_identity.h"

namespace batch {

// What an attempt note names an input's state by: its identity and the
// settings (attempt_log.h).
std::string AttemptStateKey(const SourceIdentity& identity, const std::string& settings);

class WorkShare {
 public:
  // Reads the input list and the reports of earlier runs and creates the
  // report folder. False with a message when the list cannot be read or
  // names nothing, or the report folder cannot be made.
  static bool Plan(const BatchOptions& options, WorkShare* share, std::string* error);

  // To splice now, in list order, with their clip folders.
  const std::vector<std::string>& Inputs() const { return inputs_; }
  const std::vector<std::string>& ClipFolders() const { return clipFolders_; }
  // Inputs of this share taken from the reports of an earlier run.
  std::size_t ResumedCount() const { return resumed_.size() - skipped_.size(); }
  // With --resume: the inputs not tried again, each a whole message. They
  // ended earlier runs twice the same way (a crash); their results say so.
  const std::vector<std::string>& Skipped() const { return skipped_; }
  // The first inputs of Inputs() began in an earlier run and never reached
  // a report: they are to run one at a time, before the others.
  std::size_t SuspectCount() const { return suspects_; }

  // Input i of Inputs() starts: with a report folder, the attempt is noted
  // there first (attempt_log.h). Safe to call from several threads.
  void Starting(std::size_t i);
  // Input i of Inputs() is done: writes its report file when there is a
  // report folder, unless the run was stopped (a stopped input has no
  // complete result, and must be redone), and removes its attempt's note.
  // Safe to call from several threads.
  void Finished(std::size_t i, const FileResult& result, const std::atomic<bool>& cancel);
  // Reports that could not be written, each a whole message.
  std::vector<std::string> Problems() const;

  // The results of this share in list order: ran (one per Inputs()) and
  // the resumed ones.
  std::vector<FileResult> AllResults(const std::vector<FileResult>& ran) const;

 private:
  struct Resumed {
    std::size_t listIndex;
    FileResult result;
  };
  std::string ClipFolderEntry(const std::string& clipFolder) const;
  bool Resumable(const InputReport& earlier, const std::string& input, const std::string& clipFolder,
                 const SourceIdentity& identity) const;
  void Skip(std::size_t listIndex, const std::string& input, const std::string& clipFolder,
            const SourceIdentity& identity, const std::string& why);
  void Problem(const std::string& message);

  std::string reportFolder_;
  std::string settings_;
  ClipOutput output_ = ClipOutput::Reencode;
  std::vector<std::string> inputs_;
  std::vector<std::string> clipFolders_;
  std::vector<std::size_t> listIndex_;
  std::vector<SourceIdentity> identities_;  // of Inputs(), taken before any of them ran
  std::vector<std::string> stateKeys_;      // of Inputs(): identity and settings, for the attempt notes
  std::size_t suspects_ = 0;
  std::vector<Resumed> resumed_;            // the skipped ones too
  std::vector<std::string> skipped_;
  std::unique_ptr<AttemptLog> attempts_;    // with a report folder
  mutable std::mutex mutex_;
  std::vector<std::string> problems_;
};

}  // namespace batch
