#pragma once
// Moving a finished file into place, replacing a file of the same name.
//
// Within one file system the move is a single rename. Across file systems
// (rename fails with EXDEV) the file is copied to a temporary name in the
// destination folder, renamed onto the destination, and only then is the
// source removed; so at every moment the destination is either the old file
// or the complete new one, and the source stays whole until the copy is in
// place.

#include <QString>
#include <functional>

namespace platform {

struct FileMoveResult {
  bool ok = false;
  QString error;  // why it failed, naming the file; empty on success
};

// rename(2) as the move sees it: 0 on success, else the errno value.
using RenameFunction = std::function<int(const QString& from, const QString& to)>;

FileMoveResult MoveFileReplacing(const QString& from, const QString& to);
// The same with the rename step replaced (tests simulate other file systems).
FileMoveResult MoveFileReplacing(const QString& from, const QString& to, const RenameFunction& renameStep);

}  // namespace platform
