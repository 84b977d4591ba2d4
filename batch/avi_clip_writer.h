#pragma once
// Writes colour frames into an MJPEG AVI file at a fixed rate, as the
// engine's splice writer does: time base 1 / rate with one tick per frame,
// full-range 4:2:0, fixed quantiser. The file is complete only after Close().

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

#include "batch/av_handles.h"

namespace batch {

class AviClipWriter {
 public:
  AviClipWriter() = default;
  AviClipWriter(const AviClipWriter&) = delete;
  AviClipWriter& operator=(const AviClipWriter&) = delete;
  ~AviClipWriter();  // an unclosed file is finalised (and is then complete)

  bool Open(const std::string& path, int width, int height, int framesPerSecond, std::string* error);
  // One BGR frame of the opened size.
  bool Write(const cv::Mat& bgr, std::string* error);
  bool Close(std::string* error);
  bool IsOpen() const { return muxer_ != nullptr; }

 private:
  bool Drain(AVFrame* frame, std::string* error);

  OutputContext muxer_;
  CodecContext encoder_;
  FramePtr yuv_;
  PacketPtr packet_;
  AVStream* stream_ = nullptr;  // owned by muxer_
  std::int64_t nextPts_ = 0;
};

}  // namespace batch
