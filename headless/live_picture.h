#pragma once
// The live view's pictures: the recording loop offers each picture it
// reads, a thread of this class's own shrinks the latest of them and makes a
// JPEG of it, and any number of viewers wait for the next JPEG.
//
// The recording never waits here. Offer takes a reference to the picture
// (no copy of its pixels) and only when somebody watches, at most at the
// live view's rate, and gives up at once when the picture exchange is busy:
// the live view drops pictures, never the recording.
//
// Threads: Offer from the recording thread; Next, Still and the viewer
// counting from any thread (the web server's).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/av_owned.h"

struct AVFrame;

namespace headless {

struct LiveJpeg {
  std::int64_t number = 0;  // counts up from 1 with each picture made
  int width = 0;
  int height = 0;
  std::string bytes;
  // A small copy for a page of events, made only while KeepMaking is on.
  std::string thumbnail;
};

struct LivePictureSettings {
  int maxWidth = 640;  // larger pictures are shrunk to this, keeping their shape
  int maxHeight = 480;
  double framesPerSecond = 5.0;  // at most this many JPEGs a second
  int quality = 5;               // the JPEG quantiser, 2 (best) .. 31
  int thumbnailWidth = 160;      // the thumbnails' bounds
  int thumbnailHeight = 120;
};

class LivePicture {
 public:
  // Read from every thread that uses this class: it must be thread-safe.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Makes the JPEG of a picture (all but its number); false on failure.
  // Runs on the live view's own thread. Replaceable for tests.
  using Encoder = std::function<bool(const AVFrame&, LiveJpeg*)>;

  explicit LivePicture(LivePictureSettings settings, Clock clock = std::chrono::steady_clock::now,
                       Encoder encoder = {});
  ~LivePicture();  // stops the encoding thread
  LivePicture(const LivePicture&) = delete;
  LivePicture& operator=(const LivePicture&) = delete;

  // From the recording thread; never blocks on the viewers or the encoder.
  // The caller keeps its frame: only a reference to its buffers is taken.
  void Offer(const AVFrame& frame);

  // A JPEG newer than `after` (a LiveJpeg::number, 0 for any), waiting up to
  // `wait` for it; null when none came (nothing offered, or stopping).
  std::shared_ptr<const LiveJpeg> Next(std::int64_t after, std::chrono::milliseconds wait);
  // The latest picture for a still: one made within the last second, else
  // the next one, waiting up to `wait`.
  std::shared_ptr<const LiveJpeg> Still(std::chrono::milliseconds wait);

  // The latest JPEG made, if any, without waiting.
  std::shared_ptr<const LiveJpeg> Latest();

  // Counts a viewer of the stream in; false when `limit` watch already.
  bool AddViewer(int limit);
  void RemoveViewer();
  int Viewers() const { return viewers_.load(); }

  // Pictures offered while someone watched, and JPEGs made: the difference
  // is what the live view dropped.
  std::int64_t Offered() const { return offered_.load(); }
  std::int64_t Made() const { return made_.load(); }

  // Makes pictures whether or not anyone watches (for an event's pictures).
  void KeepMaking(bool on) { keepMaking_.store(on, std::memory_order_relaxed); }
  // Called on the live view's thread with each JPEG made; set before the
  // first Offer.
  using Listener = std::function<void(const std::shared_ptr<const LiveJpeg>&)>;
  void SetListener(Listener listener);

  // Wakes every waiting viewer and makes Next return null from now on.
  void Shut();

 private:
  void Work();
  bool Wanted(std::chrono::steady_clock::time_point now) const;

  LivePictureSettings settings_;
  Clock clock_;
  Encoder encoder_;
  Encoder thumbnails_;
  std::atomic<int> viewers_{0};
  std::atomic<bool> keepMaking_{false};
  Listener listener_;  // guarded by mutex_
  // Until when a still was asked for: pictures are made till then.
  std::atomic<std::int64_t> stillWantedUntilNs_{0};
  std::atomic<std::int64_t> offered_{0};
  std::atomic<std::int64_t> made_{0};
  std::chrono::steady_clock::time_point nextOffer_{};  // recording thread only

  std::mutex mutex_;
  std::condition_variable pictureCame_;  // for the encoder
  std::condition_variable jpegMade_;     // for the viewers
  video::media::AvFramePtr pending_;     // the latest offered, not yet encoded
  std::shared_ptr<const LiveJpeg> latest_;
  std::chrono::steady_clock::time_point latestAt_{};
  bool stopping_ = false;
  std::thread worker_;
};

// The encoder LivePicture uses unless told otherwise: shrinks to the
// settings' size and encodes a baseline JPEG with FFmpeg's MJPEG encoder.
LivePicture::Encoder MakeLiveJpegEncoder(const LivePictureSettings& settings);

}  // namespace headless
