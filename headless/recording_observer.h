#pragma once
// What the recording loop tells those who watch it from outside (the web
// face, MQTT): every picture it takes, and each event's start and each
// file's end. Called on the recording thread: an observer returns at once
// and never waits (it takes references or copies and works elsewhere).

#include <QDateTime>
#include <QString>
#include <cstdint>

struct AVFrame;

namespace headless {

struct RecordingNotice {
  QString camera;
  QDateTime start;
  QDateTime end;   // invalid at an event's start
  QString file;    // relative to the output folder
  QString path;    // absolute
  std::int64_t frames = -1;
  bool motion = false;  // an event's file (--motion-only), else a segment of a continuous recording
  // An event's file: the highest share of the picture that changed, in
  // per cent (negative when not known), and its picture at that moment,
  // relative to the output folder (empty when none was written).
  double peakPercent = -1.0;
  QString peakPicture;
};

class RecordingObserver {
 public:
  virtual ~RecordingObserver() = default;
  // A picture as it was read; the caller keeps it (take a reference).
  virtual void Picture(const AVFrame& frame) = 0;
  virtual void EventStarted(const RecordingNotice& notice) = 0;
  // A file was finished (for --motion-only: its event ended).
  virtual void FileFinished(const RecordingNotice& notice) = 0;
  // An event of an earlier run whose file this recorder still keeps, told
  // once, before the recording starts (oldest first).
  virtual void EarlierEvent(const RecordingNotice& notice) { (void)notice; }
};

}  // namespace headless
