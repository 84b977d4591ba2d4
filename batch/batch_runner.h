#pragma once
// Runs the jobs of a whole command line: several files at the same time,
// each failure confined to its own file.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/job/file_job.h"

namespace batch {

// The clip folder of each input. With --into: that folder for a single
// input, a subfolder per input for several (equal frame numbers of two
// recordings must not overwrite each other's clips). Without: a folder
// beside each input named after it. Names that would collide (cam.avi and
// cam.mp4) keep their extension in the folder name; equal names from
// different folders sent into one --into folder are numbered (cam_avi_2).
std::vector<std::string> ClipFolders(const std::vector<std::string>& inputs, const std::string& intoFolder);

// The same file named twice is spliced once.
std::vector<std::string> DistinctInputs(const std::vector<std::string>& inputs);

// One progress record per input, in input order; the caller may watch them
// while RunAll runs.
std::vector<std::unique_ptr<FileProgress>> MakeProgress(std::size_t count);

// Called with an input's position and result as soon as it is done, on the
// thread that ran it (several at once when options.jobs > 1).
using FinishedInput = std::function<void(std::size_t, const FileResult&)>;

struct RunHooks {
  std::function<void(std::size_t)> starting;  // input i is about to start, on the thread that runs it
  FinishedInput finished;
  // The first inputs run one at a time, before the others start: should one
  // of them bring the program down, no other was running with it.
  std::size_t aloneFirst = 0;
};

// Splices every input (at most options.jobs at a time) and answers their
// results in input order.
std::vector<FileResult> RunAll(const BatchOptions& options, const std::vector<std::string>& clipFolders,
                               std::vector<std::unique_ptr<FileProgress>>& progress, const std::atomic<bool>& cancel,
                               const RunHooks& hooks = {});

}  // namespace batch
