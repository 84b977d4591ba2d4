#pragma once
// Items made by one producer for one consumer, ahead of it: on a thread of
// their own through a bounded queue when the job has cores to spare, so
// that making the next item overlaps using this one; or made on the
// consumer's own call when it runs on one core, where a thread adds only
// hand-offs (two switches an item, and the item's memory gone cold in the
// cache) and no overlap. The consumer sees the same items in the same
// order either way.

#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "batch/job/bounded_queue.h"

namespace batch {

template <typename T>
class ProducedAhead {
 public:
  // make: the next item, or nullopt at the end; called on one thread at a
  // time, and never again once it has answered nullopt.
  using Make = std::function<std::optional<T>()>;

  explicit ProducedAhead(std::size_t capacity) : queue_(capacity) {}
  ~ProducedAhead() { Stop(); }
  ProducedAhead(const ProducedAhead&) = delete;
  ProducedAhead& operator=(const ProducedAhead&) = delete;

  // ownThread false: items are made by Next itself.
  void Start(Make make, bool ownThread) {
    make_ = std::move(make);
    if (!ownThread) return;
    producer_ = std::thread([this] {
      while (std::optional<T> item = make_())
        if (!queue_.Push(std::move(*item))) break;
      queue_.Close();
    });
  }

  // The next item; nullopt at the end, and after Stop.
  std::optional<T> Next() {
    if (producer_.joinable()) return queue_.Pop();
    if (ended_ || !make_) return std::nullopt;
    std::optional<T> item = make_();
    ended_ = !item;
    return item;
  }

  // Throws away what was made ahead and waits for the producer to stop.
  void Stop() {
    queue_.Abandon();
    ended_ = true;
    if (producer_.joinable()) producer_.join();
  }

 private:
  BoundedQueue<T> queue_;
  Make make_;
  std::thread producer_;
  bool ended_ = false;
};

}  // namespace batch
