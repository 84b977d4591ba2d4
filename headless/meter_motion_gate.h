#pragma once
// A motion gate on the batch splicer's motion meter: the scene moves while
// the editor-style motion delta of a picture reaches `level`.

#include <memory>

#include "batch/motion_meter.h"
#include "headless/motion_gate.h"

namespace headless {

class MeterMotionGate : public MotionGate {
 public:
  explicit MeterMotionGate(int level) : level_(level) {}
  bool Feed(const AVFrame& frame) override;
  void Reset() override { meter_ = std::make_unique<batch::MotionMeter>(); }
  int LastDelta() const { return lastDelta_; }

 private:
  int level_;
  int lastDelta_ = 0;
  std::unique_ptr<batch::MotionMeter> meter_ = std::make_unique<batch::MotionMeter>();
};

}  // namespace headless
