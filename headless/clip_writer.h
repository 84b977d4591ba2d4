#pragma once
// Where the recorder's pictures go: one output file. The real one encodes
// through the engine's recording writer; tests put in one that fails.
//
// Threads: Push and Error on the recorder's thread; Finish on any one
// thread, once the recorder no longer pushes.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "media/av_owned.h"
#include "capture/recording_writer.h"
#include "video/video_errors.h"

namespace headless {

class ClipWriter {
 public:
  virtual ~ClipWriter() = default;
  // Takes the picture, stamped `offsetUs` after the file's first picture.
  virtual void Push(video::media::AvFramePtr frame, std::int64_t offsetUs) = 0;
  // Takes sound the source gave `offsetUs` after the file's first picture
  // (negative: before it, and only its part after the picture is kept), for
  // a file planned with audio; a writer without sound ignores it.
  virtual void PushAudio(video::media::AvFramePtr, std::int64_t) {}
  // Takes one of the source's packets, its pts and dts in microseconds
  // after the file's start, for a file planned as a copy; a writer that
  // encodes ignores it.
  virtual void PushPacket(video::media::AvPacketPtr, video::engine::capture::FrameKind) {}
  // Waits until no more than `maxQueued` pictures wait to be written (for
  // sources that can wait, such as files); returns early on a failure.
  virtual void WaitForRoom(int maxQueued) = 0;
  // The first failure so far (DiskFull, CannotWrite, EncoderFailed).
  virtual video::VideoError Error() const = 0;
  // Writes what is queued and closes the file; the first failure of the file.
  virtual video::VideoError Finish() = 0;
  // Once finished: the pictures the file holds.
  virtual std::int64_t FramesWritten() const = 0;
  virtual std::int64_t FramesPushed() const = 0;
  // Pictures pushed that will never be in the file (a full queue, a failed
  // write); once finished, every pushed picture the file does not hold.
  virtual std::int64_t FramesDropped() const = 0;
};

// Creates the file and writes its header; null with *error and *detail set.
using ClipWriterFactory = std::function<std::unique_ptr<ClipWriter>(
    const video::engine::capture::RecordingPlan& plan, video::VideoError* error, QString* detail)>;

// The engine's recording writer, or the copying writer for a plan that
// copies (RecordingPlan::copyVideo).
ClipWriterFactory RecordingClipWriters();

}  // namespace headless
