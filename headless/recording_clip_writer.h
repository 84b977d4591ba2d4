#pragma once
// A clip writer on the engine's recording writer (its own worker thread).

#include <atomic>

#include "headless/clip_writer.h"

namespace headless {

class RecordingClipWriter : public ClipWriter {
 public:
  explicit RecordingClipWriter(std::unique_ptr<video::engine::capture::RecordingWriter> writer);

  void Push(video::media::AvFramePtr frame, std::int64_t offsetUs) override;
  void PushAudio(video::media::AvFramePtr frame, std::int64_t offsetUs) override;
  void WaitForRoom(int maxQueued) override;
  video::VideoError Error() const override { return writer_->Error(); }
  video::VideoError Finish() override { return writer_->Finish(); }
  std::int64_t FramesWritten() const override { return writer_->VideoFramesWritten(); }
  std::int64_t FramesPushed() const override { return pushed_; }
  std::int64_t FramesDropped() const override { return writer_->Stats().framesDropped; }

 private:
  std::unique_ptr<video::engine::capture::RecordingWriter> writer_;
  // Counts dropped pictures too. It is not atomic, so Push must not overlap a read from another
  // thread.
  std::int64_t pushed_ = 0;
};

}  // namespace headless
