#include "capture/packet_read_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "capture/capture_clock.h"

namespace video::engine::capture {

namespace {
// How often a thread waiting for room looks at the stop flag, which
// nothing signals.
constexpr auto kStopPoll = std::chrono::milliseconds(100);
}  // namespace

PacketReadAhead::PacketReadAhead(AVFormatContext* input, video::media::InputDeadline& deadline, int stallLimitMs,
                                 std::function<bool(const AVPacket&)> keep, std::size_t capacity)
    : input_(input),
      deadline_(deadline),
      stallLimitMs_(stallLimitMs),
      keep_(std::move(keep)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      thread_([this] { Read(); }) {}

PacketReadAhead::~PacketReadAhead() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  deadline_.CutOff();  // a read waiting on the network gives up at once
  room_.notify_all();
  thread_.join();
}

void PacketReadAhead::Read() {
  for (;;) {
    video::media::AvPacketPtr packet(av_packet_alloc());
    int code = packet ? 0 : AVERROR(ENOMEM);
    if (code == 0) {
      deadline_.Arm(stallLimitMs_);
      code = av_read_frame(input_, packet.get());
      deadline_.Disarm();
    }
    const std::int64_t arrivalUs = video::engine::capture::NowUs();
    if (code == 0 && !keep_(*packet)) continue;
    std::unique_lock lock(mutex_);
    if (code < 0) {
      endCode_ = code;
      arrived_.notify_all();
      return;
    }
    // Waiting here is no stall of the input: the deadline is not armed.
    while (queue_.size() >= capacity_ && !closing_) {
      if (deadline_.Passed()) {  // the stop flag
        endCode_ = AVERROR_EXIT;
        arrived_.notify_all();
        return;
      }
      room_.wait_for(lock, kStopPoll);
    }
    if (closing_) return;
    queue_.push_back({std::move(packet), arrivalUs});
    arrived_.notify_all();
  }
}

int PacketReadAhead::Next(int timeoutMs, Arrival* next) {
  std::unique_lock lock(mutex_);
  const bool ready = arrived_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                       [this] { return !queue_.empty() || endCode_ != 0; });
  if (!ready) return AVERROR(EAGAIN);
  if (queue_.empty()) return endCode_;
  *next = std::move(queue_.front());
  queue_.pop_front();
  room_.notify_all();
  return 0;
}

}  // namespace video::engine::capture
