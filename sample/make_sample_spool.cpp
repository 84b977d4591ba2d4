// Writes the bundled sample spool with the engine's own AVI writer: a still
// scene, 320 x 240, 250 frames at 25 fps, with three bursts of motion in
// which a large bright square sweeps across the picture.
//
// The motion delta the editor computes is round(sqrt(sum of |grey - previous
// grey|) / 10). A 140 x 140 square of grey 235 moving 45 px per frame over a
// background of about 40 changes 2 x 45 x 140 = 12600 pixels by about 195:
// sum ~ 2.5e6, delta ~ 157, above the default trigger level of 128 (which
// needs a sum of 1,625,625). The program measures the delta of every frame
// it writes and fails when a burst frame stays below kRequiredDelta, so a
// change of the scene cannot silently break the sample.
//
//   make_sample_spool OUTPUT.avi

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include "video/engine/avi_writer.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 250;
constexpr int kRateFps = 25;
constexpr int kSquare = 140;
constexpr int kStepPx = 45;
// Burst frames must clear the default trigger level (128) by a margin, since
// MJPEG softens the square's edges: measured on the decoded file, the delta
// comes out about 7 % lower than on the frames as drawn.
constexpr int kRequiredDelta = 150;

struct Burst {
  int firstFrame;
  int frames;
  int top;  // y of the square
};
constexpr Burst kBursts[] = {{40, 40, 20}, {120, 30, 100}, {190, 40, 60}};

const Burst* BurstAt(int frame) {
  for (const Burst& b : kBursts)
    if (frame >= b.firstFrame && frame < b.firstFrame + b.frames) return &b;
  return nullptr;
}

// x of the square `step` frames into a burst: bounces between 0 and the
// right edge, always kStepPx per frame.
int SquareX(int step) {
  const int span = (kWidth - kSquare) / kStepPx;  // positions 0 .. span
  const int phase = step % (2 * span);
  return (phase <= span ? phase : 2 * span - phase) * kStepPx;
}

cv::Mat Scene() {
  cv::Mat scene(kHeight, kWidth, CV_8UC3);
  for (int y = 0; y < kHeight; ++y) {
    const double t = double(y) / kHeight;
    scene.row(y).setTo(cv::Scalar(70 - 40 * t, 45 - 10 * t, 25 + 10 * t));  // dusk sky to dark ground
  }
  cv::rectangle(scene, cv::Rect(30, 150, 70, 60), cv::Scalar(40, 50, 60), cv::FILLED);  // a shed
  cv::rectangle(scene, cv::Rect(230, 130, 50, 80), cv::Scalar(50, 60, 45), cv::FILLED);  // a post box
  cv::line(scene, cv::Point(0, 212), cv::Point(kWidth, 212), cv::Scalar(60, 70, 70), 2);
  return scene;
}

long MotionSum(const cv::Mat& grey, const cv::Mat& previous) {
  cv::Mat difference;
  cv::absdiff(grey, previous, difference);
  return static_cast<long>(cv::sum(difference)[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.avi\n", argv[0]);
    return 2;
  }
  auto opened = video::engine::AviWriter::Open(argv[1], kWidth, kHeight, kRateFps);
  if (!opened.writer) {
    std::fprintf(stderr, "make_sample_spool: %s\n", opened.detail.c_str());
    return 1;
  }
  const cv::Mat scene = Scene();
  cv::Mat previousGrey;
  int weakBurstFrames = 0;
  int lowestBurstDelta = 1 << 30;
  for (int frame = 0; frame < kFrames; ++frame) {
    cv::Mat picture = scene.clone();
    const Burst* burst = BurstAt(frame);
    if (burst != nullptr) {
      const int x = SquareX(frame - burst->firstFrame);
      cv::rectangle(picture, cv::Rect(x, burst->top, kSquare, kSquare), cv::Scalar(235, 235, 235), cv::FILLED);
    }
    if (!opened.writer->Write(picture)) {
      std::fprintf(stderr, "make_sample_spool: cannot write frame %d of %s\n", frame, argv[1]);
      return 1;
    }
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    if (!previousGrey.empty() && burst != nullptr) {
      const int delta = static_cast<int>(std::floor(std::sqrt(double(MotionSum(grey, previousGrey))) / 10 + 0.5));
      lowestBurstDelta = std::min(lowestBurstDelta, delta);
      if (delta < kRequiredDelta) ++weakBurstFrames;
    }
    previousGrey = grey;
  }
  if (!opened.writer->Finish()) {
    std::fprintf(stderr, "make_sample_spool: cannot finish %s\n", argv[1]);
    return 1;
  }
  if (weakBurstFrames > 0) {
    std::fprintf(stderr, "make_sample_spool: %d burst frames below a motion delta of %d (lowest %d)\n",
                 weakBurstFrames, kRequiredDelta, lowestBurstDelta);
    return 1;
  }
  std::printf("sample spool: %s, %d frames, lowest motion delta in a burst %d\n", argv[1], kFrames,
              lowestBurstDelta);
  return 0;
}
