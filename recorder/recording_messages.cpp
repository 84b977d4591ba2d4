/*
 * Turns a recording's progress into one-line status texts; the three public functions differ only
 * in the words put around the same short name and figures.
 */
#include "recorder/recording_messages.h"

#include <QFileInfo>

namespace recorder {
namespace {

QString Figures(const video::RecordingProgress& p) {
  // Cut to whole seconds, not rounded: 83,999 ms gives 83 and shows as 0:01:23. Hours are neither
  // padded nor limited.
  const std::int64_t seconds = p.elapsedMs / 1000;
  const QString elapsed = QString("%1:%2:%3")
                              .arg(seconds / 3600)
                              .arg(seconds / 60 % 60, 2, 10, QChar('0'))
                              .arg(seconds % 60, 2, 10, QChar('0'));
  // A megabyte is a million bytes here, so 12,345,678 bytes show as 12.3 MB.
  const QString size = QString::number(static_cast<double>(p.bytes) / 1e6, 'f', 1) + " MB";
  const QString drops = p.framesDropped == 1 ? QString("1 frame dropped")
                                             : QString("%1 frames dropped").arg(p.framesDropped);
  return elapsed + ", " + size + ", " + drops;
}

// Drops the folder, which would crowd the status bar.
QString ShortName(const video::RecordingProgress& p) { return QFileInfo(p.fileName).fileName(); }

}  // namespace

QString RecordingRunningText(const video::RecordingProgress& p) {
  return "Recording " + ShortName(p) + ": " + Figures(p);
}

QString RecordingDoneText(const video::RecordingProgress& p) {
  return "Recorded " + ShortName(p) + ": " + Figures(p);
}

QString RecordingEndedText(const QString& errorText, const video::RecordingProgress& p) {
  return errorText + " Recording ended; " + ShortName(p) + " keeps " + Figures(p);
}

}  // namespace recorder
