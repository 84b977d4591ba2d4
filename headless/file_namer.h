#pragma once
// Names recordings after their start time.

#include <QDateTime>
#include <QSet>
#include <QString>

namespace headless {

class FileNamer {
 public:
  // `pattern`: strftime fields, may contain '/' for sub-folders; ".avi" is added.
  FileNamer(QString folder, QString pattern);

  // A name, relative to the folder, for a recording starting at `start`
  // (shown in local time) that names no existing file and none in `taken`:
  // the pattern's name, else with "_2", "_3", ... before ".avi". Creates the
  // sub-folders it names. Empty when the pattern gives no usable name.
  QString NameFor(const QDateTime& start, const QSet<QString>& taken) const;

 private:
  QString folder_;
  QString pattern_;
};

}  // namespace headless
