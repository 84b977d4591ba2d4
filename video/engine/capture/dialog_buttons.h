#pragma once
// The button row every driver dialog ends with: OK (the default button) and
// Cancel, plus any extra standard buttons, wired to accept and reject.

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace video::engine::capture {

inline QDialogButtonBox* OkCancelButtons(QDialog* dialog, QDialogButtonBox::StandardButtons extra = {}) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | extra, dialog);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  // Through the pointer to the virtual member, so a dialog's own reject runs.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace video::engine::capture
