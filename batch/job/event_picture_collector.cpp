#include "batch/job/event_picture_collector.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "media/picture_file.h"

namespace batch {

void EventPictureCollector::Frame(std::int64_t index, const video::media::AvSharedFrame& frame, float measure,
                                  const AreasOfFrame& areas) {
  auto it = held_.find(running_);
  if (it == held_.end() || index < it->second.startFrame) return;
  Held& held = it->second;
  const bool keep = making_ == PictureMaking::Thumbnails;
  if (!held.seen || measure > held.pictures.peakMeasure) {
    held.pictures.peakMeasure = measure;
    held.pictures.peakFrame = index;
    held.pictures.areas = areas ? areas() : std::vector<MovingArea>{};
    if (keep) held.peak = frame;
  }
  if (!held.seen && keep) held.first = frame;
  if (keep) held.last = frame;
  held.seen = true;
}

void EventPictureCollector::Opened(int clipId, std::int64_t startFrame) {
  Held held;
  held.startFrame = startFrame;
  held.pictures.peakFrame = startFrame;
  held_[clipId] = std::move(held);
  running_ = clipId;
}

void EventPictureCollector::SpliceRunning(bool running) {
  if (!running) running_ = 0;
}

EventPictures EventPictureCollector::Closed(int clipId) {
  auto it = held_.find(clipId);
  if (it == held_.end()) return {};
  Held held = std::move(it->second);
  held_.erase(it);
  if (running_ == clipId) running_ = 0;
  if (making_ == PictureMaking::Thumbnails) {
    const std::vector<MovingArea>& areas = held.pictures.areas;
    held.pictures.firstJpeg = Picture(held.first, kThumbnailWidth);
    held.pictures.peakJpeg = held.peak == held.first && areas.empty() ? held.pictures.firstJpeg
                                                                      : Picture(held.peak, kThumbnailWidth, areas);
    held.pictures.lastJpeg = held.last == held.peak && areas.empty() ? held.pictures.peakJpeg
                                                                     : Picture(held.last, kThumbnailWidth);
    held.pictures.peakLargeJpeg = Picture(held.peak, kLargeWidth, areas);
  }
  return held.pictures;
}

std::string EventPictureCollector::Picture(const video::media::AvSharedFrame& frame, int maxWidth,
                                           const std::vector<MovingArea>& areas) {
  if (!frame) return {};
  cv::Mat bgr;
  if (!converter_.ToBgr(*frame, bgr) || bgr.empty()) return {};
  const int width = std::min(maxWidth, bgr.cols);
  const int height = std::max(1, static_cast<int>(static_cast<long long>(bgr.rows) * width / bgr.cols));
  cv::Mat small;
  cv::resize(bgr, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  // Boxed after the reduction, so the line stays visible in a small picture.
  const double scale = static_cast<double>(width) / bgr.cols;
  const int thickness = width >= 400 ? 2 : 1;
  for (const MovingArea& a : areas) {
    const cv::Point topLeft(static_cast<int>(a.x * scale), static_cast<int>(a.y * scale));
    const cv::Point bottomRight(static_cast<int>((a.x + a.width) * scale), static_cast<int>((a.y + a.height) * scale));
    cv::rectangle(small, topLeft, bottomRight, cv::Scalar(0, 0, 0), thickness + 2);
    cv::rectangle(small, topLeft, bottomRight, cv::Scalar(0, 220, 255), thickness);
  }
  return video::media::EncodeJpeg(small, 80);
}

}  // namespace batch
