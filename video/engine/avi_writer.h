#pragma once
// Writes images into an AVI file, one image per frame.
//
// Codec: Motion JPEG at quantiser 2 in full-range 4:2:0 (yuv420p marked as
// JPEG range). Every frame stands alone (a file cut short or a splice of a
// few frames still plays), every player and editor reads it, and at q 2 it
// is visually lossless. Grey images are written as colour frames with
// neutral chroma, so their luma is kept exactly.
//
// Timing: the stream's time base is 1 / framesPerSecond and frame n has
// pts n, which is how an AVI stores its rate.
//
// Errors never throw: once a write fails the writer keeps the first error,
// ignores further frames, and Finish() still closes the file. Disk full is
// told apart from other write errors.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "video/engine/av_owned.h"
#include "video/video_errors.h"

namespace video::engine {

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
  // Hands what was written so far to the operating system (cheap: no
  // encoding, no sync to the disk).
  void Flush();
  // Writes the trailer and index and closes the file. Idempotent; false
  // when the file could not be completed.
  bool Finish();

  VideoError Error() const { return error_; }
  std::int64_t FramesWritten() const { return framesWritten_; }
  const std::string& Path() const { return path_; }

 private:
  AviWriter() = default;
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
  // The last frame written and its packet: the editor writes every frame
  // twice, and an unchanged frame is stored again without encoding it again.
  cv::Mat lastSource_;
  AvPacketPtr lastPacket_;
  std::int64_t framesWritten_ = 0;
  VideoError error_ = VideoError::None;
  bool finished_ = false;
};

}  // namespace video::engine
