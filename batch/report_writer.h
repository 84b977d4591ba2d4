#pragma once
// The report of a run: one row per kept splice of every input file, as CSV
// or JSON (chosen by the file's extension). The JSON form also lists each
// file with its outcome. Written to a temporary name and renamed, so a
// failed run never leaves half a report under the asked name.

#include <string>
#include <vector>

#include "batch/file_job.h"

namespace batch {

enum class ReportFormat { Csv, Json, Html };

// Csv for ".csv", Json for ".json", Html for ".html" or ".htm" (any case);
// false for anything else.
bool ReportFormatFor(const std::string& path, ReportFormat* format);

std::string CsvReport(const std::vector<FileResult>& results);
std::string JsonReport(const std::vector<FileResult>& results);

bool WriteReport(const std::string& path, const std::vector<FileResult>& results, std::string* error);

}  // namespace batch
