#pragma once
// Names recordings after their start time.

#include <QDateTime>
#include <QString>

namespace headless {

class FileNamer {
 public:
  // `pattern`: strftime fields, may contain '/' for sub-folders; the
  // extension is added.
  explicit FileNamer(QString pattern) : pattern_(std::move(pattern)) {}

  // The `n`th name (n from 1), relative to the folder, for a recording
  // starting at `start` (shown in local time): the pattern's name, then
  // with "_02", "_03", ... before the extension ("avi", "mkv", "mp4").
  // Whether a name is free is for the caller to find out (by creating the
  // file). Empty when the pattern gives no plain name inside the folder.
  QString NameFor(const QDateTime& start, int n, const QString& extension = "avi") const;

 private:
  QString pattern_;
};

}  // namespace headless
