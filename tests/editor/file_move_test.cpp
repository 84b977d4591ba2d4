/*
 * Drives MoveFileReplacing over real temporary folders and checks the result, the destination, the
 * source and any leftovers. Two tests pass in their own rename function: it reports EXDEV on its
 * first call, so the copying path runs even when both folders share a file system. The last test
 * uses two real file systems and the default rename, and is skipped where there is no second one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "platform/file_move.h"

namespace platform {
namespace {

// ASSERT_TRUE returns only from this helper, so after a failed open the test still goes on. The
// file closes as f is destroyed, so its bytes are written out before the move starts.
void Write(const QString& path, const QByteArray& content) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// A file that cannot be opened reads as empty, so only a comparison with non-empty content proves
// that the file exists.
QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int RealRename(const QString& from, const QString& to) {
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

TEST(FileMove, RenamesReplacingTheDestination) {
  QTemporaryDir dir;
  Write(dir.filePath("VideoTemp.avi"), "new");
  Write(dir.filePath("KQZT_1.avi"), "old");
  const FileMoveResult r = MoveFileReplacing(dir.filePath("VideoTemp.avi"), dir.filePath("KQZT_1.avi"));
  EXPECT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(Read(dir.filePath("KQZT_1.avi")), "new");
  EXPECT_FALSE(QFile::exists(dir.filePath("VideoTemp.avi")));
}

TEST(FileMove, AcrossFileSystemsCopiesRenamesThenRemovesTheSource) {
  QTemporaryDir from, to;
  Write(from.filePath("VideoTemp.avi"), QByteArray(100000, 'x'));
  Write(to.filePath("KQZT_7.avi"), "old");
  QStringList renames;
  // The name is appended before the size is tested, so the first call sees a size of 1 and returns
  // EXDEV; later calls really rename.
  auto crossDevice = [&](const QString& a, const QString& b) {
    renames << QFileInfo(a).fileName() + " -> " + QFileInfo(b).fileName();
    return renames.size() == 1 ? EXDEV : RealRename(a, b);
  };
  const FileMoveResult r = MoveFileReplacing(from.filePath("VideoTemp.avi"), to.filePath("KQZT_7.avi"), crossDevice);
  EXPECT_TRUE(r.ok) << r.error.toStdString();
  // The copy goes to a hidden part file beside the destination, so the second rename stays within
  // one file system.
  EXPECT_EQ(renames, QStringList({"VideoTemp.avi -> KQZT_7.avi", ".KQZT_7.avi.part -> KQZT_7.avi"}));
  EXPECT_EQ(Read(to.filePath("KQZT_7.avi")), QByteArray(100000, 'x'));
  EXPECT_FALSE(QFile::exists(from.filePath("VideoTemp.avi")));
  // The part file's name starts with a dot; without QDir::Hidden a leftover would go unnoticed.
  EXPECT_EQ(QDir(to.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"KQZT_7.avi"}));
}

TEST(FileMove, FailuresNameTheFileAndLeaveTheSourceWhole) {
  QTemporaryDir from, to;
  Write(from.filePath("VideoTemp.avi"), "frames");
  Write(to.filePath("KQZT_7.avi"), "old");
  // The final rename fails after the copy: the old file and the source stay,
  // the partial copy is gone.
  int calls = 0;
  auto failing = [&](const QString&, const QString&) { return ++calls == 1 ? EXDEV : EACCES; };
  FileMoveResult r = MoveFileReplacing(from.filePath("VideoTemp.avi"), to.filePath("KQZT_7.avi"), failing);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.contains("KQZT_7.avi")) << r.error.toStdString();
  EXPECT_EQ(Read(from.filePath("VideoTemp.avi")), "frames");
  EXPECT_EQ(Read(to.filePath("KQZT_7.avi")), "old");
  EXPECT_EQ(QDir(to.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"KQZT_7.avi"}));

  // A missing source, or a folder that does not exist.
  r = MoveFileReplacing(from.filePath("missing.avi"), to.filePath("KQZT_8.avi"));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.contains("missing.avi"));
  // The destination folder is missing here, so the source must survive a move that cannot create
  // its target.
  r = MoveFileReplacing(from.filePath("VideoTemp.avi"), to.filePath("no/such/KQZT_8.avi"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Read(from.filePath("VideoTemp.avi")), "frames");
}

TEST(FileMove, RealMoveBetweenTwoFileSystems) {
  // /dev/shm is a tmpfs on most Linux systems; skipped where it shares a
  // file system with the temporary folder.
  QTemporaryDir local;
  QTemporaryDir shm(QStringLiteral("/dev/shm/file-move-XXXXXX"));
  struct stat a{}, b{};
  // isValid comes first, so stat is not asked about a folder that was never created. Equal device
  // numbers mean one file system, where a plain rename would succeed and the copy would go
  // untested.
  if (!shm.isValid() || stat(QFile::encodeName(local.path()).constData(), &a) != 0 ||
      stat(QFile::encodeName(shm.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  Write(shm.filePath("VideoTemp.avi"), "frames");
  const FileMoveResult r = MoveFileReplacing(shm.filePath("VideoTemp.avi"), local.filePath("KQZT_3.avi"));
  EXPECT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(Read(local.filePath("KQZT_3.avi")), "frames");
  EXPECT_FALSE(QFile::exists(shm.filePath("VideoTemp.avi")));
}

}  // namespace
}  // namespace platform
