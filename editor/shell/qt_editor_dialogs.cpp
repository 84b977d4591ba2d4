/*
 * Runs Qt's file dialogs, blocking the caller until the user answers, and hands back one path,
 * with an empty string standing for cancel.
 */
#include "editor/shell/qt_editor_dialogs.h"

#include <QFileDialog>

namespace editor {

QString QtEditorDialogs::SaveOutputFile(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Lets the user name a file that does not exist yet.
  dialog.setFileMode(QFileDialog::AnyFile);
  // The output file is meant to be overwritten run after run.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setNameFilters({QStringLiteral("All Files (*.*)"), QStringLiteral("Video (*.avi)")});
  dialog.selectNameFilter(QStringLiteral("All Files (*.*)"));
  dialog.selectFile(QStringLiteral("lumivanced.avi"));
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  // first() must not be called on an empty list, hence the check.
  return chosen.isEmpty() ? QString() : chosen.first();
}

QString QtEditorDialogs::BrowseFolder(QWidget* parent) {
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Select a folder:"), QString(),
                                           QFileDialog::ShowDirsOnly);
}

}  // namespace editor
