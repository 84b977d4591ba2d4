#include "headless/recording_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "headless/recording_file.h"

namespace headless {
namespace {

QByteArray LineOf(const JournalEntry& e) {
  const char* kind = e.kind == JournalEntry::Kind::File ? "file" : "folder";
  return QString("%1\t%2\t%3:%4:%5\t%6\n")
      .arg(kind)
      .arg(e.startMs)
      .arg(e.identity.device)
      .arg(e.identity.inode)
      .arg(e.identity.bornNs)
      .arg(e.name)
      .toUtf8();
}

std::optional<JournalEntry> ParseLine(const QString& line) {
  const QStringList fields = line.split('\t');
  if (fields.size() != 4) return std::nullopt;
  JournalEntry entry;
  if (fields[0] == "file") entry.kind = JournalEntry::Kind::File;
  else if (fields[0] == "folder") entry.kind = JournalEntry::Kind::Folder;
  else return std::nullopt;
  bool ok = false;
  entry.startMs = fields[1].toLongLong(&ok);
  if (!ok) return std::nullopt;
  const QStringList id = fields[2].split(':');
  if (id.size() != 3) return std::nullopt;
  bool deviceOk = false, inodeOk = false, bornOk = false;
  entry.identity = {id[0].toULongLong(&deviceOk), id[1].toULongLong(&inodeOk), id[2].toLongLong(&bornOk)};
  entry.name = fields[3];
  // Only plain names inside the folder: a damaged or edited list must not
  // lead outside it.
  // Recordings, and the peak picture written beside each motion event's.
  const bool fileName = entry.kind == JournalEntry::Kind::Folder || entry.name.endsWith(".avi") ||
                        entry.name.endsWith(".mkv") || entry.name.endsWith(".mp4") ||
                        entry.name.endsWith(".peak.jpg");
  if (!deviceOk || !inodeOk || !bornOk || !fileName || !IsPlainRelativeName(entry.name)) return std::nullopt;
  return entry;
}

}  // namespace

struct RecordingJournal::Found {
  enum class Where { Gone, Named, Unfinished } where = Where::Gone;
  std::int64_t bytes = 0;
};

QString RecordingJournal::FileNameFor(const QString& recorderName) {
  QString safe;
  for (const QChar c : recorderName.left(64))
    safe += (c.isLetterOrNumber() && c.unicode() < 128) || c == '.' || c == '_' || c == '-' ? c : QChar('_');
  return QString("%1.%2").arg(kOlderSharedFileName, safe.isEmpty() ? QString("default") : safe);
}

std::unique_ptr<RecordingJournal> RecordingJournal::Open(const OutputFolder& folder, const QString& recorderName,
                                                         QString* error) {
  const QString fileName = FileNameFor(recorderName);
  UniqueFd fd(::openat(folder.Fd(), QFile::encodeName(fileName).constData(),
                       O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.Valid()) {
    *error = QString("cannot open the list of recordings %1 in %2: %3")
                 .arg(fileName, folder.Path(), qt_error_string(errno));
    return nullptr;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK
                 ? QString("another tamblet-record named \"%1\" is recording into %2; give each recorder "
                           "of a folder its own --name")
                       .arg(recorderName, folder.Path())
                 : QString("cannot lock %1 in %2: %3").arg(fileName, folder.Path(), qt_error_string(errno));
    return nullptr;
  }
  return std::unique_ptr<RecordingJournal>(new RecordingJournal(folder, std::move(fd)));
}

bool RecordingJournal::Add(const JournalEntry& entry) {
  const QByteArray line = LineOf(entry);
  return ::write(fd_.Get(), line.constData(), line.size()) == line.size() && ::fdatasync(fd_.Get()) == 0;
}

std::vector<JournalEntry> RecordingJournal::Entries() const {
  std::vector<JournalEntry> entries;
  QByteArray all;
  char buffer[65536];
  for (std::int64_t offset = 0;;) {
    const ssize_t got = ::pread(fd_.Get(), buffer, sizeof buffer, offset);
    if (got <= 0) break;
    all.append(buffer, got);
    offset += got;
  }
  const QList<QByteArray> lines = all.split('\n');
  // The last piece is empty after a complete line, or a torn line.
  for (qsizetype i = 0; i + 1 < lines.size(); ++i)
    if (auto entry = ParseLine(QString::fromUtf8(lines[i]))) entries.push_back(*entry);
  return entries;
}

RecordingJournal::Found RecordingJournal::Find(const JournalEntry& entry) const {
  Found found;
  const auto named = folder_.Look(entry.name);
  if (named && named->regularFile && named->identity.Same(entry.identity)) {
    found.where = Found::Where::Named;
    found.bytes = named->bytes;
    return found;
  }
  const auto unfinished = folder_.Look(RecordingFile::PartialName(entry.name));
  if (unfinished && unfinished->regularFile && unfinished->identity.Same(entry.identity)) {
    found.where = Found::Where::Unfinished;
    found.bytes = unfinished->bytes;
  }
  return found;
}

void RecordingJournal::RemoveEmptyFolders(const QString& name, std::vector<JournalEntry>& folders) {
  for (QString parent = name.left(std::max<qsizetype>(0, name.lastIndexOf('/'))); !parent.isEmpty();
       parent = parent.left(std::max<qsizetype>(0, parent.lastIndexOf('/')))) {
    const auto made = std::find_if(folders.begin(), folders.end(),
                                   [&](const JournalEntry& f) { return f.name == parent; });
    if (made == folders.end() || !folder_.RemoveFolder(parent, made->identity)) return;
    folders.erase(made);
  }
}

QStringList RecordingJournal::Prune(std::int64_t maxBytes, double keepDays, const QDateTime& now,
                                    const QSet<QString>& inUse) {
  struct Kept {
    JournalEntry entry;
    std::int64_t bytes;
  };
  std::vector<Kept> kept;
  std::vector<JournalEntry> folders;
  std::int64_t total = 0;
  bool changed = false;
  QSet<QString> seen;
  for (const JournalEntry& entry : Entries()) {
    if (entry.kind == JournalEntry::Kind::Folder) {
      const auto there = folder_.Look(entry.name);
      if (there && there->folder && there->identity.Same(entry.identity)) folders.push_back(entry);
      else changed = true;
      continue;
    }
    const Found found = Find(entry);
    if (seen.contains(entry.name) || (found.where == Found::Where::Gone && !inUse.contains(entry.name))) {
      changed = true;
      continue;
    }
    seen.insert(entry.name);
    kept.push_back({entry, found.bytes});
    total += found.bytes;
  }
  const std::int64_t oldestKeptMs =
      keepDays > 0 ? now.toMSecsSinceEpoch() - static_cast<std::int64_t>(keepDays * 86'400'000.0) : INT64_MIN;
  QStringList removed;
  std::vector<JournalEntry> remaining;
  for (const Kept& k : kept) {
    const bool tooOld = k.entry.startMs < oldestKeptMs;
    const bool overLimit = maxBytes > 0 && total > maxBytes;
    if ((tooOld || overLimit) && !inUse.contains(k.entry.name) &&
        (folder_.RemoveFile(k.entry.name, k.entry.identity) ||
         folder_.RemoveFile(RecordingFile::PartialName(k.entry.name), k.entry.identity))) {
      total -= k.bytes;
      removed << k.entry.name;
      changed = true;
      RemoveEmptyFolders(k.entry.name, folders);
      continue;
    }
    remaining.push_back(k.entry);
  }
  if (changed) {
    remaining.insert(remaining.begin(), folders.begin(), folders.end());
    Rewrite(remaining);
  }
  return removed;
}

QStringList RecordingJournal::ClearUnfinished(const QSet<QString>& inUse) {
  QStringList cleared;
  std::vector<JournalEntry> folders;
  for (const JournalEntry& entry : Entries())
    if (entry.kind == JournalEntry::Kind::Folder) folders.push_back(entry);
  for (const JournalEntry& entry : Entries()) {
    if (entry.kind != JournalEntry::Kind::File || inUse.contains(entry.name) ||
        Find(entry).where != Found::Where::Unfinished)
      continue;
    if (!folder_.RemoveFile(RecordingFile::PartialName(entry.name), entry.identity)) continue;
    cleared << entry.name;
    RemoveEmptyFolders(entry.name, folders);
  }
  // The list forgets them at the next prune, which checks every line anyway.
  return cleared;
}

void RecordingJournal::Rewrite(const std::vector<JournalEntry>& entries) {
  // In place, under the lock this file holds: a rename would leave the lock
  // on the old file. A power cut halfway leaves lines torn or missing, which
  // only makes the recorder forget files, never remove one that is not its
  // own (each removal checks the file's identity).
  QByteArray text;
  for (const JournalEntry& e : entries) text += LineOf(e);
  if (::ftruncate(fd_.Get(), 0) != 0) return;
  if (::write(fd_.Get(), text.constData(), text.size()) == text.size()) ::fdatasync(fd_.Get());
}

}  // namespace headless
