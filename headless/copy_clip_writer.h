#pragma once
// A clip writer that keeps what the source sent: its video packets (and
// its sound's, where the plan copies them) go into the file unchanged,
// through the media core's writer on a thread of its own. Pictures pushed
// are ignored: nothing is encoded.
//
// Packets come with pts and dts in microseconds after the file's start; a
// file's first video packet must be a key frame (the recorder cuts there).
// AVI, which keeps no times of its own but a frame rate, gets each picture
// in the slot of the plan's rate nearest its time (never two in one slot).
// About twice a second, and after each packet until the first picture is
// on the disk, the file is refreshed so that a killed recorder leaves a file
// that plays up to about then (see media/container.h).

#include <atomic>
#include <memory>

#include "headless/clip_writer.h"
#include "media/encode_mux_writer.h"

namespace headless {

class CopyClipWriter : public ClipWriter {
 public:
  // Null with *error and *detail set (FormatRefused: the container cannot
  // hold the source's codec).
  static std::unique_ptr<ClipWriter> Create(const video::engine::capture::RecordingPlan& plan,
                                            video::VideoError* error, QString* detail);
  ~CopyClipWriter() override;

  void Push(video::media::AvFramePtr, std::int64_t) override {}
  void PushPacket(video::media::AvPacketPtr packet, video::engine::capture::FrameKind kind) override;
  void WaitForRoom(int maxQueued) override;
  video::VideoError Error() const override { return error_.load(); }
  video::VideoError Finish() override;
  std::int64_t FramesWritten() const override { return written_.load(); }
  std::int64_t FramesPushed() const override { return pushed_; }
  std::int64_t FramesDropped() const override { return dropped_.load(); }

 private:
  explicit CopyClipWriter(const video::engine::capture::RecordingPlan& plan) : plan_(plan) {}
  void Handle(video::media::EncodeMuxWriter::Item& item, video::media::EncodeMuxWriter& writer);

  video::engine::capture::RecordingPlan plan_;
  std::unique_ptr<video::media::EncodeMuxWriter> writer_;
  bool withAudio_ = false;
  // Writer thread only.
  std::int64_t lastSlot_ = -1;
  std::int64_t lastDtsUs_ = AV_NOPTS_VALUE;
  std::int64_t lastRefreshUs_ = 0;
  std::int64_t headerBytes_ = -1;
  bool firstPictureOnDisk_ = false;

  std::int64_t pushed_ = 0;  // the recorder's thread
  std::atomic<std::int64_t> written_{0};
  std::atomic<std::int64_t> dropped_{0};
  std::atomic<video::VideoError> error_{video::VideoError::None};
};

}  // namespace headless
