#pragma once
// The splicer's values. Frame values are 32-bit so spools past frame 32767
// splice under their true start frame.

#include <QString>
#include <cstdint>

namespace editor {

struct SpliceState {
  std::int16_t TriggerLevel = 0;  // SliderTrigger as last read
  std::int16_t DropValue = 2;     // SliderDrop: seconds, or the threshold margin
  bool SpliceActive = false;
  std::int32_t SpliceStartFrame = 0;
  std::int32_t SpliceEndFrame = 0;
  std::int32_t SpliceLength = 0;
  QString TempSplicePath;
};

}  // namespace editor
