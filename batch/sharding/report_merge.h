#pragma once
// Joins the reports of single inputs (written with --report-dir, by any
// number of tasks) into the results a single run over their list would have
// had, in the list's order, for any report writer: what WriteReport writes
// from a run, it writes from a merge.

#include <string>
#include <vector>

#include "batch/job/file_job.h"

namespace batch {

struct MergedReports {
  std::vector<FileResult> results;
  std::vector<std::string> problems;  // each a whole message; empty when the merge is sound
};

// Files stay as named; a folder stands for every "*.input.json" in it.
// Folders that cannot be read are named in *problems.
std::vector<std::string> ReportFiles(const std::vector<std::string>& arguments, std::vector<std::string>* problems);

// Orders the reports by their position in the list they were made from
// (equal positions, from different lists, in the order given). With
// listOrder, orders by that list instead and names every input of it that
// has no report, and every report of an input not on it. Two reports of one
// input, reports made with different settings, reports of an input whose
// file has changed since (where the file can be seen) and unreadable
// reports are problems too.
MergedReports MergeInputReports(const std::vector<std::string>& reportFiles,
                                const std::vector<std::string>* listOrder = nullptr);

}  // namespace batch
