/*
 * Asks for paths with Qt's static file dialogs, which hold up the caller until the dialog is
 * closed.
 */
#include "video/engine/user_choices.h"

#include <QFileDialog>

namespace video::engine {

QString DialogChoices::ChooseSpool(QWidget* parent) {
  return QFileDialog::getOpenFileName(
      parent, QObject::tr("Open a recording"), QString(),
      QObject::tr("Video files (*.avi *.mp4 *.mkv *.mov *.m4v *.webm *.mpg *.mpeg *.ts);;All files (*)"));
}

QString DialogChoices::ChooseSaveFile(QWidget* parent, const QString& title, const QString& filter,
                                      const QString& suggested) {
  // Qt takes the proposed name before the filter, the reverse of this signature.
  return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

}  // namespace video::engine
