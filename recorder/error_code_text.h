#pragma once
// Texts for the video control's error codes, from "Errors.ini" in the
// program's folder (section ERROR_CODES, key = the code in decimal: "5",
// "-12"). Without a text the result names the folder and the key:
// "<folder> error code [5]". Never fails.

#include <QString>
#include <cstdint>

namespace video {
class VideoControl;
}

namespace recorder {

// Looks the code up in programFolder + "/Errors.ini". At most 254 characters.
QString ErrorCodeText(std::int16_t code, const QString& programFolder);
// The same, in the folder of the running program.
QString ErrorCodeText(std::int16_t code);

// The message for the control's last failure: prefix + the text of
// LastError() narrowed to 16 bits (the control reports codes in that range;
// wider values wrap as the narrowing does).
QString LastErrorMessage(const video::VideoControl& video, const QString& prefix = {});

}  // namespace recorder
