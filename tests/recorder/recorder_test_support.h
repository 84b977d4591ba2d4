#pragma once
// Drives the recorder window the way a user does: buttons found by
// objectName and clicked (a disabled button ignores the click).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <ostream>

#include "recorder/recorder_state.h"
#include "recorder/recorder_window.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace recorder::test {

inline QPushButton* Button(RecorderWindow& window, const QString& name) {
  return window.findChild<QPushButton*>(name);
}

inline QString Describe(const ButtonSet& enabled) {
  if (auto state = StateOf(enabled)) return StateName(*state);
  QStringList on;
  for (std::size_t i = 0; i < kButtonCount; ++i)
    if (enabled[i]) on << ButtonObjectName(static_cast<RecorderButton>(i));
  return "no state, enabled: " + on.join(' ');
}

// The clicks that reach a state from Idle on a control that always succeeds.
inline QStringList PathTo(RecorderState state) {
  switch (state) {
    case RecorderState::Idle: return {};
    case RecorderState::CameraInitialised: return {};  // passes within one click
    case RecorderState::CameraChosen: return {"SetDriver"};
    case RecorderState::Recording: return {"SetDriver", "Start"};
    case RecorderState::FileLoaded: return {"cmdInitfromfile"};
    case RecorderState::Playing: return {"cmdInitfromfile", "cmdStartPb"};
    case RecorderState::Stopped: return {"cmdInitfromfile", "cmdStoppb"};
    case RecorderState::Rewound: return {"cmdInitfromfile", "cmdStoppb", "cmdRewind"};
  }
  return {};
}

// Runs the event loop until done() or the time is up; true if done.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace recorder::test
