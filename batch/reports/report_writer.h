#pragma once
// The report of a run: one row per kept splice of every input file, as CSV
// or JSON (chosen by the file's extension), each with its clip's name once
// the clip is on disk or the reason it is not. Every file's outcome is in
// it too: in CSV on each of its rows (a file without splices gets one row
// with the splice fields empty), in JSON in the list of files.
//
// Written to a temporary file beside it, synced to the disk and renamed,
// and only when every byte was written: a failed write (a full disk, a
// read-only folder) leaves no report and any older one untouched.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/reports/file_result.h"

namespace batch {

enum class ReportFormat { Csv, Json, Html };

// Csv for ".csv", Json for ".json", Html for ".html" or ".htm" (any case);
// false for anything else.
bool ReportFormatFor(const std::string& path, ReportFormat* format);

std::string CsvReport(const std::vector<FileResult>& results);
std::string JsonReport(const std::vector<FileResult>& results);

// The calls the report is written with; tests replace them to fail as a
// full disk would.
struct ReportFileCalls {
  std::function<ssize_t(int fd, const void* bytes, std::size_t count)> write;
  std::function<int(int fd)> sync;
};
ReportFileCalls SystemFileCalls();

bool WriteReport(const std::string& path, const std::vector<FileResult>& results, std::string* error,
                 const ReportFileCalls& calls = SystemFileCalls());

}  // namespace batch
