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
// Frames: BGR and grey images (the editor's), or decoded frames (the batch
// splicer's clips), which go to the encoder without a detour through BGR:
// a frame already in full-range 4:2:0 at the writer's size is encoded as it
// is, another is converted once.
//
// Threads: the calling thread only copies each image (or takes a new
// reference to each frame) into the short queue of an EncodeMuxWriter,
// whose encoder thread converts, encodes and writes, so an encoder that
// needs tens of milliseconds per large frame does not hold up the caller.
// When the queue is full, Write waits for the encoder. Finish() waits for
// every queued frame. All public members are called from one thread.
//
// Errors never throw: once a write fails the writer keeps the first failure
// (EncodeMuxWriter's one mapping: disk full, no permission, other I/O,
// encoder), ignores further frames, and Finish() still closes the file with
// its header patched to the whole frames written, so it plays. A failure on
// the encoder thread shows in the next Write, Flush or Finish.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/av_owned.h"
#include "media/encode_mux_writer.h"
#include "video/video_errors.h"

namespace video::media {

class AviWriter {
 public:
  struct OpenResult {
    std::unique_ptr<AviWriter> writer;  // null on failure
    VideoError error = VideoError::None;
    std::string detail;
  };
  // Creates (or replaces) the file for frames of width x height. `sink`:
  // where the bytes go instead of a new file at path (a test's failing disk).
  // A file whose header cannot be written is removed again.
  static OpenResult Open(const std::string& path, int width, int height, int framesPerSecond,
                         std::shared_ptr<OutputSink> sink = nullptr);

  // Finishes the file if Finish() was not called.
  ~AviWriter();

  // Appends one frame: a BGR (CV_8UC3) or grey (CV_8UC1) image; another size
  // is scaled to the writer's. False once the writer has failed.
  bool Write(const cv::Mat& image);
  // Appends a decoded frame (any pixel format and size; a new reference is
  // taken, the pixels are not copied, and nobody may write them afterwards).
  // Colour quantiser. False once the writer has failed.
  bool Write(const AVFrame& frame);
  // Appends one picture encoded elsewhere for this writer's stream: a JPEG
  // of the writer's size made to match its frames (a JpegRequantizer's
  // output for SampleColourFrame). The bytes are copied. False once the
  // writer has failed.
  bool WriteEncoded(const std::uint8_t* data, std::size_t bytes);
  // Stores the last frame written again as the next frame, without encoding
  // it again. False when nothing was written yet or the writer has failed.
  bool RepeatLast();
  // Has the frames queued so far handed to the operating system once they
  // are written (does not wait; no sync to the disk).
  void Flush();
  // Writes the trailer and index and closes the file. Idempotent; false
  // when the file could not be completed.
  bool Finish();

  // One colour frame (mid grey) as a writer of width x height encodes it:
  // its headers and quantisation tables are those of every colour frame the
  // writer writes. Empty when the encoder cannot be opened.
  static std::vector<std::uint8_t> SampleColourFrame(int width, int height);

  VideoError Error() const { return Failure().code; }
  WriteFailure Failure() const;
  const std::string& Path() const { return path_; }

 private:
  AviWriter() = default;
  bool Queue(EncodeMuxWriter::Item item);
  // The encoder thread's handling of each queued item.
  void Handle(EncodeMuxWriter::Item& item, EncodeMuxWriter& writer);
  void EncodeImage(const AVFrame& image, EncodeMuxWriter& writer);

  std::string path_;
  int width_ = 0;
  int height_ = 0;
  int colourQuality_ = 0;  // lambda
  std::unique_ptr<EncodeMuxWriter> writer_;
  WriteFailure finishFailure_;  // kept once the writer is gone
  bool finished_ = false;
  bool anyQueued_ = false;  // caller only: a frame was queued

  // Encoder thread only.
  AvFramePtr yuv_;
  SwsPtr fromBgr_;
  SwsPtr fromGrey_;
  std::int64_t framesWritten_ = 0;

  // Caller only: the pixels of the last image queued, to store an unchanged
  // image again without encoding it (the editor writes every frame twice).
  // A reference to the queued frame, which nobody writes once queued.
  AvFramePtr lastImage_;
  cv::Mat lastPixels_;
};

}  // namespace video::media
