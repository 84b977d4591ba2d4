#pragma once
// The recorder's pictures, drawn in code: the logo shown for the first two
// seconds and the window icon.

#include <QIcon>
#include <QPixmap>

namespace recorder {

// 371 x 95 pixels.
QPixmap DrawLogo();
// A camera with a red record light, at 16, 32 and 48 pixels.
QIcon DrawWindowIcon();

}  // namespace recorder
