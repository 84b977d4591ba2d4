#pragma once
// Helpers shared by the capture tests: an engine in capture mode with
// scripted dialogs, and waiting while the GUI event loop runs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "video/engine/capture/scripted_capture_dialogs.h"
#include "video/engine/video_engine.h"

namespace capture_test {

// Runs the event loop for about ms milliseconds.
inline void PumpFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// Runs the event loop until done() or the time-out; returns done().
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return done();
}

// An engine in mode 0 whose dialogs answer from `dialogs` (kept by the engine).
struct ScriptedEngine {
  ScriptedEngine() {
    auto scripted = std::make_unique<video::engine::capture::ScriptedCaptureDialogs>();
    dialogs = scripted.get();
    engine.SetCaptureDialogs(std::move(scripted));
    engine.SetMode(0);
  }
  video::engine::VideoEngine engine;
  video::engine::capture::ScriptedCaptureDialogs* dialogs = nullptr;
};

}  // namespace capture_test
