#include "batch/job/moving_areas.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace batch {

namespace {

// Boxes closer than this (at the mask's size) are one thing moving.
constexpr int kJoinPixels = 2;

bool Near(const cv::Rect& a, const cv::Rect& b) {
  const cv::Rect grown(a.x - kJoinPixels, a.y - kJoinPixels, a.width + 2 * kJoinPixels, a.height + 2 * kJoinPixels);
  return (grown & b).area() > 0;
}

}  // namespace

std::vector<MovingArea> MovingAreasOf(const cv::Mat& changed, int minPixels, int scale, int maxAreas) {
  if (changed.empty() || changed.type() != CV_8UC1 || scale < 1) return {};
  cv::Mat joined;
  cv::morphologyEx(changed, joined, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> boxes;
  for (int label = 1; label < count; ++label) {
    if (stats.at<int>(label, cv::CC_STAT_AREA) < std::max(minPixels, 1)) continue;
    boxes.emplace_back(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                       stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
  }
  // Merge until no two boxes are near: a merge can bring a box near a third.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        if (Near(boxes[i], boxes[j])) {
          boxes[i] |= boxes[j];
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          break;
        }
  }
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
  if (static_cast<int>(boxes.size()) > maxAreas) boxes.resize(static_cast<std::size_t>(std::max(maxAreas, 0)));
  std::vector<MovingArea> areas;
  for (const cv::Rect& b : boxes) areas.push_back({b.x * scale, b.y * scale, b.width * scale, b.height * scale});
  return areas;
}

}  // namespace batch
