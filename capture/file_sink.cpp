#include "capture/file_sink.h"

#include <QFile>

namespace video::engine::capture {

std::unique_ptr<FileSink> FileSink::Create(const QString& fileName, int* averror) {
  const std::string path = QFile::encodeName(fileName).toStdString();
  bool regular = false;
  const int fd = OpenFile(path, &regular, averror, Target::RegularOnly);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileSink>(new FileSink(path, fd, regular));
}

}  // namespace video::engine::capture
