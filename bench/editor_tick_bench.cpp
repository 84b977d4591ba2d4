// The editor's playback tick as the user runs it: the real main window on the
// real engine and image tools, offscreen, driven tick by tick.
//
// Table 1: the whole cost of one tick on the GUI thread (read and show the
// frame, the four analysis stages, their yields and repaints, the counter)
// at three sizes, next to the engine's decoding of the same frame alone.
// Goal: tick <= 2x decode. "no window" is the same tick with the yields and
// repaints skipped; "window" the difference, what painting costs. The last
// columns are the same decode and tick in processor time of the GUI thread
// (what a loaded machine disturbs least; work that large pictures hand to
// OpenCV's worker threads is not in them).
// Table 2: the size of a view recording of a camera-like 768 x 576 spool,
// next to the spool's own size.
//
//   editor_tick_bench [scale [ticks|views [width]]]   scale multiplies the
//   number of frames; the second argument runs one table only, the third
//   one size of the first table

extern "C" {
#include <libavutil/log.h>
}

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <ctime>
#include <string>
#include <vector>

#include "editor/shell/editor_dialogs.h"
#include "editor/shell/editor_widgets.h"
#include "editor/shell/frame_coordinator.h"
#include "editor/shell/frm_main.h"
#include "tests/support/synthetic_video.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/spool_reader.h"
#include "video/engine/video_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of the calling thread, in ms.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Wall-clock and GUI-thread processor time of one step, in ms.
struct Cost {
  double wallMs = -1;
  double cpuMs = -1;
};

class NoDialogs : public editor::EditorDialogs {
 public:
  QString SaveOutputFile(QWidget*) override { return {}; }
  QString BrowseFolder(QWidget*) override { return {}; }
};

// A camera-like scene: a gradient with fixed texture, a moving square and
// circle, and fresh sensor noise in every frame (what makes real motion and
// edge views busy).
test::FramePainter CameraScene(int width, int height, double noiseSigma) {
  auto texture = std::make_shared<cv::Mat>(height, width, CV_8UC3);
  cv::randu(*texture, cv::Scalar::all(0), cv::Scalar::all(60));
  cv::GaussianBlur(*texture, *texture, cv::Size(5, 5), 0);
  auto rng = std::make_shared<cv::RNG>(12345);
  return [=](int index, cv::Mat& bgr) {
    for (int y = 0; y < height; ++y) bgr.row(y).setTo(cv::Scalar(40 + 80.0 * y / height, 90, 140 - 60.0 * y / height));
    bgr += *texture;
    const int size = height / 4;
    const int x = (index * width / 50) % (width - size);
    cv::rectangle(bgr, cv::Rect(x, height / 3, size, size), cv::Scalar(230, 230, 230), cv::FILLED);
    cv::circle(bgr, cv::Point(width - 1 - x, height * 3 / 4), size / 2, cv::Scalar(20, 40, 200), cv::FILLED);
    if (noiseSigma > 0) {
      cv::Mat noise(height, width, CV_16SC3);
      rng->fill(noise, cv::RNG::NORMAL, 0, noiseSigma);
      cv::Mat wide;
      bgr.convertTo(wide, CV_16SC3);
      wide += noise;
      wide.convertTo(bgr, CV_8UC3);
    }
  };
}

bool MakeSpool(const std::string& path, int width, int height, int frames, test::SyntheticSpec::Codec codec,
               double noiseSigma) {
  test::SyntheticSpec spec;
  spec.path = path;
  spec.width = width;
  spec.height = height;
  spec.frameCount = frames;
  spec.codec = codec;
  std::string error;
  if (test::WriteSyntheticVideo(spec, CameraScene(width, height, noiseSigma), &error)) return true;
  std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

Cost DecodeAlone(const std::string& path, int frames) {
  Cost best{1e300, 1e300};
  for (int run = 0; run < 2; ++run) {
    video::engine::SpoolReader::Options options;
    options.decodeThreads = 1;
    auto opened = video::engine::SpoolReader::Open(path, options);
    if (!opened.reader) return {};
    const auto start = Clock::now();
    const double startCpu = ThreadCpuMs();
    for (int k = 1; k < frames; ++k) {
      video::VideoError error;
      if (!opened.reader->ReadFrame(k, &error)) return {};
    }
    best.cpuMs = std::min(best.cpuMs, (ThreadCpuMs() - startCpu) / (frames - 1));
    best.wallMs = std::min(best.wallMs, MsSince(start) / (frames - 1));
  }
  return best;
}

// An editor window on the real engine with the spool loaded and playing; the
// timer is stopped so the bench drives the ticks itself.
struct Editor {
  explicit Editor(const std::string& spool, const QString& outputFile = {}, const char* viewBox = nullptr) {
    engine.SetDecodeThreads(1);
    engine.SetStartupFile(QString::fromStdString(spool));
    editor::FrmMainOptions options;
    options.splash = editor::SplashMode::Skip;
    window = std::make_unique<editor::FrmMain>(engine, tools, dialogs, std::move(options));
    editor::EditorWidgets& w = window->Widgets();
    if (!outputFile.isEmpty()) w.textParaFile->setText(outputFile);
    if (viewBox != nullptr) window->findChild<QAbstractButton*>(viewBox)->click();
    w.Initialize->click();
    w.btnStart->click();
    w.CaptureTimer->stop();
  }
  bool Playing() { return window->Widgets().btnStop->isEnabled(); }
  void Tick() { window->Coordinator().Tick(); }

  video::engine::VideoEngine engine;
  video::engine::OpenCvImageTools tools{engine.Images()};
  NoDialogs dialogs;
  std::unique_ptr<editor::FrmMain> window;
};

enum class WindowWork { Real, Skipped };

// The median tick, in ms, over one playback of the spool. With the window's
// yields and repaints skipped, what is left is the frame's own work.
Cost TickCost(const std::string& spool, int frames, WindowWork work = WindowWork::Real) {
  Editor editor(spool);
  if (work == WindowWork::Skipped) {
    editor.window->Services().Yield = [] {};
    editor.window->Services().RepaintViews = [] {};
  }
  std::vector<double> ticks;
  std::vector<double> cpu;
  ticks.reserve(frames);
  cpu.reserve(frames);
  for (int k = 0; k < frames && editor.Playing(); ++k) {
    const auto start = Clock::now();
    const double startCpu = ThreadCpuMs();
    editor.Tick();
    cpu.push_back(ThreadCpuMs() - startCpu);
    ticks.push_back(MsSince(start));
  }
  return {Median(ticks), Median(cpu)};
}

Cost Fastest(Cost a, Cost b) { return {std::min(a.wallMs, b.wallMs), std::min(a.cpuMs, b.cpuMs)}; }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  const double scale = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 1.0;
  const std::string only = argc > 2 ? argv[2] : "";
  const int onlyWidth = argc > 3 ? std::atoi(argv[3]) : 0;
  QTemporaryDir dir;

  if (only != "views") {
    std::printf("Tick on the GUI thread (median over the playback), MJPEG AVI spools, one decoder thread\n");
    std::printf("%-10s %7s | %9s %9s %6s | %9s %9s | %9s %9s %6s\n", "size", "frames", "decode", "tick", "ratio",
                "no window", "window", "cpu dec.", "cpu tick", "ratio");
    std::printf("%-10s %7s | %9s %9s %6s | %9s %9s | %9s %9s %6s\n", "", "", "ms/frame", "ms", "", "ms", "ms", "ms",
                "ms", "");
    struct Size {
      int width, height, frames;
    };
    for (const Size& size : {Size{320, 240, 200}, Size{640, 480, 120}, Size{1920, 1080, 40}}) {
      if (onlyWidth != 0 && size.width != onlyWidth) continue;
      const int frames = std::max(10, static_cast<int>(size.frames * scale));
      const std::string spool = dir.filePath(QString("tick_%1x%2.avi").arg(size.width).arg(size.height)).toStdString();
      if (!MakeSpool(spool, size.width, size.height, frames, test::SyntheticSpec::Codec::Mjpeg, 0)) return 1;
      const Cost decode = DecodeAlone(spool, frames);
      const Cost tick = Fastest(TickCost(spool, frames), TickCost(spool, frames));
      const double bareMs = std::min(TickCost(spool, frames, WindowWork::Skipped).wallMs,
                                     TickCost(spool, frames, WindowWork::Skipped).wallMs);
      std::printf("%4dx%-5d %7d | %9.2f %9.2f %6.2f | %9.2f %9.2f | %9.3f %9.3f %6.2f\n", size.width, size.height,
                  frames, decode.wallMs, tick.wallMs, decode.wallMs > 0 ? tick.wallMs / decode.wallMs : 0.0, bareMs,
                  tick.wallMs - bareMs, decode.cpuMs, tick.cpuMs, decode.cpuMs > 0 ? tick.cpuMs / decode.cpuMs : 0.0);
      std::fflush(stdout);
    }
  }
  if (only == "ticks") return 0;

  std::printf("\nView recording of a camera-like 768x576 H.264 spool (every analysed frame twice)\n");
  const int frames = std::max(20, static_cast<int>(795 * scale));
  const std::string spool = dir.filePath("street.mp4").toStdString();
  if (!MakeSpool(spool, 768, 576, frames, test::SyntheticSpec::Codec::H264BFrames, 1.5)) return 1;
  const double spoolMb = QFileInfo(QString::fromStdString(spool)).size() / 1e6;
  std::printf("%-10s %7s | %9s %9s %9s\n", "view", "frames", "spool MB", "view MB", "x spool");
  for (const char* view : {"CheckM", "CheckE"}) {
    const QString output = dir.filePath(QString("%1.avi").arg(view));
    {
      Editor editor(spool, output, view);
      while (editor.Playing()) editor.Tick();
    }
    const double viewMb = QFileInfo(output).size() / 1e6;
    std::printf("%-10s %7d | %9.2f %9.2f %9.1f\n", view, frames, spoolMb, viewMb, spoolMb > 0 ? viewMb / spoolMb : 0);
  }
  return 0;
}
