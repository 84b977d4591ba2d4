#pragma once
// The recorder's output folder, held open, and every file operation the
// recorder makes below it. Nothing below the folder is ever reached through
// a symbolic link: each level of a relative name is opened with O_NOFOLLOW
// from the folder's own descriptor, so a link made by a person, or a damaged
// list of recordings, cannot lead a write or a removal outside the folder.
// (The folder itself is opened as the user named it, link or not.)
//
// Threads: the descriptor is only read after Open; any thread.

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace headless {

// Owns one file descriptor; closes it when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

// Which file a name led to when it was created: a file or folder stays
// "the same" only while its device, inode and time of birth stay the same.
// The birth time tells a new file from a removed one whose inode number the
// file system gave out again; where the file system keeps none it is 0, and
// device and inode alone decide.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t bornNs = 0;  // since the epoch; 0: unknown
  bool Same(const FileIdentity& other) const {
    return device == other.device && inode == other.inode &&
           (bornNs == 0 || other.bornNs == 0 || bornNs == other.bornNs);
  }
};

// The identity of what `leaf` names in the folder `folderFd` (links not
// followed), or of `folderFd` itself for an empty leaf; st_mode in *mode
// and the size in *bytes when they are given. False with errno set.
bool IdentityAt(int folderFd, const char* leaf, FileIdentity* identity, unsigned* mode = nullptr,
                std::int64_t* bytes = nullptr);

struct FolderMade {
  QString name;  // relative to the output folder
  FileIdentity identity;
};

class OutputFolder {
 public:
  // Opens `path`, creating it (and its parents) when missing. Null with
  // *error set when it cannot be made or opened.
  static std::unique_ptr<OutputFolder> Open(const QString& path, QString* error);

  const QString& Path() const { return path_; }
  int Fd() const { return fd_.Get(); }

  // Opens the sub-folder `relative` ("" for the folder itself, "a/b"),
  // creating the levels that are missing; `made` gets those it created,
  // outermost first. Invalid with errno set (ELOOP or ENOTDIR where a level
  // is a link or no folder).
  UniqueFd OpenSubFolder(const QString& relative, std::vector<FolderMade>* made) const;

  // What lies at `relative`, links not followed: nullopt when nothing does
  // or a level on the way is a link.
  struct Entry {
    FileIdentity identity;
    std::int64_t bytes = 0;
    bool regularFile = false;
    bool folder = false;
    bool link = false;
  };
  std::optional<Entry> Look(const QString& relative) const;

  // Removes `relative` only while it is the regular file `identity`.
  bool RemoveFile(const QString& relative, const FileIdentity& identity) const;
  // Removes `relative` only while it is the empty folder `identity`.
  bool RemoveFolder(const QString& relative, const FileIdentity& identity) const;

 private:
  OutputFolder(QString path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  // The folder that holds `relative`'s last level, and that level's name.
  UniqueFd OpenParent(const QString& relative, QByteArray* leaf) const;

  QString path_;
  UniqueFd fd_;
};

// True for a plain relative name below the folder: no "." or ".." level, no
// leading '/', no empty level.
bool IsPlainRelativeName(const QString& name);

}  // namespace headless
