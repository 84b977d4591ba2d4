#include "headless/recording_clip_writer.h"

#include <chrono>

#include "headless/copy_clip_writer.h"
#include <thread>

namespace headless {

using video::engine::capture::FrameKind;
using video::engine::capture::RecordingPlan;
using video::engine::capture::RecordingWriter;

RecordingClipWriter::RecordingClipWriter(std::unique_ptr<RecordingWriter> writer)
    : writer_(std::move(writer)) {}

void RecordingClipWriter::Push(video::media::AvFramePtr frame, std::int64_t offsetUs) {
  ++pushed_;
  writer_->Push(FrameKind::Video, std::move(frame), offsetUs);
}

void RecordingClipWriter::PushAudio(video::media::AvFramePtr frame, std::int64_t offsetUs) {
  writer_->Push(FrameKind::Audio, std::move(frame), offsetUs);
}

void RecordingClipWriter::WaitForRoom(int maxQueued) {
  // The writer has no wake-up for "written"; a short poll is enough for a
  // source that merely reads ahead of the encoder. A picture the writer
  // dropped is never written: a writer that stops moving ends the wait.
  using Clock = std::chrono::steady_clock;
  std::int64_t written = writer_->VideoFramesWritten();
  auto lastProgress = Clock::now();
  while (pushed_ - written > maxQueued && writer_->Error() == video::VideoError::None &&
         Clock::now() - lastProgress < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::int64_t now = writer_->VideoFramesWritten();
    if (now != written) lastProgress = Clock::now();
    written = now;
  }
}

ClipWriterFactory RecordingClipWriters() {
  return [](const RecordingPlan& plan, video::VideoError* error,
            QString* detail) -> std::unique_ptr<ClipWriter> {
    if (plan.copyVideo) return CopyClipWriter::Create(plan, error, detail);
    auto writer = RecordingWriter::Create(plan, error, detail);
    if (!writer) return nullptr;
    return std::make_unique<RecordingClipWriter>(std::move(writer));
  };
}

}  // namespace headless
