#include "editor/shell/messages.h"

#include <QLabel>

#include "platform/ini_file.h"
#include "video/video_control.h"

namespace editor {

Messages::Messages(QLabel& panel1, video::VideoControl& video, QString programFolder)
    : panel1_(panel1), video_(video), programFolder_(std::move(programFolder)) {}

void Messages::MyMessageBox(const QString& message) { panel1_.setText(message); }

QString Messages::ErrorText(std::int16_t code) const { return editor::ErrorText(code, programFolder_); }

QString ErrorText(std::int16_t code, const QString& programFolder) {
  // The file's keys are written as bare numbers; the leading blank of a
  // non-negative key is trimmed away by the lookup, but stays in the fallback.
  const QString key = code >= 0 ? QStringLiteral(" ") + QString::number(code) : QString::number(code);
  return platform::ReadIniValue(programFolder + QStringLiteral("/ERRORS.ini"), QStringLiteral("ERROR_CODES"), key,
                                QStringLiteral("Error Code:") + key);
}

void Messages::ShowError() { MyMessageBox(ErrorText(static_cast<std::int16_t>(video_.LastError()))); }

QString Messages::Panel1Text() const { return panel1_.text(); }

}  // namespace editor
