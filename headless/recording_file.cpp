#include "headless/recording_file.h"

extern "C" {
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "media/file_output.h"

namespace headless {

QString RecordingFile::PartialName(const QString& name) {
  const qsizetype slash = name.lastIndexOf('/');
  return name.left(slash + 1) + '.' + name.mid(slash + 1) + ".partial";
}

RecordingFile::Created RecordingFile::Create(const OutputFolder& folder, const QString& name) {
  Created created;
  if (!IsPlainRelativeName(name)) {
    created.errorNumber = EINVAL;
    return created;
  }
  const qsizetype slash = name.lastIndexOf('/');
  UniqueFd parent = folder.OpenSubFolder(slash < 0 ? QString() : name.left(slash), &created.foldersMade);
  if (!parent.Valid()) {
    created.errorNumber = errno;
    return created;
  }
  const QByteArray leaf = QFile::encodeName(name.mid(slash + 1));
  struct stat info {};
  if (::fstatat(parent.Get(), leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    created.outcome = S_ISLNK(info.st_mode) ? CreateOutcome::NameIsLink : CreateOutcome::NameTaken;
    return created;
  }
  const QByteArray partial = '.' + leaf + ".partial";
  UniqueFd file(::openat(parent.Get(), partial.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.Valid()) {
    created.errorNumber = errno;
    if (errno == EEXIST) created.outcome = CreateOutcome::NameTaken;
    return created;
  }
  FileIdentity identity;
  if (!IdentityAt(file.Get(), "", &identity)) {
    created.errorNumber = errno;
    ::unlinkat(parent.Get(), partial.constData(), 0);
    return created;
  }
  created.outcome = CreateOutcome::Created;
  created.file.reset(new RecordingFile(name, std::move(parent), std::move(file), identity));
  return created;
}

RecordingFile::RecordingFile(QString name, UniqueFd parent, UniqueFd file, FileIdentity identity)
    : name_(std::move(name)),
      parent_(std::move(parent)),
      file_(std::move(file)),
      identity_(identity) {
  leaf_ = QFile::encodeName(name_.mid(name_.lastIndexOf('/') + 1));
  partialLeaf_ = '.' + leaf_ + ".partial";
}

RecordingFile::~RecordingFile() = default;

int RecordingFile::WriteAt(std::int64_t offset, const std::uint8_t* data, int size) {
  return video::media::WriteAllAt(file_.Valid() ? file_.Get() : -1, offset, data, size);
}

int RecordingFile::Truncate(std::int64_t bytes) {
  return video::media::TruncateAt(file_.Valid() ? file_.Get() : -1, bytes);
}

void RecordingFile::Discard() {
  std::lock_guard lock(publishMutex_);
  if (discarded_.exchange(true)) return;
  file_ = UniqueFd();
  const QByteArray& leaf = published_.load() ? leaf_ : partialLeaf_;
  FileIdentity found;
  unsigned mode = 0;
  if (IdentityAt(parent_.Get(), leaf.constData(), &found, &mode) && S_ISREG(mode) && found.Same(identity_))
    ::unlinkat(parent_.Get(), leaf.constData(), 0);
}

namespace {

// Renames without ever replacing: RENAME_NOREPLACE, or where the file
// system lacks it a hard link (which fails on a taken name too) and an unlink.
int RenameNoReplace(int folder, const char* from, const char* to) {
  int done = ::renameat2(folder, from, folder, to, RENAME_NOREPLACE);
  if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
    done = ::linkat(folder, from, folder, to, 0);
    if (done == 0) ::unlinkat(folder, from, 0);
  }
  return done;
}

}  // namespace

bool RecordingFile::Publish() {
  std::lock_guard lock(publishMutex_);
  if (published_.load()) return true;
  if (discarded_.load()) return false;
  const qsizetype dot = name_.lastIndexOf('.');
  const qsizetype slash = name_.lastIndexOf('/');
  const bool hasExtension = dot > slash + 1;
  const QString stem = hasExtension ? name_.left(dot) : name_;
  const QString extension = hasExtension ? name_.mid(dot) : QString();  // ".avi", ".mkv", ...
  for (int n = 1; n < 100; ++n) {
    const QString name = n == 1 ? name_ : QString("%1_%2%3").arg(stem).arg(n, 2, 10, QChar('0')).arg(extension);
    const QByteArray leaf = QFile::encodeName(name.mid(name.lastIndexOf('/') + 1));
    if (RenameNoReplace(parent_.Get(), partialLeaf_.constData(), leaf.constData()) == 0) {
      leaf_ = leaf;
      publishedName_ = name;
      published_.store(true);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

QString RecordingFile::PublishedName() const {
  std::lock_guard lock(publishMutex_);
  return publishedName_;
}

}  // namespace headless
