/*
 * Applies name=value settings to a capture device in the order given and returns a text for each
 * one that could not be applied. A problem does not stop the settings after it.
 */
#include "headless/camera_controls.h"

namespace headless {

using video::engine::capture::ControlInfo;
using video::engine::capture::ControlKind;

namespace {

// "Exposure Time", "exposure_time" and "EXPOSURE-TIME" all become "exposuretime".
QString Folded(QString text) {
  return text.toLower().remove(' ').remove('_').remove('-');
}

bool ValueFor(const ControlInfo& control, const QString& text, int* value) {
  bool ok = false;
  *value = text.toInt(&ok);
  // Numbers win for every kind of control and are passed on raw. They are parsed before folding,
  // which would strip a minus sign.
  if (ok) return true;
  const QString folded = Folded(text);
  if (control.kind == ControlKind::Boolean) {
    if (folded == "on" || folded == "true" || folded == "yes") return *value = 1, true;
    if (folded == "off" || folded == "false" || folded == "no") return *value = 0, true;
  }
  if (control.kind == ControlKind::Menu) {
    // Menu values count from the minimum: with minimum 1, the second item gives 2.
    for (int i = 0; i < control.menuItems.size(); ++i)
      if (Folded(control.menuItems[i]) == folded) return *value = control.minimum + i, true;
  }
  return false;
}

}  // namespace

QStringList ApplyCameraControls(video::engine::capture::CaptureDevice& device,
                                const QStringList& settings) {
  QStringList problems;
  if (settings.isEmpty()) return problems;
  const std::vector<ControlInfo> controls = device.Controls();
  for (const QString& setting : settings) {
    // Splits at the first equals sign, so "a=b=c" sets a to "b=c".
    const qsizetype equals = setting.indexOf('=');
    const QString name = setting.left(equals).trimmed();
    const QString text = equals < 0 ? QString() : setting.mid(equals + 1).trimmed();
    auto it = std::find_if(controls.begin(), controls.end(),
                           [&](const ControlInfo& c) { return Folded(c.name) == Folded(name); });
    // The form is checked first, then the name, so the iterator is dereferenced only once it is
    // known to point at a control.
    if (equals <= 0 || text.isEmpty()) {
      problems << QString("camera setting \"%1\": give name=value").arg(setting);
    } else if (it == controls.end()) {
      QStringList names;
      for (const ControlInfo& c : controls) names << c.name;
      problems << QString("%1 has no setting \"%2\" (it has: %3)")
                      .arg(device.Name(), name, names.isEmpty() ? "none" : names.join(", "));
    } else if (int value = 0; !ValueFor(*it, text, &value)) {
      problems << QString("%1: \"%2\" is not a value of %3").arg(device.Name(), text, it->name);
    } else if (!device.SetControl(it->id, value)) {
      problems << QString("%1 refused %2 = %3 (%4 .. %5)")
                      .arg(device.Name(), it->name, text)
                      .arg(it->minimum)
                      .arg(it->maximum);
    }
  }
  return problems;
}

}  // namespace headless
