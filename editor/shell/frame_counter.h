#pragma once
// The frame counter's text: the 0-based current frame plus 1, a slash, the
// frame count; no blanks ("1/250"). Exact over the whole 32-bit range.

#include <QString>
#include <cstdint>

namespace editor {

QString FrameCounterText(std::int32_t currentFrame, std::int32_t frameCount);

}  // namespace editor
