// The recorder's copy route: the source's packets go into the file as they
// came. Files begin at key frames only (a segment runs on to the next one),
// and --motion-only keeps its pre-roll as packets from the last key frame
// before --before, deciding on pictures decoded for the detector alone.
#include <QDir>

#include <algorithm>
#include <limits>

#include "motion/detector_settings.h"
#include "headless/recording_loop.h"

namespace headless {

using video::VideoError;
using namespace video::engine::capture;
using video::media::Container;
using video::media::HoldsCopiedStream;

namespace {
constexpr int kFileReadAhead = 64;  // packets a file source reads ahead of the writer

QString CodecOf(const AVCodecParameters& parameters) {
  const AVCodecDescriptor* codec = avcodec_descriptor_get(parameters.codec_id);
  return codec ? QString(codec->name) : QString("unknown");
}
}  // namespace

Delivery DeliveryFor(const RecordOptions& options, SourceKind kind) {
  if (options.route == VideoRoute::Encode) return Delivery::Pictures;
  if (options.route == VideoRoute::CopyWhereOffered) {
    // A file is recorded as the recorder encodes; a stream given a size is scaled.
    const bool stream = options.source.contains("://");
    if (kind == SourceKind::File || (stream && options.format.width > 0)) return Delivery::Pictures;
  }
  // A live view needs pictures even where nothing watches for motion: the
  // cheapest the decoder gives.
  if (options.mode == RecordMode::Continuous)
    return options.serve.serve ? Delivery::PacketsAndReducedPictures : Delivery::Packets;
  const motion::DetectorSettings* watch = options.motionWatch.get();
  const bool inPixels = watch && (!watch->regions.empty() || watch->minObjectPixels > 0);
  return inPixels ? Delivery::PacketsAndPictures : Delivery::PacketsAndReducedPictures;
}

bool RecordingLoop::ChooseRoute() {
  const bool wanted = options_.route == VideoRoute::Copy;
  // A copy keeps the source's size; a size asked for that the source does
  // not give is a scaling, which takes encoding.
  const bool sizeKept = (options_.format.width <= 0 || options_.format.width == opened_.format.width) &&
                        (options_.format.height <= 0 || options_.format.height == opened_.format.height);
  if (wanted && opened_.videoParameters && !sizeKept) {
    status_.Message(parts_.wallClock(),
                    QString("%1 gives %2 x %3 pictures and a copy keeps them so: give --codec (such as mjpeg) "
                            "to scale them to %4 x %5")
                        .arg(parts_.source.device->Name())
                        .arg(opened_.format.width)
                        .arg(opened_.format.height)
                        .arg(options_.format.width)
                        .arg(options_.format.height));
    outcome_ = RecordOutcome::BadSettings;
    return false;
  }
  copying_ = opened_.videoParameters != nullptr && sizeKept && options_.route != VideoRoute::Encode;
  if (!copying_ && opened_.videoParameters) {
    // Packets were offered but the pictures are wanted (a camera that gave
    // another size than asked): opened again for pictures.
    parts_.source.device->Close();
    sourceOpen_ = false;
    picturesOnly_ = true;
    const bool opened = OpenSource();
    picturesOnly_ = false;
    if (!opened) return true;  // the loop tries again, as after any failed opening
  }
  sourceFirstUs_ = -1;
  packetRing_.Clear();
  nextCopied_ = 0;
  cutPending_ = false;
  pictureUs_.clear();
  if (!copying_) {
    if (wanted && !routeNoted_)
      status_.Message(parts_.wallClock(), QString("%1 gives pictures, not packets to copy: they are encoded with %2")
                                              .arg(parts_.source.device->Name(),
                                                   CodecName(options_.compression.codec)));
    routeNoted_ = true;
    container_ = options_.container.value_or(Container::Avi);
    return true;
  }
  const AVCodecParameters& video = *opened_.videoParameters;
  container_ = options_.container ? *options_.container
                                  : HoldsCopiedStream(Container::Avi, video) ? Container::Avi : Container::Matroska;
  if (!HoldsCopiedStream(container_, video)) {
    status_.Message(parts_.wallClock(),
                    QString("an %1 file cannot hold %2's %3 pictures as they came%4: give --container mkv or "
                            "mp4, or --codec mjpeg (or another) to encode them")
                        .arg(video::media::ExtensionOf(container_))
                        .arg(parts_.source.device->Name(), CodecOf(video))
                        .arg(container_ == Container::Avi ? " (AVI cannot keep reordered pictures)" : ""));
    outcome_ = RecordOutcome::BadSettings;
    return false;
  }
  if (opened_.audioParameters && !HoldsCopiedStream(container_, *opened_.audioParameters) && !routeNoted_)
    status_.Message(parts_.wallClock(), QString("its %1 sound is not recorded: an %2 file cannot hold it; "
                                                "--container mkv holds it")
                                            .arg(CodecOf(*opened_.audioParameters))
                                            .arg(video::media::ExtensionOf(container_)));
  routeNoted_ = true;
  return true;
}

QDateTime RecordingLoop::WallOf(std::int64_t us, const QDateTime& now) const {
  if (sourceStart_.isValid()) return sourceStart_.addMSecs((us - sourceFirstUs_) / 1000);
  return now.addMSecs((us - lastPacketUs_) / 1000);
}

bool RecordingLoop::HandleCopied(DeviceFrame& frame) {
  if (frame.kind == FrameKind::Audio) {
    if (!frame.packet || sourceFirstUs_ < 0) return true;  // sound starts with the pictures
    if (options_.mode == RecordMode::MotionOnly) {
      packetRing_.Add({std::move(frame.packet), FrameKind::Audio, frame.captureUs});
      return true;
    }
    if (clip_) return PushCopied(std::move(frame.packet), FrameKind::Audio);
    return true;
  }
  if (frame.packet) return HandleCopiedPacket(frame);
  // A picture decoded for the detector (and the live view) alone.
  if (parts_.observer && frame.frame) parts_.observer->Picture(*frame.frame);
  if (options_.mode != RecordMode::MotionOnly || !frame.frame || sourceFirstUs_ < 0 || !planner_) return true;
  // On the picture grid, as the encoding route places its pictures, so that
  // the planner's seconds are the same on both routes.
  const std::int64_t slot = timeline_->Place(frame.captureUs);
  if (slot < 0) return true;
  QString problem;
  const Motion motion = parts_.gate->Feed(*frame.frame, &problem);
  if (motion == Motion::CannotWatch) {
    status_.Message(parts_.wallClock(), problem);
    outcome_ = RecordOutcome::BadSettings;
    return false;
  }
  NotePeak(*frame.frame);
  pictureUs_.emplace_back(slot, frame.captureUs);
  const motion::FrameStamp stamp{slot, slot, static_cast<double>(timeline_->SlotUs(slot)) / 1e6};
  if (!FollowCopied(planner_->Step(stamp, motion == Motion::Moving ? motion::kSceneMoving : 0))) return false;
  // Keep what the next event's pre-roll needs (from its key frame), and no
  // more; what the open file has not taken yet stays whatever its size.
  const std::int64_t keepFrom = slot + 1 - planner_->HeldFrames();
  while (pictureUs_.size() > 1 && pictureUs_.front().first < keepFrom) pictureUs_.pop_front();
  const std::int64_t keepFromUs = clip_ ? std::min(PictureUs(keepFrom), packetRing_.UsOf(nextCopied_))
                                        : PictureUs(keepFrom);
  packetRing_.Trim(keepFromUs, 0, parts_.maxPreRollBytes);
  return true;
}

std::int64_t RecordingLoop::PictureUs(std::int64_t slot) const {
  for (const auto& [held, us] : pictureUs_)
    if (held >= slot) return us;
  return pictureUs_.empty() ? lastPacketUs_ : pictureUs_.back().second;
}

bool RecordingLoop::FollowCopied(const std::vector<motion::ClipAction>& actions) {
  for (const motion::ClipAction& action : actions) {
    switch (action.kind) {
      case motion::ClipAction::Kind::Open:
        eventOpening_ = true;
        break;
      case motion::ClipAction::Kind::Frame: {
        const std::int64_t us = PictureUs(action.frameIndex);
        if (eventOpening_) {
          eventOpening_ = false;
          // A copied file can only begin with a key frame: the one at or
          // before its first picture.
          const PacketRing::Seq key = packetRing_.KeyAtOrBefore(us);
          if (key < 0) break;
          nextCopied_ = key;
          const std::int64_t keyUs = packetRing_.UsOf(key);
          cutPending_ = false;
          if (!StartCopiedClip(WallOf(keyUs, parts_.wallClock()), keyUs)) return false;
        }
        if (!clip_) break;
        if (action.newSegment) {
          cutPending_ = true;
          cutAtUs_ = us;
        }
        if (!CopyHeldThrough(us)) return false;
        break;
      }
      case motion::ClipAction::Kind::Close:
        eventOpening_ = false;
        // An event that runs to the source's end takes what is left.
        if (clip_ && !action.record.endPts && !CopyHeldThrough(std::numeric_limits<std::int64_t>::max()))
          return false;
        cutPending_ = false;
        CloseClip(action.record.kept ? Keep::Yes : Keep::No);
        break;
    }
  }
  return true;
}

bool RecordingLoop::CopyHeldThrough(std::int64_t throughUs) {
  for (PacketRing::Held& held : packetRing_.CopiesThrough(throughUs, &nextCopied_)) {
    const bool key = held.kind == FrameKind::Video && (held.packet->flags & AV_PKT_FLAG_KEY) != 0;
    // A long event's file is cut where the next can begin: at a key frame.
    if (cutPending_ && key && held.us >= cutAtUs_) {
      cutPending_ = false;
      CloseClip(Keep::Yes);
      if (!StartCopiedClip(WallOf(held.us, parts_.wallClock()), held.us)) return false;
    }
    if (!PushCopied(std::move(held.packet), held.kind)) return false;
  }
  return true;
}

bool RecordingLoop::HandleCopiedPacket(DeviceFrame& frame) {
  const QDateTime now = parts_.wallClock();
  SourceIsBack(now);
  const std::int64_t us = frame.captureUs;
  if (sourceFirstUs_ < 0) sourceFirstUs_ = us;
  lastPacketUs_ = us;
  ++delivered_;
  const bool key = (frame.packet->flags & AV_PKT_FLAG_KEY) != 0;
  const auto segmentUs = static_cast<std::int64_t>(options_.segmentMinutes * 60e6);
  // Motion-only files are the planner's: packets wait in the ring for its
  // decision on their pictures.
  if (options_.mode == RecordMode::MotionOnly) {
    packetRing_.Add({std::move(frame.packet), FrameKind::Video, us});
    // A bound for pictures that lag behind their packets (the detector's
    // decoding decides the finer trim); the bytes' bound holds regardless.
    std::int64_t keepFromUs = us - static_cast<std::int64_t>(options_.beforeSeconds * 1e6) - 2'000'000;
    if (clip_) keepFromUs = std::min(keepFromUs, packetRing_.UsOf(nextCopied_));
    packetRing_.Trim(keepFromUs, 0, parts_.maxPreRollBytes);
    return true;
  }
  // A file ends where the next can begin: at a key frame.
  if (clip_ && key && us - clipFirstUs_ >= segmentUs) {
    CloseClip();
    if (!StartCopiedClip(WallOf(us, now), us)) return false;
  }
  if (clip_) return PushCopied(std::move(frame.packet), FrameKind::Video);
  if (!key) {
    ++dropped_;  // before the stream's first key frame nothing can show it
    return true;
  }
  if (!StartCopiedClip(WallOf(us, now), us)) return false;
  return PushCopied(std::move(frame.packet), FrameKind::Video);
}

bool RecordingLoop::StartCopiedClip(const QDateTime& start, std::int64_t firstUs) {
  clipFirstUs_ = firstUs;
  return StartClip(start, 0);
}

bool RecordingLoop::PushCopied(video::media::AvPacketPtr packet, FrameKind kind) {
  const std::int64_t dtsUs = packet->dts;
  packet->pts -= clipFirstUs_;
  packet->dts -= clipFirstUs_;
  // Sound from before the file's first picture is not kept.
  if (kind == FrameKind::Audio && packet->dts < 0) return true;
  ClipWriter& writer = *clip_->writer;
  writer.PushPacket(std::move(packet), kind);
  if (parts_.source.kind == SourceKind::File) writer.WaitForRoom(kFileReadAhead);
  if (kind == FrameKind::Video) clip_->lastWall = WallOf(dtsUs, parts_.wallClock());
  if (writer.Error() == VideoError::None) return true;
  CloseClip();
  CollectFinished(true);
  if (!outcome_) outcome_ = RecordOutcome::WriteFailed;
  return false;
}

}  // namespace headless
