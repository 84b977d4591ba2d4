#pragma once
// One recording's file on the disk, as the writer's output sink.
//
// The file is created under a hidden name beside its own (".NAME.partial")
// with O_CREAT | O_EXCL | O_NOFOLLOW, so it never replaces a file and never
// writes through a link. Publish gives it its name once its header counts
// a picture that is on the disk: a recorder killed before that leaves no
// file under a recording's name that holds nothing to play, only a hidden
// one that its own list lets it clear away.
//
// Threads: WriteAt, Truncate and Discard on one thread at a time (the
// writer's); Publish and Published on any thread.

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "headless/output_folder.h"
#include "media/output_sink.h"

namespace headless {

enum class CreateOutcome {
  Created,
  NameTaken,   // a file (or a hidden unfinished one) has the name
  NameIsLink,  // a symbolic link has the name, dangling or not
  Failed,      // errno-like failure; see the detail
};

class RecordingFile : public video::media::OutputSink {
 public:
  struct Created {
    CreateOutcome outcome = CreateOutcome::Failed;
    std::shared_ptr<RecordingFile> file;  // set when Created
    std::vector<FolderMade> foldersMade;  // levels of the name created on the way
    int errorNumber = 0;                  // for Failed
  };
  // `name` is relative to the folder and may name sub-folders.
  static Created Create(const OutputFolder& folder, const QString& name);
  ~RecordingFile() override;

  // The hidden name a recording has until it is published.
  static QString PartialName(const QString& name);

  int WriteAt(std::int64_t offset, const std::uint8_t* data, int size) override;
  int Truncate(std::int64_t bytes) override;
  // Removes the file (under whichever name it has) while it is still this one.
  void Discard() override;

  // Gives the file its name or, when a file or link took that meanwhile,
  // the first free of "NAME_02.avi" ... "NAME_99.avi" (the name's own
  // extension: .mkv, .mp4 alike; never replacing one);
  // false when none was free (the file keeps its hidden name). Idempotent.
  bool Publish();
  bool Published() const { return published_.load(); }
  // The name it was created for.
  const QString& Name() const { return name_; }
  // The name it has once published (Name(), or the one it got instead).
  QString PublishedName() const;
  const FileIdentity& Identity() const { return identity_; }

 private:
  RecordingFile(QString name, UniqueFd parent, UniqueFd file, FileIdentity identity);

  QString name_;
  QString publishedName_;  // under publishMutex_
  QByteArray leaf_;
  QByteArray partialLeaf_;
  UniqueFd parent_;
  UniqueFd file_;
  FileIdentity identity_;
  mutable std::mutex publishMutex_;
  std::atomic<bool> published_{false};
  std::atomic<bool> discarded_{false};
};

}  // namespace headless
