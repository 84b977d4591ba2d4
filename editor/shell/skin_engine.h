#pragma once
// The window's skin: a Qt style sheet read from a skin file. It changes only
// the look; nothing else depends on it, and without a skin file the windows
// keep Qt's default look.
//
// Its four calls keep the order the window's start-up makes them in:
// construction (create), SetOption and SetVariant (two settings kept for the
// caller's order; they have no visible effect), Load (reads the file) and
// ApplyTo (puts the sheet on a window). A bare file name is looked up in the
// current working folder first, then in the program's folder.

#include <QString>
#include <cstdint>

class QWidget;

namespace editor {

class SkinEngine {
 public:
  explicit SkinEngine(QString programFolder);

  void SetOption(std::int32_t value) { option_ = value; }
  void SetVariant(std::int32_t value) { variant_ = value; }
  // True when a skin file was found and read; otherwise the sheet stays empty.
  bool Load(const QString& fileName);
  // Does nothing when no skin was loaded, so the default look stays.
  void ApplyTo(QWidget& window) const;

  const QString& StyleSheet() const { return styleSheet_; }

 private:
  QString programFolder_;
  std::int32_t option_ = 0;
  std::int32_t variant_ = 0;
  QString styleSheet_;
};

}  // namespace editor
