/*
 * Looks up the text for an error number in an ini file and builds a fallback from folder and
 * number when the lookup yields nothing.
 */
#include "recorder/error_code_text.h"

#include "platform/ini_file.h"
#include "platform/program_folder.h"
#include "video/video_control.h"

namespace recorder {

QString ErrorCodeText(std::int16_t code, const QString& programFolder) {
  const QString key = QString::number(code);
  const QString text =
      platform::ReadIniValue(programFolder + "/Errors.ini", "ERROR_CODES", key, QString());
  if (!text.isEmpty()) return text;
  return programFolder + " error code [" + key + "]";
}

QString ErrorCodeText(std::int16_t code) { return ErrorCodeText(code, platform::ProgramFolder()); }

QString LastErrorMessage(const video::VideoControl& video, const QString& prefix) {
  // A LastError() of 65541 narrows to 5 and gets the text of key 5.
  return prefix + ErrorCodeText(static_cast<std::int16_t>(video.LastError()));
}

}  // namespace recorder
