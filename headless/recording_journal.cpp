/*
 * Keeps the list of recordings as text that is appended to for each new file and rewritten only
 * when pruning changes it. Entries parses the list and passes over lines it cannot use; Prune
 * starts from that result, so such lines vanish at the next rewrite. The order of the lines stands
 * for age when files are removed to save space.
 */
#include "headless/recording_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <unistd.h>

namespace headless {
namespace {

// Only plain relative names inside the folder: a damaged or edited list
// must not lead outside it.
bool SafeName(const QString& name) {
  // cleanPath turns "a/../b.avi" into "b.avi", so the comparison rejects it, but it leaves a
  // leading "../" as it is, which is why that has its own test. "day/b.avi" passes.
  return !name.isEmpty() && !name.startsWith('/') && QDir::cleanPath(name) == name &&
         !name.startsWith("../") && name != ".." && name.endsWith(".avi");
}

}  // namespace

bool RecordingJournal::Add(const JournalEntry& entry) {
  QFile file(QDir(folder_).filePath(kFileName));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  const QByteArray line = QString("%1\t%2\n").arg(entry.startMs).arg(entry.name).toUtf8();
  // flush hands Qt's buffer to the system and fsync then forces it to the disk; without the flush,
  // fsync could miss the line.
  const bool written = file.write(line) == line.size() && file.flush();
  return written && fsync(file.handle()) == 0;
}

std::vector<JournalEntry> RecordingJournal::Entries() const {
  std::vector<JournalEntry> entries;
  QFile file(QDir(folder_).filePath(kFileName));
  if (!file.open(QIODevice::ReadOnly)) return entries;
  const QByteArray all = file.readAll();
  const QList<QByteArray> lines = all.split('\n');
  // The last piece is empty after a complete line, or a torn line.
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
    const QString line = QString::fromUtf8(lines[i]);
    const qsizetype tab = line.indexOf('\t');
    if (tab <= 0) continue;
    bool ok = false;
    const std::int64_t startMs = line.left(tab).toLongLong(&ok);
    const QString name = line.mid(tab + 1);
    if (ok && SafeName(name)) entries.push_back({startMs, name});
  }
  return entries;
}

QStringList RecordingJournal::Prune(std::int64_t maxBytes, double keepDays, const QDateTime& now,
                                    const QSet<QString>& inUse) {
  QStringList removed;
  const QDir folder(folder_);
  struct Kept {
    JournalEntry entry;
    std::int64_t bytes;
  };
  std::vector<Kept> kept;
  std::int64_t total = 0;
  bool changed = false;
  QSet<QString> seen;
  for (const JournalEntry& entry : Entries()) {
    const QFileInfo info(folder.filePath(entry.name));
    if (seen.contains(entry.name)) {
      changed = true;
      continue;
    }
    seen.insert(entry.name);
    // A file in use may not be on the disk yet, so its entry stays and counts as 0 bytes.
    if (!info.exists() && !inUse.contains(entry.name)) {
      changed = true;
      continue;
    }
    kept.push_back({entry, info.exists() ? info.size() : 0});
    total += kept.back().bytes;
  }
  const std::int64_t oldestKeptMs =
      keepDays > 0 ? now.toMSecsSinceEpoch() - static_cast<std::int64_t>(keepDays * 86'400'000.0)
                   : INT64_MIN;
  std::vector<Kept> remaining;
  // One pass in list order: with three files of 40 bytes and maxBytes 100, the first goes, total
  // falls from 120 to 80 and the others stay.
  for (const Kept& k : kept) {
    const bool tooOld = k.entry.startMs < oldestKeptMs;
    const bool overLimit = maxBytes > 0 && total > maxBytes;
    // A file that cannot be removed stays listed and counted, so the next Prune tries it again.
    if ((tooOld || overLimit) && !inUse.contains(k.entry.name) &&
        QFile::remove(folder.filePath(k.entry.name))) {
      total -= k.bytes;
      removed << k.entry.name;
      changed = true;
      // A sub-folder of the name pattern goes when it is empty.
      const QString parent = QFileInfo(k.entry.name).path();
      if (parent != ".") folder.rmpath(parent);
      continue;
    }
    remaining.push_back(k);
  }
  if (changed) {
    // QSaveFile replaces the old list only on commit, so an interruption cannot leave half a list.
    QSaveFile file(folder.filePath(kFileName));
    if (file.open(QIODevice::WriteOnly)) {
      for (const Kept& k : remaining)
        file.write(QString("%1\t%2\n").arg(k.entry.startMs).arg(k.entry.name).toUtf8());
      file.commit();
    }
  }
  return removed;
}

}  // namespace headless
