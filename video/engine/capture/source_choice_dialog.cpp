#include "video/engine/capture/source_choice_dialog.h"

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
  list_->setCurrentRow(std::clamp(preselected, 0, std::max(0, int(sources.size()) - 1)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Ok)->setEnabled(!sources.isEmpty());
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Video source:", this));
  layout->addWidget(list_);
  layout->addWidget(buttons);
}

int SourceChoiceDialog::ChosenRow() const { return list_->currentRow(); }

}  // namespace video::engine::capture
