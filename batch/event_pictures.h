#pragma once
// What the report shows of each kept event beyond its numbers: where its
// measure peaked, and small pictures of its first, peak and last frame.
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

#include "batch/av_handles.h"
#include "batch/moving_areas.h"
#include "media/frame_convert.h"

namespace batch {

struct EventPictures {
  std::int64_t peakFrame = 0;
  float peakMeasure = 0.0f;
  // Where the picture moved at the peak, in source pixels (the scene
  // detector's areas; none from the editor's detector).
  std::vector<MovingArea> areas;
  // JPEG files' bytes, empty when not made or not convertible. The peak
  // pictures have the moving areas boxed.
  std::string firstJpeg;
  std::string peakJpeg;
  std::string lastJpeg;
  std::string peakLargeJpeg;  // the peak at up to kLargeWidth pixels wide
};

enum class PictureMaking { None, Thumbnails };

class EventPictureCollector {
 public:
  static constexpr int kThumbnailWidth = 160;
  static constexpr int kLargeWidth = 640;
  // Where the last frame moved; asked only when it is a new peak.
  using AreasOfFrame = std::function<std::vector<MovingArea>()>;

  explicit EventPictureCollector(PictureMaking making) : making_(making) {}

  // Frame `index` with its measure, before the splice rules take it.
  void Frame(std::int64_t index, const SharedFrame& frame, float measure, const AreasOfFrame& areas = {});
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
    SharedFrame first, peak, last;
    bool seen = false;
  };
  // Up to width pixels wide, with `areas` (source pixels) boxed.
  std::string Picture(const SharedFrame& frame, int width, const std::vector<MovingArea>& areas = {});

  PictureMaking making_;
  std::map<int, Held> held_;
  int running_ = 0;  // clipId of the running splice, 0 for none
  video::media::FrameConverter converter_;
};

}  // namespace batch
