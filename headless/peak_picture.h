#pragma once
// The picture of an event where the most of the watched area changed, kept
// while the event is recorded and written as a JPEG beside its file.
//
// Threads: one thread (the recorder's).

#include <memory>
#include <string>

#include "media/av_owned.h"

namespace headless {

class PeakPicture {
 public:
  // The picture the detector just saw, with its changed share (0 .. 1). A
  // picture that beats the one kept is kept by reference (its data is not
  // copied); the caller keeps its own.
  void Offer(const AVFrame& frame, double share);
  // A new event: nothing kept.
  void Reset();
  // Hands over the kept picture (null when none); nothing is kept after.
  std::shared_ptr<const AVFrame> Take();

  // A picture's JPEG, empty when it cannot be converted or encoded.
  static std::string JpegOf(const AVFrame& frame);

 private:
  video::media::AvFramePtr frame_;
  double share_ = -1.0;
};

}  // namespace headless
