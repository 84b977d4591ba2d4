#pragma once
// Every message of the editor goes to panel 1 of the status bar; each one
// replaces the one before. Error codes of the video control become texts
// through "ERRORS.ini" in the program's folder.

#include <QString>
#include <cstdint>

class QLabel;

namespace video {
class VideoControl;
}

namespace editor {

// The text for a video error code from "ERRORS.ini" in programFolder: key " 5"
// for 5 and "-3" for -3, default "Error Code:" followed by the key.
QString ErrorText(std::int16_t code, const QString& programFolder);

class Messages {
 public:
  Messages(QLabel& panel1, video::VideoControl& video, QString programFolder);

  void MyMessageBox(const QString& message);
  QString ErrorText(std::int16_t code) const;
  // Reads LastError, narrows it to 16 bits and shows its text.
  void ShowError();
  QString Panel1Text() const;

 private:
  QLabel& panel1_;
  video::VideoControl& video_;
  QString programFolder_;
};

}  // namespace editor
