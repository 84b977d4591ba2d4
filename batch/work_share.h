#pragma once
// What one run splices: the inputs of the command line and of --inputs,
// without duplicates, cut to the --shard share, less (with --resume) the
// inputs whose report in --report-dir is complete. Clip folders are worked
// out over the whole list before the cut, so every task of a job array puts
// an input's clips where a single run over the list would.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/file_job.h"

namespace batch {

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
  std::size_t ResumedCount() const { return resumed_.size(); }

  // Input i of Inputs() is done: writes its report file when there is a
  // report folder, unless the run was stopped (a stopped input has no
  // complete result, and must be redone). Safe to call from several threads.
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

  std::string reportFolder_;
  std::string settings_;
  ClipOutput output_ = ClipOutput::Reencode;
  std::vector<std::string> inputs_;
  std::vector<std::string> clipFolders_;
  std::vector<std::size_t> listIndex_;
  std::vector<Resumed> resumed_;
  mutable std::mutex mutex_;
  std::vector<std::string> problems_;
};

}  // namespace batch
