#include "headless/meter_motion_gate.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace headless {

bool MeterMotionGate::Feed(const AVFrame& frame) {
  // The meter keeps the picture until the next one; a new reference shares
  // the buffers with the copy that goes to the file.
  std::shared_ptr<const AVFrame> shared(av_frame_clone(&frame), [](const AVFrame* f) {
    AVFrame* owned = const_cast<AVFrame*>(f);
    av_frame_free(&owned);
  });
  if (!shared) return false;
  lastDelta_ = meter_->Measure(std::move(shared));
  return lastDelta_ >= level_;
}

}  // namespace headless
