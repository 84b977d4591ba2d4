#include "editor/shell/frame_counter.h"

namespace editor {

QString FrameCounterText(std::int32_t currentFrame, std::int32_t frameCount) {
  // Widened first so the last 32-bit index does not overflow when 1 is added.
  return QString::number(static_cast<std::int64_t>(currentFrame) + 1) + u'/' + QString::number(frameCount);
}

}  // namespace editor
