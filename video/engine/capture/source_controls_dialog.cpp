#include "video/engine/capture/source_controls_dialog.h"
#include "video/engine/capture/dialog_buttons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "capture/capture_device.h"

namespace video::engine::capture {

// Each widget gets its value before its signal is connected, so opening the dialog writes nothing
// to the device.
SourceControlsDialog::SourceControlsDialog(CaptureDevice& device, QWidget* parent)
    : QDialog(parent), device_(device), found_(device.Controls()) {
  setWindowTitle("Driver Config: " + device.Name());
  setModal(true);
  auto* form = new QFormLayout;
  for (const ControlInfo& c : found_) {
    const QString name = QString("control_%1").arg(c.id);
    const int id = c.id;
    QWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::Integer: {
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setRange(c.minimum, c.maximum);
        slider->setSingleStep(c.step);
        // A page is a tenth of the range but at least one step: 0 to 255 with step 1 gives 25, and
        // 0 to 5 gives 1 instead of 0.
        slider->setPageStep(std::max(c.step, (c.maximum - c.minimum) / 10));
        slider->setValue(c.value);
        slider->setMinimumWidth(200);
        auto* shown = new QLabel(QString::number(c.value), this);
        shown->setMinimumWidth(shown->fontMetrics().horizontalAdvance("-00000"));
        shown->setEnabled(!c.inactive);
        connect(slider, &QSlider::valueChanged, this, [this, id, shown](int value) {
          shown->setNum(value);
          device_.SetControl(id, value);
        });
        widget = slider;
        auto* row = new QHBoxLayout;
        row->addWidget(slider);
        row->addWidget(shown);
        slider->setObjectName(name);
        slider->setEnabled(!c.inactive);
        form->addRow(c.name, row);
        // The slider shares its row with the number label, so it is named, enabled and added here
        // and skips the common tail below the switch.
        continue;
      }
      case ControlKind::Boolean: {
        auto* box = new QCheckBox(this);
        box->setChecked(c.value != 0);
        connect(box, &QCheckBox::toggled, this,
                [this, id](bool on) { device_.SetControl(id, on ? 1 : 0); });
        widget = box;
        break;
      }
      case ControlKind::Menu: {
        auto* menu = new QComboBox(this);
        // Empty entries are gaps in the driver's numbering. They are left out, and each remaining
        // item carries its control value as data: with minimum 1, the entry at i = 2 stands for 3
        // wherever it lands in the box.
        for (int i = 0; i < c.menuItems.size(); ++i)
          if (!c.menuItems[i].isEmpty()) menu->addItem(c.menuItems[i], c.minimum + i);
        // A value without an entry gives -1 from findData, and the first entry is shown instead.
        menu->setCurrentIndex(std::max(0, menu->findData(c.value)));
        connect(menu, &QComboBox::currentIndexChanged, this, [this, id, menu](int index) {
          device_.SetControl(id, menu->itemData(index).toInt());
        });
        widget = menu;
        break;
      }
      case ControlKind::Button: {
        auto* button = new QPushButton(c.name, this);
        // Keeps Enter in the dialog from pressing this button and setting off its action.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] { device_.SetControl(id, 1); });
        widget = button;
        break;
      }
    }
    widget->setObjectName(name);
    widget->setEnabled(!c.inactive);
    form->addRow(c.kind == ControlKind::Button ? QString() : c.name, widget);
  }
  if (found_.empty()) form->addRow(new QLabel("This source has no settings.", this));

  QDialogButtonBox* buttons = OkCancelButtons(this, QDialogButtonBox::RestoreDefaults);
  QPushButton* defaults = buttons->button(QDialogButtonBox::RestoreDefaults);
  defaults->setText("Defaults");
  defaults->setObjectName("defaults");
  defaults->setAutoDefault(false);
  connect(defaults, &QPushButton::clicked, this, &SourceControlsDialog::SetDefaults);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void SourceControlsDialog::SetDefaults() {
  for (const ControlInfo& c : found_) {
    // Buttons hold no value, and writing to one would trigger its action.
    if (c.kind == ControlKind::Button || c.inactive) continue;
    QWidget* widget = findChild<QWidget*>(QString("control_%1").arg(c.id));
    // Setting the widget applies the value through its own signal.
    if (auto* slider = qobject_cast<QSlider*>(widget)) {
      slider->setValue(c.defaultValue);
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      box->setChecked(c.defaultValue != 0);
    } else if (auto* menu = qobject_cast<QComboBox*>(widget)) {
      const int index = menu->findData(c.defaultValue);
      if (index >= 0) menu->setCurrentIndex(index);
    }
    // A widget that already shows the default emits no signal, and a menu may have no entry for
    // it, so the value is also written directly.
    device_.SetControl(c.id, c.defaultValue);
  }
}

// Also runs for Esc and the window's close button. Values go back in the order the driver listed
// them, whether changed or not; actions already triggered by buttons are not undone.
void SourceControlsDialog::reject() {
  for (const ControlInfo& c : found_)
    if (c.kind != ControlKind::Button && !c.inactive) device_.SetControl(c.id, c.value);
  QDialog::reject();
}

}  // namespace video::engine::capture
