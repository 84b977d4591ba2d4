// tamblet-record: records a camera, a network stream or the test pattern
// into AVI files until stopped. The work is in the headless library.

#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "headless/record_options.h"
#include "headless/recorder_face.h"
#include "headless/recording_loop.h"
#include "headless/scene_motion_gate.h"
#include "headless/source_catalog.h"
#include "headless/stop_on_signals.h"
#include "platform/url_redaction.h"

namespace {

// What the program prints itself, with any password in a URL hidden.
void PrintLine(std::FILE* out, const QString& text) {
  std::fprintf(out, "%s\n", platform::RedactUrlPasswords(text).toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  std::atomic<bool> stop{false};
  headless::StopOnSignals stopSignals(stop);
  // A camera that hangs up while its stream is written to must end the
  // connection, not the recorder.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  headless::QuietMediaLibraryLog();
  QStringList arguments = app.arguments();
  arguments.removeFirst();
  const headless::ParsedOptions parsed = headless::ParseRecordOptions(arguments);
  using Action = headless::ParsedOptions::Action;
  switch (parsed.action) {
    case Action::Help:
      std::fputs(parsed.message.toUtf8().constData(), stdout);
      return 0;
    case Action::Version:
      std::printf("tamblet-record %s\n", ORDVANE_VERSION);
      return 0;
    case Action::ListSources:
      for (const QString& line : headless::ListSources()) PrintLine(stdout, line);
      std::printf("A stream URL (rtsp://, http://, udp://, ...) or a video file may also be given.\n");
      return 0;
    case Action::Error:
      PrintLine(stderr, "tamblet-record: " + parsed.message);
      return 2;
    case Action::Record:
      break;
  }
  QString error;
  headless::Source source = headless::ResolveSource(parsed.options.source, stop, &error);
  if (!source.device) {
    PrintLine(stderr, "tamblet-record: " + error);
    return 2;
  }
  headless::RecordingLoopParts parts;
  parts.source = std::move(source);
  parts.writers = headless::RecordingClipWriters();
  if (parsed.options.mode == headless::RecordMode::MotionOnly)
    parts.gate = std::make_unique<headless::SceneMotionGate>(parsed.options.motionWatch);
  headless::StatusLog status(stderr, isatty(STDERR_FILENO) ? headless::StatusStyle::Terminal
                                                           : headless::StatusStyle::Log);
  // The web face and the notices, when asked for: started before the
  // recording so that a port in use is said at once.
  std::unique_ptr<headless::RecorderFace> face;
  if (parsed.options.serve.serve || !parsed.options.mqtt.host.isEmpty()) {
    face = std::make_unique<headless::RecorderFace>(parsed.options);
    QStringList said;
    if (!face->Start(&error, &said)) {
      PrintLine(stderr, "tamblet-record: " + error);
      return 2;
    }
    for (const QString& line : said) status.Message(QDateTime::currentDateTime(), line);
    parts.observer = face.get();
  }
  headless::RecordingLoop loop(parsed.options, std::move(parts), status, stop);
  switch (loop.Run()) {
    case headless::RecordOutcome::Stopped:
    case headless::RecordOutcome::SourceEnded: return 0;
    case headless::RecordOutcome::SourceFailed: return 1;
    case headless::RecordOutcome::DiskFull: return 3;
    case headless::RecordOutcome::WriteFailed: return 4;
    case headless::RecordOutcome::BadSettings: return 2;
  }
  return 1;
}
