#include "batch/event_pictures.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "media/picture_file.h"

namespace batch {

// Runs before the rules judge the frame, so the frame that ends a splice still counts.
void EventPictureCollector::Frame(std::int64_t index, const SharedFrame& frame, float measure) {
  auto it = held_.find(running_);
  if (it == held_.end() || index < it->second.startFrame) return;
  Held& held = it->second;
  const bool keep = making_ == PictureMaking::Thumbnails;
  // Strictly greater, so the earliest of equal peaks wins: 0.2, 0.5, 0.5 peaks at the second
  // frame.
  if (!held.seen || measure > held.pictures.peakMeasure) {
    held.pictures.peakMeasure = measure;
    held.pictures.peakFrame = index;
    if (keep) held.peak = frame;
  }
  if (!held.seen && keep) held.first = frame;
  if (keep) held.last = frame;
  held.seen = true;
}

void EventPictureCollector::Opened(int clipId, std::int64_t startFrame) {
  Held held;
  held.startFrame = startFrame;
  // Stands as the peak if no frame follows.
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
    held.pictures.firstJpeg = Thumbnail(held.first);
    // A frame in two roles is converted and encoded once.
    held.pictures.peakJpeg = held.peak == held.first ? held.pictures.firstJpeg : Thumbnail(held.peak);
    held.pictures.lastJpeg = held.last == held.peak ? held.pictures.peakJpeg : Thumbnail(held.last);
  }
  return held.pictures;
}

std::string EventPictureCollector::Thumbnail(const SharedFrame& frame) {
  if (!frame) return {};
  cv::Mat bgr;
  if (!converter_.ToBgr(*frame, bgr) || bgr.empty()) return {};
  const int width = std::min(kThumbnailWidth, bgr.cols);
  const int height = std::max(1, static_cast<int>(static_cast<long long>(bgr.rows) * width / bgr.cols));
  cv::Mat small;
  cv::resize(bgr, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return video::media::EncodeJpeg(small, 80);
}

}  // namespace batch
