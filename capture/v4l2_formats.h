#pragma once
// Pure translations between what a V4L2 driver reports and what the dialogs
// offer; no device needed.

#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

namespace video::engine::capture {

// The name libavdevice's "input_format" option takes for a V4L2 fourcc;
// empty for formats we cannot decode.
QString PixelFormatNameOfFourcc(std::uint32_t fourcc);

// The usual frame sizes that a stepwise or continuous range allows.
std::vector<QSize> UsualSizesWithin(QSize minimum, QSize maximum, QSize step);

// Frames per second of a frame interval (numerator / denominator seconds),
// rounded; 0 for a zero interval.
int FramesPerSecondOfInterval(std::uint32_t numerator, std::uint32_t denominator);

}  // namespace video::engine::capture
