#include "batch/sharding/input_report_folder.h"

#include <QDir>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>

namespace batch {

namespace {

// FNV-1a: fixed by definition, unlike std::hash, so every machine of a
// cluster and every later version names a report alike.
std::uint64_t Fnv1a(const QByteArray& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

constexpr int kMostNameBytes = 180;  // file names stop at 255 bytes

}  // namespace

bool InputReportFolder::Create(std::string* error) const {
  if (QDir().mkpath(QString::fromStdString(folder_)) && QFileInfo(QString::fromStdString(folder_)).isDir())
    return true;
  *error = "cannot create the report folder " + folder_;
  return false;
}

std::string InputReportFolder::PathFor(const std::string& input) const {
  const QFileInfo info(QString::fromStdString(input));
  // The same key as duplicate removal: one report per file, however named.
  const QString key = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(key.toUtf8())));
  QByteArray name = info.fileName().toUtf8();
  if (name.isEmpty()) name = "input";  // a path ending in a slash
  if (name.size() > kMostNameBytes) name = QString::fromUtf8(name.left(kMostNameBytes)).toUtf8();
  return QDir(QString::fromStdString(folder_)).filePath(QString::fromUtf8(name)).toStdString() + "." + hash +
         kSuffix;
}

}  // namespace batch
