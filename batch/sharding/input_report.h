#pragma once
// The report of one input, kept in a file of its own so that a re-run can
// skip the inputs already done and `ordvane-splice merge` can join the
// reports of many tasks into the report a single run would have written.
// It holds the whole result (every field of every kept splice, times at full
// precision), the input's position in its list (so a merge restores the
// list's order) and the settings it was made with (so a re-run with other
// settings does not take it for done).

#include <QByteArray>
#include <cstdint>
#include <string>

#include "batch/job/file_job.h"
#include "batch/sharding/source_identity.h"

namespace batch {

struct InputReport {
  FileResult result;
  std::int64_t listIndex = 0;
  std::string settings;    // JobFingerprint() of the run
  std::string clipFolder;  // absolute; empty when no clips were written
  // The input as it was when its splicing began; unknown in the reports of
  // older versions, which did not keep it.
  SourceIdentity source;
};

// The settings that decide a result, as text: equal text, equal result.
std::string JobFingerprint(const JobSettings& settings);

QByteArray InputReportText(const InputReport& report);
// False with a message (without the file name) when the text is not an
// input report of this program, or a damaged one.
bool ParseInputReport(const QByteArray& text, InputReport* report, std::string* error);

// Written to a temporary name and renamed, so the file is either whole or
// absent, however the program ends.
bool WriteInputReport(const std::string& path, const InputReport& report, std::string* error);
bool ReadInputReport(const std::string& path, InputReport* report, std::string* error);

}  // namespace batch
