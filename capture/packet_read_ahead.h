#pragma once
// Reads an open input's packets on a thread of its own into a small bounded
// queue, so that a reader can wait for the next one at most as long as it
// likes: an FFmpeg read cut off by its interrupt marks the input as ended,
// so a read cannot itself be given a short time-out.
//
// The thread arms the input's deadline with the stall limit before each
// read; a read that stalls that long, a stop (the deadline's flag) or the
// end of the input ends the reading, and the reader is told so once every
// packet read before has been taken. When the queue is full the thread
// waits for room: no packet is dropped.
//
// Threads: the thread owns the reading of the input while it runs (nothing
// else may read it); Next is called by one reader thread. The destructor
// cuts the reading off and joins the thread; the input and the deadline
// must outlive this.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "media/av_owned.h"
#include "media/media_input.h"

namespace video::engine::capture {

class PacketReadAhead {
 public:
  struct Arrival {
    video::media::AvPacketPtr packet;
    std::int64_t arrivalUs = 0;  // the capture clock when the read gave it
  };
  // keep: which packets are queued (the others are let go); called on the thread.
  PacketReadAhead(AVFormatContext* input, video::media::InputDeadline& deadline, int stallLimitMs,
                  std::function<bool(const AVPacket&)> keep, std::size_t capacity = kDefaultCapacity);
  ~PacketReadAhead();
  PacketReadAhead(const PacketReadAhead&) = delete;
  PacketReadAhead& operator=(const PacketReadAhead&) = delete;

  // Waits at most timeoutMs for the next packet: 0 with *next,
  // AVERROR(EAGAIN) when none came in time, or once every packet read was
  // taken, what ended the reading (AVERROR_EOF, AVERROR_EXIT for a stall or
  // a stop, or the read's error), on every later call too.
  int Next(int timeoutMs, Arrival* next);

  static constexpr std::size_t kDefaultCapacity = 64;

 private:
  void Read();

  AVFormatContext* input_;
  video::media::InputDeadline& deadline_;
  const int stallLimitMs_;
  const std::function<bool(const AVPacket&)> keep_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable arrived_;  // the reader: a packet or the end
  std::condition_variable room_;     // the thread: room in the queue, or closing
  std::deque<Arrival> queue_;
  int endCode_ = 0;  // what ended the reading; 0 while it goes on
  bool closing_ = false;
  std::thread thread_;  // last: started once everything above is set
};

}  // namespace video::engine::capture
