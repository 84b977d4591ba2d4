// Prints, for spools of three sizes in MJPEG AVI and H.264 MP4:
//  - the engine's decoding alone (SpoolReader, one decoder thread), and the
//    same file through `ffmpeg -threads 1 -i FILE -f null -`;
//  - one editor frame's work: Capture into the colour image, the grey
//    Capture, the four image-tool stages with the motion stamps, and the
//    pictures of the five views;
//  - the frames per second that makes, and the peak memory of the process.
// Goals: an editor frame at 1920 x 1080 costs at most 2x the decoding alone
// (one core); the engine decodes within 1.1x of ffmpeg.
// A second table reads the 640 x 480 H.264 spool remuxed or re-encoded as the
// files people have (pts written as dts, raw stream, packed MPEG-4 in AVI,
// MPEG-2 program stream, MPEG-TS) forward through the spool reader: its time
// against ffmpeg's (goal: within 1.2x) and the seeks it made (goal: none).
//
//   bench [scale]   scale multiplies the number of frames (default 1)

extern "C" {
#include <libavutil/log.h>
}

#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>

#include "tests/support/synthetic_video.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/spool_reader.h"
#include "video/engine/video_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long PeakMemoryKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A scene with texture (so the codecs have real work) and moving shapes.
test::FramePainter ScenePainter(int width, int height) {
  auto texture = std::make_shared<cv::Mat>(height, width, CV_8UC3);
  cv::randu(*texture, cv::Scalar::all(0), cv::Scalar::all(60));
  cv::GaussianBlur(*texture, *texture, cv::Size(5, 5), 0);
  return [texture, width, height](int index, cv::Mat& bgr) {
    for (int y = 0; y < height; ++y) bgr.row(y).setTo(cv::Scalar(40 + 80.0 * y / height, 90, 140 - 60.0 * y / height));
    bgr += *texture;
    const int size = height / 4;
    const int x = (index * width / 50) % (width - size);
    cv::rectangle(bgr, cv::Rect(x, height / 3, size, size), cv::Scalar(230, 230, 230), cv::FILLED);
    cv::circle(bgr, cv::Point(width - 1 - x, height * 3 / 4), size / 2, cv::Scalar(20, 40, 200), cv::FILLED);
  };
}

// ffmpeg's own time for decoding the file on one thread, from -benchmark.
double FfmpegMs(const std::string& path) {
  const std::string command = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -i '" + path + "' -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[512];
  double realSeconds = -1;
  while (fgets(line, sizeof line, pipe) != nullptr) {
    const char* at = std::strstr(line, "rtime=");
    if (at != nullptr) realSeconds = std::atof(at + 6);
  }
  pclose(pipe);
  return realSeconds < 0 ? -1 : realSeconds * 1000.0;
}

double DecodeAloneMs(const std::string& path, int frames) {
  double best = 1e300;
  for (int run = 0; run < 2; ++run) {
    video::engine::SpoolReader::Options options;
    options.decodeThreads = 1;
    auto opened = video::engine::SpoolReader::Open(path, options);
    if (!opened.reader) return -1;
    const auto start = Clock::now();
    for (int k = 1; k < frames; ++k) {  // frame 0 was decoded by Open
      video::VideoError error;
      if (!opened.reader->ReadFrame(k, &error)) return -1;
    }
    best = std::min(best, MsSince(start) / (frames - 1));
  }
  return best;
}

struct ForwardRead {
  double msPerFrame = -1;
  std::int64_t seeks = -1;
  int frames = 0;
};

// The whole file forward through the spool reader on one thread, best of two.
ForwardRead ReadForward(const std::string& path) {
  ForwardRead best;
  for (int run = 0; run < 2; ++run) {
    video::engine::SpoolReader::Options options;
    options.decodeThreads = 1;
    const auto start = Clock::now();
    auto opened = video::engine::SpoolReader::Open(path, options);
    if (!opened.reader) return best;
    const std::int64_t seeksAtOpen = opened.reader->Seeks();
    const int frames = opened.reader->FrameCount();
    for (int k = 1; k < frames; ++k) {
      video::VideoError error;
      if (!opened.reader->ReadFrame(k, &error)) return best;
    }
    const double ms = MsSince(start) / frames;  // opening (the index) included
    if (best.msPerFrame < 0 || ms < best.msPerFrame) best = {ms, opened.reader->Seeks() - seeksAtOpen, frames};
  }
  return best;
}

struct EditorFrame {
  double totalMs = 0;
  double spliceWriteMs = 0;  // measured apart, not in totalMs
  double captureMs = 0;
  double toolsMs = 0;
  double picturesMs = 0;
};

EditorFrame EditorFrameMs(const std::string& path, int frames) {
  video::engine::VideoEngine engine;
  engine.SetDecodeThreads(1);
  engine.SetStartupFile(QString::fromStdString(path));
  engine.SetMode(1);
  EditorFrame result;
  if (!engine.Init()) return result;
  video::engine::OpenCvImageTools tools(engine.Images());
  const video::ImageHandle image = engine.CreateImage();
  const video::ImageHandle grey = engine.CreateGreyImage();
  const video::ImageHandle views[4] = {engine.CreateGreyImage(), engine.CreateGreyImage(),
                                       engine.CreateGreyImage(), engine.CreateGreyImage()};
  const video::ImageHandle sobel = engine.CreateGreyImage();
  engine.SetFlag3(true);
  const auto start = Clock::now();
  for (int k = 0; k < frames; ++k) {
    auto t0 = Clock::now();
    engine.Capture(image);
    engine.Capture(grey);
    result.captureMs += MsSince(t0);

    t0 = Clock::now();
    if (tools.MotionImage(grey, views[0])) {
      const std::int32_t sum = tools.SumRect(views[0], 0, 0, engine.ImageWidth(views[0]), engine.ImageHeight(views[0]));
      const int delta = static_cast<int>(std::floor(std::sqrt(double(sum)) / 10 + 0.5));
      tools.SetTextStyle(views[0], "Arial", 10, 255, 127, 127);
      tools.DrawText(views[0], QString("Delta:%1").arg(delta), 5, 10);
      tools.DrawText(views[0], QString("Frame: %1").arg(engine.CurrentFrame()), 5, 20);
    }
    if (tools.SobelFilter(grey, sobel)) tools.BandFilter(sobel, 0, 255, views[1]);
    if (tools.TopologyImage(grey, sobel, views[3])) tools.BandFilter(views[3], 0, 255, views[2]);
    tools.ApplyThreshold(grey, 128, views[3]);
    result.toolsMs += MsSince(t0);

    t0 = Clock::now();
    engine.Display(image);
    for (video::ImageHandle view : views) (void)engine.GetPicture(view);
    result.picturesMs += MsSince(t0);
  }
  result.totalMs = MsSince(start) / frames;

  // A splice at the frame's size: the tick's AviWriteFrame, Member90,
  // AviWriteFrame of the colour image (the second write stores the same
  // frame again).
  const QString splice = QString::fromStdString(path) + ".splice.avi";
  engine.RewindSource();
  engine.AviFrameRate(25);
  if (engine.AviOpenWrite(splice, image, false)) {
    const int writes = std::min(frames, 40);
    double writeMs = 0;
    for (int k = 0; k < writes; ++k) {
      engine.Capture(image);
      const auto t0 = Clock::now();
      engine.AviWriteFrame(image);
      engine.Member90(image);
      engine.AviWriteFrame(image);
      writeMs += MsSince(t0);
    }
    engine.AviCloseWrite();
    result.spliceWriteMs = writeMs / writes;
  }
  result.captureMs /= frames;
  result.toolsMs /= frames;
  result.picturesMs /= frames;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics would bury the table
  const double scale = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 1.0;
  QTemporaryDir dir;
  struct Size {
    int width, height, frames;
  };
  const Size sizes[] = {{320, 240, 400}, {640, 480, 200}, {1920, 1080, 80}};
  struct Kind {
    const char* name;
    test::SyntheticSpec::Codec codec;
    const char* extension;
  };
  const Kind kinds[] = {{"MJPEG AVI", test::SyntheticSpec::Codec::Mjpeg, "avi"},
                        {"H.264 MP4", test::SyntheticSpec::Codec::H264BFrames, "mp4"}};

  std::printf("%-10s %-10s %7s | %9s %9s %6s | %9s %9s %9s %9s %7s %6s | %9s\n", "spool", "size", "frames",
              "decode", "ffmpeg", "ratio", "editor", "captures", "tools", "pictures", "fps", "ratio", "splice");
  std::printf("%-10s %-10s %7s | %9s %9s %6s | %9s %9s %9s %9s %7s %6s | %9s\n", "", "", "", "ms/frame",
              "ms/frame", "", "ms/frame", "ms", "ms", "ms", "", "", "ms/frame");
  for (const Size& size : sizes) {
    for (const Kind& kind : kinds) {
      test::SyntheticSpec spec;
      spec.path = dir.filePath(QString("bench_%1x%2.%3").arg(size.width).arg(size.height).arg(kind.extension))
                      .toStdString();
      spec.width = size.width;
      spec.height = size.height;
      spec.frameCount = std::max(10, static_cast<int>(size.frames * scale));
      spec.codec = kind.codec;
      std::string error;
      if (!test::WriteSyntheticVideo(spec, ScenePainter(size.width, size.height), &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", spec.path.c_str(), error.c_str());
        return 1;
      }
      const double decodeMs = DecodeAloneMs(spec.path, spec.frameCount);
      // Best of two runs each: the machine may be busy with other work.
      const double ffmpegMs = std::min(FfmpegMs(spec.path), FfmpegMs(spec.path)) / spec.frameCount;
      EditorFrame editor = EditorFrameMs(spec.path, spec.frameCount);
      const EditorFrame again = EditorFrameMs(spec.path, spec.frameCount);
      if (again.totalMs < editor.totalMs) editor = again;
      std::printf("%-10s %4dx%-5d %7d | %9.2f %9.2f %6.2f | %9.2f %9.2f %9.2f %9.2f %7.1f %6.2f | %9.2f\n",
                  kind.name,
                  size.width, size.height, spec.frameCount, decodeMs, ffmpegMs,
                  ffmpegMs > 0 ? decodeMs / ffmpegMs : 0.0, editor.totalMs, editor.captureMs, editor.toolsMs,
                  editor.picturesMs, editor.totalMs > 0 ? 1000.0 / editor.totalMs : 0.0,
                  decodeMs > 0 ? editor.totalMs / decodeMs : 0.0, editor.spliceWriteMs);
      std::fflush(stdout);
    }
  }
  // Files as people have them, made from the 640 x 480 H.264 spool.
  const std::string source = dir.filePath("bench_640x480.mp4").toStdString();
  struct Variant {
    const char* name;
    const char* file;
    const char* arguments;  // between the input and the output
  };
  const Variant variants[] = {
      {"H.264 MP4 pts=dts", "v_setts.mp4", "-c copy -bsf:v setts=pts=DTS"},
      {"raw .h264", "v_raw.h264", "-c copy -bsf:v h264_mp4toannexb"},
      {"MPEG-TS", "v_ts.ts", "-c copy"},
      {"MPEG-4 AVI packed", "v_xvid.avi", "-c:v libxvid -bf 2 -q:v 4"},
      {"MPEG-2 PS open GOP", "v_mpeg2.mpg", "-c:v mpeg2video -bf 2 -q:v 4 -flags -cgop"},
  };
  std::printf("\n%-20s %7s | %9s %9s %6s | %6s\n", "forward read", "frames", "reader", "ffmpeg", "ratio", "seeks");
  std::printf("%-20s %7s | %9s %9s %6s | %6s\n", "(640x480)", "", "ms/frame", "ms/frame", "", "");
  for (const Variant& variant : variants) {
    const std::string path = dir.filePath(variant.file).toStdString();
    const std::string command = "ffmpeg -v error -y -nostdin -i '" + source + "' " + variant.arguments + " '" + path + "'";
    if (std::system(command.c_str()) != 0) {
      std::printf("%-20s cannot be made\n", variant.name);
      continue;
    }
    const ForwardRead read = ReadForward(path);
    const double ffmpegMs = std::min(FfmpegMs(path), FfmpegMs(path)) / std::max(1, read.frames);
    std::printf("%-20s %7d | %9.2f %9.2f %6.2f | %6lld\n", variant.name, read.frames, read.msPerFrame, ffmpegMs,
                ffmpegMs > 0 ? read.msPerFrame / ffmpegMs : 0.0, static_cast<long long>(read.seeks));
    std::fflush(stdout);
  }

  std::printf("\ndecode: engine alone, one thread; ffmpeg: -threads 1 -f null, its own rtime (start-up excluded)\n");
  std::printf("editor: Capture colour + grey, four tool stages with stamps, Display + four pictures; "
              "ratio = editor / decode (goal at 1920x1080: <= 2)\n");
  std::printf("forward read: open (index) and every frame through the spool reader, one thread, seeks after\n"
              "        opening; ffmpeg as above (goal: ratio <= 1.2, no seek)\n");
  std::printf("splice: AviWriteFrame, Member90, AviWriteFrame of the colour frame, time on the calling thread with\n"
              "        frames back to back (the writer's own thread encodes MJPEG q 2; a full queue makes it wait)\n");
  std::printf("peak memory: %ld MB\n", PeakMemoryKb() / 1024);
  return 0;
}
