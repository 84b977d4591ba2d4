#pragma once
// One of N shares of an input list, so that N independent tasks (a job
// array, xargs -P, any scheduler) split a list without talking to each
// other. Input i of the list (counted from 0, after duplicates are removed)
// belongs to share i mod N: the shares are disjoint, together they cover the
// list, their sizes differ by at most one, and an input keeps its share when
// the list grows at its end.

#include <cstddef>
#include <string>
#include <vector>

namespace batch {

struct Shard {
  int index = 0;  // K: 0 .. count - 1, as a job array's task id
  int count = 1;  // N

  // "K/N" with 0 <= K < N; false with a message in the program's words.
  static bool Parse(const std::string& text, Shard* shard, std::string* error);

  bool Holds(std::size_t listPosition) const {
    return listPosition % static_cast<std::size_t>(count) == static_cast<std::size_t>(index);
  }
  // The list positions of this share, ascending.
  std::vector<std::size_t> Positions(std::size_t listSize) const;
};

}  // namespace batch
