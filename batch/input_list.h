#pragma once
// The inputs of a run named in a list file: one path a line, as `find`
// writes them. Blank lines are skipped and a Windows line end is dropped;
// everything else on a line is the path, spaces included. Relative paths
// are taken from the current folder, as on the command line.

#include <string>
#include <vector>

namespace batch {

std::vector<std::string> ParseInputList(const std::string& text);

// Reads the list from listPath, or from standard input for "-". False with
// a message naming the list when it cannot be read.
bool ReadInputList(const std::string& listPath, std::vector<std::string>* paths, std::string* error);

}  // namespace batch
