#include "batch/sharding/shard.h"

#include <charconv>

namespace batch {

namespace {

constexpr int kMostShares = 1000000;

bool WholeNumber(const std::string& text, int* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, problem] = std::from_chars(text.data(), end, *value);
  return problem == std::errc() && stop == end;
}

}  // namespace

bool Shard::Parse(const std::string& text, Shard* shard, std::string* error) {
  const std::size_t slash = text.find('/');
  int index = -1;
  int count = 0;
  if (slash == std::string::npos || !WholeNumber(text.substr(0, slash), &index) ||
      !WholeNumber(text.substr(slash + 1), &count) || count < 1 || count > kMostShares || index < 0 ||
      index >= count) {
    *error = "--shard takes K/N, the K-th of N shares counted from 0 (0/4 to 3/4 for four tasks), not \"" + text +
             "\"";
    return false;
  }
  shard->index = index;
  shard->count = count;
  return true;
}

std::vector<std::size_t> Shard::Positions(std::size_t listSize) const {
  std::vector<std::size_t> positions;
  for (std::size_t i = static_cast<std::size_t>(index); i < listSize; i += static_cast<std::size_t>(count))
    positions.push_back(i);
  return positions;
}

}  // namespace batch
