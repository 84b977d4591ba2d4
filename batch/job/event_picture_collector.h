#pragma once
// Collects the pictures of each kept event (batch/reports/event_pictures.h).
//
// The file job calls Frame() for every frame before the splice rules see it,
// then tells which splice is running; the collector holds at most three
// decoded frames of the running splice (not copies) and makes the pictures
// only when the splice is closed.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "media/av_owned.h"
#include "batch/job/moving_areas.h"
#include "batch/reports/event_pictures.h"
#include "media/frame_convert.h"

namespace batch {

enum class PictureMaking { None, Thumbnails };

class EventPictureCollector {
 public:
  static constexpr int kThumbnailWidth = 160;
  static constexpr int kLargeWidth = 640;
  // Where the last frame moved; asked only when it is a new peak.
  using AreasOfFrame = std::function<std::vector<MovingArea>()>;

  explicit EventPictureCollector(PictureMaking making) : making_(making) {}

  // Frame `index` with its measure, before the splice rules take it.
  void Frame(std::int64_t index, const video::media::AvSharedFrame& frame, float measure, const AreasOfFrame& areas = {});
  // A splice that starts at startFrame was opened as clipId.
  void Opened(int clipId, std::int64_t startFrame);
  // After the rules took the frame: whether a splice is still running (the
  // one opened last).
  void SpliceRunning(bool running);
  // The splice of clipId is finished: its pictures (the collector forgets it).
  EventPictures Closed(int clipId);

 private:
  struct Held {
    std::int64_t startFrame = 0;
    EventPictures pictures;
    video::media::AvSharedFrame first, peak, last;
    bool seen = false;
  };
  // Up to width pixels wide, with `areas` (source pixels) boxed.
  std::string Picture(const video::media::AvSharedFrame& frame, int width, const std::vector<MovingArea>& areas = {});

  PictureMaking making_;
  std::map<int, Held> held_;
  int running_ = 0;  // clipId of the running splice, 0 for none
  video::media::FrameConverter converter_;
};

}  // namespace batch
