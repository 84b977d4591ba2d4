/*
 * Shows the sources in a list and gives back a row number, which refers to the list passed to the
 * constructor.
 */
#include "video/engine/capture/source_choice_dialog.h"
#include "video/engine/capture/dialog_buttons.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace video::engine::capture {

SourceChoiceDialog::SourceChoiceDialog(const QStringList& sources, int preselected, QWidget* parent)
    : QDialog(parent), list_(new QListWidget(this)) {
  setWindowTitle("Choose Camera");
  setModal(true);
  list_->setObjectName("sources");
  list_->addItems(sources);
  // With three sources, -1 selects row 0 and 7 selects row 2. The inner max keeps the upper bound
  // at 0 for an empty list, because clamp needs low <= high.
  list_->setCurrentRow(std::clamp(preselected, 0, std::max(0, int(sources.size()) - 1)));
  QDialogButtonBox* buttons = OkCancelButtons(this);
  buttons->button(QDialogButtonBox::Ok)->setEnabled(!sources.isEmpty());
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Video source:", this));
  layout->addWidget(list_);
  layout->addWidget(buttons);
}

// Gives -1 when the list is empty.
int SourceChoiceDialog::ChosenRow() const { return list_->currentRow(); }

}  // namespace video::engine::capture
