// A long camera recording on this machine: the built-in test pattern at
// 640 x 480, 25 fps, MJPEG, recorded through the engine as the recorder
// does it. Prints the memory of the process every interval and, at the end,
// the frames the source delivered against those in the file.
//   record_bench FILE [seconds=600] [intervalSeconds=60]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "video/engine/capture/scripted_capture_dialogs.h"
#include "capture/test_pattern_device.h"
#include "video/engine/video_engine.h"

namespace {

// Takes the figure from the VmRSS line, which the kernel gives in kB: "VmRSS: 51200 kB" loses its
// six-character label, is trimmed and split at the space, and yields 51200. Returns -1 when the
// file cannot be opened or has no such line.
long ResidentKb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [seconds] [intervalSeconds]\n", argv[0]);
    return 2;
  }
  // Must come before the QApplication, which picks its platform plugin while it is constructed; a
  // value already set in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
  const int intervalSeconds = argc > 3 ? std::atoi(argv[3]) : 60;

  using namespace video::engine;
  VideoEngine engine;
  auto dialogs = std::make_unique<capture::ScriptedCaptureDialogs>();
  dialogs->sourceName = capture::TestPatternDevice::kName;
  dialogs->format = capture::VideoFormat{"yuv420p", 640, 480, 25};
  dialogs->compression = capture::Compression{capture::VideoCodec::Mjpeg, 3};
  engine.SetCaptureDialogs(std::move(dialogs));
  engine.SetMode(0);
  engine.Preview(true);
  // The chain stops at the first call that returns false, so no later step runs and LastError is
  // read straight after the failing one.
  if (!engine.SelectDriver() || !engine.Init() || !engine.ShowFormatDialog() ||
      !engine.ShowCompressionDialog() || !engine.SetRecordFile(QString::fromLocal8Bit(argv[1])) ||
      !engine.StartRecording()) {
    std::fprintf(stderr, "cannot record: error %d\n", engine.LastError());
    return 1;
  }
  QElapsedTimer clock;
  clock.start();
  std::printf("| wall s | recorded s | frames written | frames dropped | file MB | RSS MB |\n");
  std::printf("|-------:|-----------:|---------------:|---------------:|--------:|-------:|\n");
  const auto row = [&] {
    const video::RecordingProgress p = engine.CurrentRecording();
    std::printf("| %6lld | %10.1f | %14lld | %14lld | %7.1f | %6.1f |\n",
                static_cast<long long>(clock.elapsed() / 1000), p.elapsedMs / 1000.0,
                static_cast<long long>(p.framesWritten), static_cast<long long>(p.framesDropped),
                p.bytes / 1e6, ResidentKb() / 1024.0);
    // Redirected output is fully buffered, so without the flush the rows of a long run would not
    // show until much later.
    std::fflush(stdout);
  };
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, row);
  sampler.start(intervalSeconds * 1000);
  // Runs once from the event loop, as the sampler does, so the two never overlap. Stopping the
  // sampler first makes the row printed here the last one.
  QTimer::singleShot(seconds * 1000, [&] {
    sampler.stop();
    row();
    // Member66 is called only if StopRecording returned true; either one failing makes the exit
    // code 1.
    const bool stopped = engine.StopRecording() && engine.Member66();
    const video::RecordingProgress p = engine.CurrentRecording();
    // With 14990 frames written and 10 dropped, 15000 were delivered and 99.933 % kept. A source
    // that delivered nothing prints 0 instead of dividing by zero.
    const long long delivered = p.framesWritten + p.framesDropped;
    std::printf("\nframes delivered %lld, kept %lld (%.3f %%), dropped %lld; stop %s\n", delivered,
                static_cast<long long>(p.framesWritten),
                delivered > 0 ? 100.0 * p.framesWritten / delivered : 0.0,
                static_cast<long long>(p.framesDropped), stopped ? "ok" : "failed");
    app.exit(stopped ? 0 : 1);
  });
  return app.exec();
}
