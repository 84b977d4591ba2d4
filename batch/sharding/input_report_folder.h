#pragma once
// Where the report of each input lies in a report folder: the input's file
// name (for people looking) and a hash of its full path (so equal names from
// different folders do not meet), ending in ".input.json". The name depends
// on the input alone, not on the list it came in, so a task per recording
// and a task per share find the same file.

#include <string>

namespace batch {

class InputReportFolder {
 public:
  static constexpr char kSuffix[] = ".input.json";

  explicit InputReportFolder(std::string folder) : folder_(std::move(folder)) {}

  bool Create(std::string* error) const;
  std::string PathFor(const std::string& input) const;

 private:
  std::string folder_;
};

}  // namespace batch
