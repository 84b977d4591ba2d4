// Records the built-in test pattern into the file named by the first
// argument until the process is killed; prints "recording" once it runs.
// Used by the test that kills a recording half-way.
#include <QApplication>
#include <cstdio>

#include "video/engine/capture/scripted_capture_dialogs.h"
#include "capture/test_pattern_device.h"
#include "video/engine/video_engine.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  using namespace video::engine;
  VideoEngine engine;
  auto dialogs = std::make_unique<capture::ScriptedCaptureDialogs>();
  dialogs->sourceName = capture::TestPatternDevice::kName;
  dialogs->format = capture::VideoFormat{"yuv420p", 320, 240, 25};
  engine.SetCaptureDialogs(std::move(dialogs));
  engine.SetMode(0);
  if (!engine.SelectDriver() || !engine.Init() || !engine.ShowFormatDialog() ||
      !engine.SetRecordFile(QString::fromLocal8Bit(argv[1])) || !engine.StartRecording()) {
    std::fprintf(stderr, "failed with code %d\n", engine.LastError());
    return 1;
  }
  std::printf("recording\n");
  std::fflush(stdout);
  return app.exec();
}
