// scene-detector-bench: the scene detector's own processor time per picture,
// apart from decoding and the scan's threads.
//
// Paints camera-like pictures at the detector's working size for a 640 x 480
// and a 1920 x 1080 source (a textured still scene, sensor noise that
// changes every picture, an object crossing for 2 s of every 20), feeds them
// to the detector with the batch splicer's default settings at 25 fps, and
// prints the best of several rounds in microseconds per picture, with the
// pictures found moving (which must not change when only the speed does),
// and beside it the reduction of one source picture to the working size.
// Run it pinned to one core (taskset -c N) beside a baseline build.
//
//   scene-detector-bench [--seconds N] [--rounds N]

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "motion/detector_settings.h"
#include "motion/picture_reduction.h"
#include "motion/scene_detector.h"
#include "motion/scene_watcher.h"

namespace {

std::vector<cv::Mat> Pictures(cv::Size size, int count) {
  cv::RNG rng(7);
  cv::Mat scene(size, CV_8UC1, cv::Scalar(110));
  for (int i = 0; i < 60; ++i)
    cv::rectangle(scene,
                  cv::Rect(rng.uniform(0, size.width), rng.uniform(0, size.height), rng.uniform(2, size.width / 5),
                           rng.uniform(2, size.height / 4)),
                  cv::Scalar(rng.uniform(40, 200)), cv::FILLED);
  std::vector<cv::Mat> pictures;
  pictures.reserve(static_cast<std::size_t>(count));
  cv::Mat noise(size, CV_16SC1);
  for (int i = 0; i < count; ++i) {
    cv::Mat picture = scene.clone();
    const int inCycle = i % 500;  // 20 s at 25 fps: 2 s of an object crossing
    if (inCycle < 50) {
      const int x = inCycle * size.width / 50;
      cv::rectangle(picture, cv::Rect(x, size.height / 2, std::max(2, size.width / 12), std::max(2, size.height / 4)),
                    cv::Scalar(235), cv::FILLED);
    }
    rng.fill(noise, cv::RNG::NORMAL, 0, 1.5);  // what is left of sensor noise once averaged down
    cv::add(picture, noise, picture, cv::noArray(), CV_8UC1);
    pictures.push_back(picture);
  }
  return pictures;
}

std::string Value(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = std::max(2, std::atoi(Value(argc, argv, "--seconds", "60").c_str()));
  const int rounds = std::max(1, std::atoi(Value(argc, argv, "--rounds", "5").c_str()));
  std::printf("| source | working size | us per picture (best of %d) | moving pictures | reduction us per picture |\n"
              "|---|---|---|---|---|\n",
              rounds);
  for (const cv::Size source : {cv::Size(640, 480), cv::Size(1920, 1080)}) {
    motion::DetectorSettings detector;
    motion::SceneSetup setup;
    std::string error;
    if (!motion::MakeSceneSetup(detector, source, 25.0, &setup, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const cv::Size working(source.width / setup.factor, source.height / setup.factor);
    const std::vector<cv::Mat> pictures = Pictures(working, seconds * 25);
    double best = 1e30;
    int moving = 0;
    for (int round = 0; round < rounds; ++round) {
      motion::SceneDetector scene(setup.scene, working, setup.watched);
      moving = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const cv::Mat& picture : pictures) moving += scene.Feed(picture).moving;
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count() / static_cast<double>(pictures.size()));
    }
    // The reduction in front of it, on a source picture of noise (its cost
    // does not depend on what the picture shows).
    cv::Mat whole(source, CV_8UC1);
    cv::randu(whole, 0, 256);
    cv::Mat reduced;
    double reduction = 1e30;
    for (int round = 0; round < rounds; ++round) {
      constexpr int kReductions = 200;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kReductions; ++i) motion::AverageBlocks(whole, setup.factor, reduced);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      reduction = std::min(reduction, took.count() / kReductions);
    }
    std::printf("| %d x %d | %d x %d | %.1f | %d | %.1f |\n", source.width, source.height, working.width,
                working.height, best, moving, reduction);
  }
  return 0;
}
