#pragma once
// Writes images into an AVI file, one image per frame.
//
// Codec: Motion JPEG in full-range 4:2:0 (yuv420p marked as JPEG range).
// Every frame stands alone (a file cut short or a splice of a few frames
// still plays) and every player and editor reads it. Colour images are
// encoded at quantiser 2, visually lossless. Grey images (the editor's
// analysis views) are written as colour frames with neutral chroma at
// quantiser 8: their sharp, noisy edges would otherwise make a view
// recording tens of times the size of its spool.
//
// Timing: the stream's time base is 1 / framesPerSecond and frame n has
// pts n, which is how an AVI stores its rate.
//
// Threads: the calling thread only copies each frame into a short queue
// (and compares it with the one before); a worker thread owned by the writer
// converts, encodes and writes, so an encoder that needs tens of
// milliseconds per large frame does not hold up the caller. When the queue
// is full, Write waits for the worker. Finish() waits for every queued frame.
// All public members are called from one thread.
//
// Errors never throw: once a write fails the writer keeps the first error,
// ignores further frames, and Finish() still closes the file. An error on
// the worker shows in the next Write, Flush or Finish. Disk full is told
// apart from other write errors.

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "video/media/av_owned.h"
#include "video/video_errors.h"

namespace video::media {

class AviWriter {
 public:
  struct OpenResult {
    std::unique_ptr<AviWriter> writer;  // null on failure
    VideoError error = VideoError::None;
    std::string detail;
  };
  // Creates (or replaces) the file for frames of width x height.
  static OpenResult Open(const std::string& path, int width, int height, int framesPerSecond);

  // Finishes the file if Finish() was not called.
  ~AviWriter();

  // Appends one frame: a BGR (CV_8UC3) or grey (CV_8UC1) image; another size
  // is scaled to the writer's. False once the writer has failed.
  bool Write(const cv::Mat& image);
  // Has the frames queued so far handed to the operating system once they
  // are written (does not wait; no sync to the disk).
  void Flush();
  // Writes the trailer and index and closes the file. Idempotent; false
  // when the file could not be completed.
  bool Finish();

  VideoError Error() const { return error_.load(); }
  const std::string& Path() const { return path_; }

 private:
  struct Job {
    enum class Kind { Frame, Repeat, Flush, End } kind;
    cv::Mat pixels;  // Frame only; nobody writes it once queued
  };

  AviWriter() = default;
  void Run();  // the worker
  void Queue(Job job);
  bool EncodeImage(const cv::Mat& source);
  bool Encode(AVFrame* frame);  // null flushes the encoder
  bool WritePacket(AVPacket* packet);  // takes the packet's data
  bool RepeatLast();                   // the last packet again, as the next frame
  bool Failed(int code);

  std::string path_;
  AvOutputPtr muxer_;
  AvCodecContextPtr encoder_;
  AVStream* stream_ = nullptr;
  AvFramePtr frame_;
  AvPacketPtr packet_;
  SwsPtr fromBgr_;
  SwsPtr fromGrey_;
  cv::Mat resized_;
  // The packet of the last frame encoded: the editor writes every frame
  // twice, and an unchanged frame is stored again without encoding it again.
  AvPacketPtr lastPacket_;
  std::int64_t framesWritten_ = 0;  // worker only
  std::atomic<VideoError> error_{VideoError::None};
  bool finished_ = false;

  // The queue between the caller and the worker.
  static constexpr std::size_t kMaxQueued = 4;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  cv::Mat lastQueued_;  // caller only: the pixels of the last frame queued
  std::thread worker_;
};

}  // namespace video::media
