/*
 * Moves a file by renaming it and falls back to a copy only when the rename reports EXDEV. Both
 * paths use the same rename step, so a caller's replacement sees the direct attempt and the final
 * rename of the copy. Other error codes end the move with the source untouched.
 */
#include "platform/file_move.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

int SystemRename(const QString& from, const QString& to) {
  // POSIX rename replaces an existing destination atomically.
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

QString ErrnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

std::filesystem::path FsPath(const QString& p) { return std::filesystem::path(QFile::encodeName(p).toStdString()); }

FileMoveResult Failed(const QString& what) { return {false, what}; }

FileMoveResult CopyAcross(const QString& from, const QString& to, const RenameFunction& renameStep) {
  const QFileInfo dest(to);
  // Lies in the destination's own folder, so the second rename stays within one file system:
  // /b/x.mkv is first written as /b/.x.mkv.part. A leftover of that name is overwritten.
  const QString partial = dest.absolutePath() + "/." + dest.fileName() + ".part";
  std::error_code ec;
  std::filesystem::copy_file(FsPath(from), FsPath(partial), std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    std::filesystem::remove(FsPath(partial), ec);
    return Failed(QStringLiteral("cannot copy %1 to %2: %3").arg(from, partial, QString::fromStdString(ec.message())));
  }
  // The only step that touches the destination; if it fails, the partial copy is removed and the
  // source is still there.
  if (int code = renameStep(partial, to); code != 0) {
    std::filesystem::remove(FsPath(partial), ec);
    return Failed(QStringLiteral("cannot replace %1: %2").arg(to, ErrnoText(code)));
  }
  // The copy is in place; a source that cannot be removed only leaves a stray
  // file behind, the move itself has succeeded.
  std::filesystem::remove(FsPath(from), ec);
  return {true, {}};
}

}  // namespace

FileMoveResult MoveFileReplacing(const QString& from, const QString& to) {
  return MoveFileReplacing(from, to, SystemRename);
}

FileMoveResult MoveFileReplacing(const QString& from, const QString& to, const RenameFunction& renameStep) {
  const int code = renameStep(from, to);
  if (code == 0) return {true, {}};
  if (code == EXDEV) return CopyAcross(from, to, renameStep);
  return Failed(QStringLiteral("cannot move %1 to %2: %3").arg(from, to, ErrnoText(code)));
}

}  // namespace platform
