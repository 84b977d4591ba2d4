// ordvane-splice-bench: how fast the batch splicer reads a recording,
// measured side by side with FFmpeg's own decode-only speed on the same
// files, with either detector. Makes its test files with FFmpeg's encoders
// (1920 x 1080 H.264, 640 x 480 MJPEG and 640 x 480 MPEG-4), then prints
// frames per second for each.
//
//   ordvane-splice-bench [--seconds N] [--runs N] [--keep DIR]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QFile>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

// One test recording: how it is labelled in the output, its file name and how it is encoded.
struct Sample {
  const char* label;
  QString fileName;
  QStringList encode;  // ffmpeg arguments between the source and the output
};

// User plus system time of the child processes that have ended and been waited for. It only grows,
// so a measurement is the difference of two calls.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end; the wall time in seconds, or a negative value
// when it failed.
double TimedRun(const QString& program, const QStringList& arguments) {
  QProcess process;
  // The child's errors stay visible on this program's error output, while its standard output is
  // discarded.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer timer;
  // Started before the process, so the time to launch it counts as well.
  timer.start();
  process.start(program, arguments);
  // -1 waits without a time limit. A program that cannot be started makes waitForFinished false
  // and ends here too.
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return -1.0;
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// The fastest wall time of the runs, but the mean processor time: runs of 2.0, 1.8 and 1.9 s give
// 1.8. One failed run fails the whole measurement and leaves *cpuSeconds untouched.
double Best(int runs, const QString& program, const QStringList& arguments, double* cpuSeconds = nullptr) {
  double best = -1.0;
  const double cpuBefore = ChildrenCpuSeconds();
  for (int i = 0; i < runs; ++i) {
    const double seconds = TimedRun(program, arguments);
    if (seconds < 0) return -1.0;
    best = best < 0 ? seconds : std::min(best, seconds);
  }
  if (cpuSeconds != nullptr) *cpuSeconds = (ChildrenCpuSeconds() - cpuBefore) / runs;
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Frames per second of ordvane-splice --scan-only beside ffmpeg's decode-only speed.");
  parser.addHelpOption();
  parser.addOptions({{"seconds", "Length of each test recording (default 20).", "N", "20"},
                     {"runs", "Runs of each measurement; the fastest counts (default 3).", "N", "3"},
                     {"keep", "Make the test files in DIR and keep them (reused when present).", "DIR"}});
  parser.process(app);
  // Text that is no number reads as 0 and becomes 1, as does a negative value.
  const int seconds = std::max(1, parser.value("seconds").toInt());
  const int runs = std::max(1, parser.value("runs").toInt());
  // 25 is the rate of the generated source below, so the two must change together: 20 seconds make
  // 500 frames.
  const int frames = seconds * 25;

  QTemporaryDir temporary;
  // The temporary folder is deleted with its object when main returns; a folder given with --keep
  // stays.
  const QString folder = parser.isSet("keep") ? parser.value("keep") : temporary.path();
  QDir().mkpath(folder);
  // The splicer is expected beside this program, whereas ffmpeg is looked up on the search path.
  const QString splicer = QCoreApplication::applicationDirPath() + "/ordvane-splice";

  const Sample samples[] = {
      {"1920x1080 H.264", "bench_1080p_h264.mp4",
       {"-vf", "scale=1920:1080", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}},
      {"640x480 MJPEG", "bench_480p_mjpeg.avi", {"-vf", "scale=640:480", "-c:v", "mjpeg", "-q:v", "3",
                                                 "-pix_fmt", "yuvj420p"}},
      {"640x480 MPEG-4", "bench_480p_mpeg4.avi", {"-vf", "scale=640:480", "-c:v", "mpeg4", "-b:v", "1M", "-g", "25",
                                                  "-pix_fmt", "yuv420p"}},
  };
  std::printf("%d frames per file, best of %d runs, %d cores\n", frames, runs, QThread::idealThreadCount());
  int status = 0;
  for (const Sample& sample : samples) {
    const QString path = QDir(folder).filePath(sample.fileName);
    if (!QFile::exists(path)) {
      QStringList make{"-v", "error", "-y", "-f", "lavfi", "-i",
                       QString("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds)};
      // ffmpeg applies options to the next file named, so the encoder settings must stand between
      // the source and the output path.
      make << sample.encode << path;
      // Without its test file nothing can be compared, so this ends the program; a failed
      // measurement further down only skips its sample.
      if (TimedRun("ffmpeg", make) < 0) {
        std::fprintf(stderr, "cannot make %s with ffmpeg\n", qPrintable(path));
        return 1;
      }
    }
    // Processor seconds per run beside the wall time: on a machine shared
    // with other work they say more.
    double decodeCpu = 0, scanCpu = 0, sceneCpu = 0;
    // The null output decodes every frame and throws it away, which gives the decode-only
    // baseline.
    const double decode = Best(runs, "ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"}, &decodeCpu);
    const QString report = QDir(folder).filePath(sample.fileName + ".csv");
    const double scan = Best(runs, splicer, {"--scan-only", "--quiet", "--report", report, path}, &scanCpu);
    // Writes to the same report path as the scan before it; the reports are only a by-product
    // here.
    const double scene =
        Best(runs, splicer, {"--detector", "scene", "--scan-only", "--quiet", "--report", report, path}, &sceneCpu);
    // Zero is refused along with failure because the times are divisors below.
    if (decode <= 0 || scan <= 0 || scene <= 0) {
      std::fprintf(stderr, "%s: a run failed\n", sample.label);
      status = 1;
      continue;
    }
    // The ratio is the splicer's speed over ffmpeg's: 500 frames decoded in 2.0 s and scanned in
    // 2.5 s are 250 and 200 fps, ratio 0.80.
    std::printf("%-16s ffmpeg -f null: %7.1f fps   --scan-only: %7.1f fps (ratio %.2f)   "
                "--detector scene: %7.1f fps (ratio %.2f)\n",
                sample.label, frames / decode, frames / scan, decode / scan, frames / scene, decode / scene);
    std::printf("  processor time per run: ffmpeg %.2f s, --scan-only %.2f s, --detector scene %.2f s\n", decodeCpu,
                scanCpu, sceneCpu);
    // The commands behind the figures, so a measurement can be repeated by hand.
    std::printf("  ffmpeg -v error -i %s -f null -\n  %s [--detector scene] --scan-only --quiet --report %s %s\n",
                qPrintable(path), qPrintable(splicer), qPrintable(report), qPrintable(path));
  }
  return status;
}
