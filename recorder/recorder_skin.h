#pragma once
// The recorder's look: a Qt style sheet read from a skin file, if there is a
// readable one; otherwise the platform's default look. Only the look depends
// on it, so every failure here is silent.

#include <QString>

class QWidget;

namespace recorder {

class RecorderSkin {
 public:
  // Reads the style sheet. A missing, unreadable, oversized or binary file
  // (the skins of other engines are binary) leaves no sheet loaded.
  bool Load(const QString& fileName);
  // Sets the loaded sheet on the window; without one, changes nothing.
  void Apply(QWidget& window) const;
  bool Loaded() const { return !styleSheet_.isEmpty(); }

 private:
  QString styleSheet_;
};

}  // namespace recorder
