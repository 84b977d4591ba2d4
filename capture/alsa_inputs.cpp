#include "capture/alsa_inputs.h"

#include <QFile>
#include <QRegularExpression>

namespace video::engine::capture {

std::vector<AudioInputOption> AlsaCaptureInputs(const QString& procAsoundPcm) {
  std::vector<AudioInputOption> inputs;
  // "00-01: USB Audio : USB Audio #1 : playback 1 : capture 1"
  static const QRegularExpression line(R"(^(\d+)-(\d+):\s*([^:]*?)\s*:.*\bcapture\s+\d+)");
  for (const QString& text : procAsoundPcm.split('\n')) {
    const QRegularExpressionMatch m = line.match(text.trimmed());
    if (!m.hasMatch()) continue;
    const QString id =
        QString("plughw:%1,%2").arg(m.captured(1).toInt()).arg(m.captured(2).toInt());
    inputs.push_back({id, QString("%1 (%2)").arg(m.captured(3), id)});
  }
  if (!inputs.empty()) inputs.insert(inputs.begin(), {"default", "Default sound input"});
  return inputs;
}

std::vector<AudioInputOption> AlsaCaptureInputs() {
  QFile file("/proc/asound/pcm");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return AlsaCaptureInputs(QString::fromUtf8(file.readAll()));
}

}  // namespace video::engine::capture
