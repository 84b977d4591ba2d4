/*
 * Loads a list whole, from a file or standard input, and splits it into paths in the order of its
 * lines, duplicates included. Splitting works on text alone; the reading part adds the error
 * messages and replaces *paths only on success.
 */
#include "batch/input_list.h"

#include <QFile>
#include <cstdio>

namespace batch {

std::vector<std::string> ParseInputList(const std::string& text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Spaces and tabs only decide whether a line is blank: a kept line is stored untrimmed.
    if (line.find_first_not_of(" \t") != std::string::npos) paths.push_back(line);
    start = end + 1;
  }
  return paths;
}

bool ReadInputList(const std::string& listPath, std::vector<std::string>* paths, std::string* error) {
  QFile file;
  bool opened = false;
  if (listPath == "-") {
    opened = file.open(stdin, QIODevice::ReadOnly);
  } else {
    file.setFileName(QString::fromStdString(listPath));
    opened = file.open(QIODevice::ReadOnly);
  }
  const std::string name = listPath == "-" ? "from standard input" : listPath;
  if (!opened) {
    *error = "cannot read the input list " + name + ": " + file.errorString().toStdString();
    return false;
  }
  const QByteArray text = file.readAll();
  // readAll returns what it got even when reading fails, so without this check a partly read list
  // would pass as whole.
  if (file.error() != QFileDevice::NoError) {
    *error = "cannot read the input list " + name + ": " + file.errorString().toStdString();
    return false;
  }
  *paths = ParseInputList(text.toStdString());
  return true;
}

}  // namespace batch
