#pragma once
// The list of files and folders one recorder made in its output folder,
// kept there as a hidden text file of its own (".tamblet-record-files.NAME",
// NAME the recorder's name), one line per file or folder, appended and
// synced when it is created:
//
//   file<TAB>start-ms<TAB>device:inode:birth-ns<TAB>name
//   folder<TAB>0<TAB>device:inode:birth-ns<TAB>name
//
// Removing old recordings goes by this list only, and a listed name is
// removed only while it is still the very file (device, inode, birth) this
// recorder created, reached without following a link: another recorder's
// files, a person's files, a file put in the place of one of ours, and
// anything through a link are never touched. Folders go only when this
// recorder made them and they are empty.
//
// The list is locked (flock) while the recorder runs, so two recorders of
// one name cannot share it. The single shared list older versions wrote
// (".tamblet-record-files") names files without saying whose they are: it is
// left as it is and nothing it names is removed.
//
// Threads: one thread.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "headless/output_folder.h"

namespace headless {

struct JournalEntry {
  enum class Kind { File, Folder };
  Kind kind = Kind::File;
  std::int64_t startMs = 0;  // since the epoch; 0 for a folder
  FileIdentity identity;
  QString name;  // relative to the folder
};

class RecordingJournal {
 public:
  static constexpr const char* kOlderSharedFileName = ".tamblet-record-files";
  // The list's file name for a recorder of this name (characters other than
  // letters, digits, '.', '_' and '-' become '_').
  static QString FileNameFor(const QString& recorderName);

  // Opens (creates) and locks this recorder's list; null with *error set
  // when it cannot, or when a running recorder of the same name holds it.
  // `folder` must outlive the journal.
  static std::unique_ptr<RecordingJournal> Open(const OutputFolder& folder, const QString& recorderName,
                                                QString* error);

  // Appends and syncs the line; false when the list cannot be written.
  bool Add(const JournalEntry& entry);
  // In the order they were added; a torn or damaged line is skipped.
  std::vector<JournalEntry> Entries() const;

  // Removes, oldest first, the listed files that started more than keepDays
  // before `now` (keepDays > 0), then while the listed files together take
  // more than maxBytes (maxBytes > 0). Never a file in `inUse` (names as
  // listed). Files gone from the folder, or no longer the ones created,
  // leave the list. Returns the names removed.
  QStringList Prune(std::int64_t maxBytes, double keepDays, const QDateTime& now, const QSet<QString>& inUse);
  // Removes this recorder's recordings that never got their name (a kill
  // before their first picture was on the disk); returns their names.
  QStringList ClearUnfinished(const QSet<QString>& inUse);

 private:
  RecordingJournal(const OutputFolder& folder, UniqueFd fd) : folder_(folder), fd_(std::move(fd)) {}
  struct Found;
  Found Find(const JournalEntry& entry) const;
  // Removes the folders this recorder made around `name`, innermost first,
  // while they are empty.
  void RemoveEmptyFolders(const QString& name, std::vector<JournalEntry>& folders);
  void Rewrite(const std::vector<JournalEntry>& entries);

  const OutputFolder& folder_;
  UniqueFd fd_;
};

}  // namespace headless
