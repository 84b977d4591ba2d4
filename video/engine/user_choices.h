#pragma once
// Where the engine asks the user something (which file to open, where to save
// a picture). The real one shows Qt dialogs; tests hand in scripted answers,
// so no dialog ever blocks a test.

#include <QString>

class QWidget;

namespace video::engine {

class UserChoices {
 public:
  virtual ~UserChoices() = default;
  // A video file to open as a spool; empty when the user cancels.
  virtual QString ChooseSpool(QWidget* parent) = 0;
  // A file to save into; empty when the user cancels. filter as Qt writes it
  // ("JPEG image (*.jpg)"), suggested the proposed name.
  virtual QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& suggested) = 0;
};

// Asks with Qt's file dialogs.
class DialogChoices : public UserChoices {
 public:
  QString ChooseSpool(QWidget* parent) override;
  QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& filter,
                         const QString& suggested) override;
};

}  // namespace video::engine
