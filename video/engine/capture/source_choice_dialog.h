#pragma once
// Lists the capture sources; the preselected row is selected, OK takes the
// selected one.

#include <QDialog>

class QListWidget;

namespace video::engine::capture {

class SourceChoiceDialog : public QDialog {
  Q_OBJECT
 public:
  SourceChoiceDialog(const QStringList& sources, int preselected, QWidget* parent = nullptr);
  int ChosenRow() const;

 private:
  QListWidget* list_;
};

}  // namespace video::engine::capture
