#pragma once
// The list of files this recorder made in its folder, kept in the folder as
// a hidden text file (one "start-ms<TAB>name" line per file, appended when
// the file is created). Removing old recordings goes by this list only, so
// nothing else in the folder, nor another recorder's files, is ever touched.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace headless {

struct JournalEntry {
  std::int64_t startMs = 0;  // since the epoch
  QString name;              // relative to the folder
};

class RecordingJournal {
 public:
  static constexpr const char* kFileName = ".tamblet-record-files";

  explicit RecordingJournal(QString folder) : folder_(std::move(folder)) {}

  // Appends and syncs the line; false when the list cannot be written.
  bool Add(const JournalEntry& entry);
  // In the order they were added; a torn last line (power cut) is skipped.
  std::vector<JournalEntry> Entries() const;

  // Removes, oldest first, the listed files that started more than keepDays
  // before `now` (keepDays > 0), then while the listed files together take
  // more than maxBytes (maxBytes > 0). Never a file in `inUse`. Files gone
  // from the disk leave the list. Returns the names removed.
  QStringList Prune(std::int64_t maxBytes, double keepDays, const QDateTime& now,
                    const QSet<QString>& inUse);

 private:
  QString folder_;
};

}  // namespace headless
