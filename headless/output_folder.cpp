#include "headless/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>

namespace headless {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

bool IdentityAt(int folderFd, const char* leaf, FileIdentity* identity, unsigned* mode, std::int64_t* bytes) {
  struct statx info {};
  const int flags = AT_SYMLINK_NOFOLLOW | (leaf[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(folderFd, leaf, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return false;
  identity->device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
  identity->inode = info.stx_ino;
  identity->bornNs = (info.stx_mask & STATX_BTIME)
                         ? info.stx_btime.tv_sec * 1'000'000'000LL + info.stx_btime.tv_nsec
                         : 0;
  if (mode) *mode = info.stx_mode;
  if (bytes) *bytes = static_cast<std::int64_t>(info.stx_size);
  return true;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool IsPlainRelativeName(const QString& name) {
  if (name.isEmpty() || name.startsWith('/')) return false;
  for (const QString& level : name.split('/'))
    if (level.isEmpty() || level == "." || level == "..") return false;
  return true;
}

std::unique_ptr<OutputFolder> OutputFolder::Open(const QString& path, QString* error) {
  if (!QDir().mkpath(path)) {
    *error = QString("cannot create the folder %1").arg(path);
    return nullptr;
  }
  UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    *error = QString("cannot open the folder %1: %2").arg(path, qt_error_string(errno));
    return nullptr;
  }
  return std::unique_ptr<OutputFolder>(new OutputFolder(path, std::move(fd)));
}

UniqueFd OutputFolder::OpenSubFolder(const QString& relative, std::vector<FolderMade>* made) const {
  UniqueFd current(::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
  if (relative.isEmpty() || relative == ".") return current;
  if (!IsPlainRelativeName(relative)) {
    errno = EINVAL;
    return {};
  }
  QString sofar;
  for (const QString& level : relative.split('/')) {
    const QByteArray name = QFile::encodeName(level);
    sofar = sofar.isEmpty() ? level : sofar + '/' + level;
    UniqueFd next(::openat(current.Get(), name.constData(), kFolderFlags));
    if (!next.Valid() && errno == ENOENT && made) {
      if (::mkdirat(current.Get(), name.constData(), 0777) != 0 && errno != EEXIST) return {};
      next = UniqueFd(::openat(current.Get(), name.constData(), kFolderFlags));
      FileIdentity identity;
      if (next.Valid() && IdentityAt(next.Get(), "", &identity)) made->push_back({sofar, identity});
    }
    if (!next.Valid()) return {};
    current = std::move(next);
  }
  return current;
}

UniqueFd OutputFolder::OpenParent(const QString& relative, QByteArray* leaf) const {
  if (!IsPlainRelativeName(relative)) {
    errno = EINVAL;
    return {};
  }
  const qsizetype slash = relative.lastIndexOf('/');
  *leaf = QFile::encodeName(relative.mid(slash + 1));
  return OpenSubFolder(slash < 0 ? QString() : relative.left(slash), nullptr);
}

std::optional<OutputFolder::Entry> OutputFolder::Look(const QString& relative) const {
  QByteArray leaf;
  const UniqueFd parent = OpenParent(relative, &leaf);
  Entry entry;
  unsigned mode = 0;
  if (!parent.Valid() || !IdentityAt(parent.Get(), leaf.constData(), &entry.identity, &mode, &entry.bytes))
    return std::nullopt;
  entry.regularFile = S_ISREG(mode);
  entry.folder = S_ISDIR(mode);
  entry.link = S_ISLNK(mode);
  return entry;
}

bool OutputFolder::RemoveFile(const QString& relative, const FileIdentity& identity) const {
  QByteArray leaf;
  const UniqueFd parent = OpenParent(relative, &leaf);
  FileIdentity found;
  unsigned mode = 0;
  // Checked and removed through the same folder descriptor: a level that is
  // swapped for a link after the check is not followed by the removal.
  if (!parent.Valid() || !IdentityAt(parent.Get(), leaf.constData(), &found, &mode) || !S_ISREG(mode) ||
      !found.Same(identity))
    return false;
  return ::unlinkat(parent.Get(), leaf.constData(), 0) == 0;
}

bool OutputFolder::RemoveFolder(const QString& relative, const FileIdentity& identity) const {
  QByteArray leaf;
  const UniqueFd parent = OpenParent(relative, &leaf);
  FileIdentity found;
  unsigned mode = 0;
  if (!parent.Valid() || !IdentityAt(parent.Get(), leaf.constData(), &found, &mode) || !S_ISDIR(mode) ||
      !found.Same(identity))
    return false;
  return ::unlinkat(parent.Get(), leaf.constData(), AT_REMOVEDIR) == 0;
}

}  // namespace headless
