#pragma once
// Encodes captured frames and writes them into an AVI file on a worker
// thread of its own.
//
// Timestamps come from the source's own clock (RecordingTimeline): pictures
// and sound are placed by the times the source gave them, so a burst after a
// stall keeps its frames and the sound stays with the pictures for hours.
//
// Pictures are converted to the range the file says it holds: MJPEG is full
// range (as JPEG is), the other codecs limited range, whatever the source.
//
// About twice a second the file is flushed and its header patched in place
// (sizes, frame and sample counts) up to the last whole chunk on the disk, so
// a file whose recorder was killed tells other tools its true length. A
// write failure (a full disk) ends the recording at once: the header is
// patched up to the last whole frame written, the torn tail is cut off, and
// onFailure is called.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "video/engine/capture/av_handles.h"
#include "video/engine/capture/avi_chunk_tracker.h"
#include "video/engine/capture/recording_sink.h"
#include "video/engine/capture/recording_timeline.h"
#include "video/engine/capture/scaler_cache.h"
#include "video/engine/capture/capture_device.h"
#include "video/video_errors.h"

namespace video::engine::capture {

struct RecordingPlan {
  QString fileName;
  int width = 0;
  int height = 0;
  int framesPerSecond = 25;
  QString sourcePixelFormat;  // FFmpeg's name; lossless codecs keep it where they can
  Compression compression;
  bool withAudio = false;
  int sampleRate = 44100;
  int channels = 2;
  // Where the bytes go; null: a new file named fileName. A test may pass a
  // sink that fails like a full disk.
  std::shared_ptr<RecordingSink> sink;
  // Called once, on the writer's thread, when a write or an encoder fails
  // while recording (not for failures of Create or Finish).
  std::function<void(VideoError)> onFailure;
};

// What a recording has written so far; any thread.
struct RecordingStats {
  std::int64_t elapsedMs = 0;      // length of the pictures written
  std::int64_t bytes = 0;          // size of the file
  std::int64_t framesWritten = 0;
  std::int64_t framesDropped = 0;  // delivered by the source but not written
};

// The codecs this machine's FFmpeg can encode, in the order offered.
std::vector<VideoCodec> AvailableCodecs();
// FFmpeg's short codec name ("mjpeg", "h264", ...).
const char* CodecName(VideoCodec codec);

// What Push does with a frame while the queue is full.
enum class WhenFull {
  Drop,  // a live source: drop it and count it
  Wait,  // a replayed source (tests, tools): wait for room
};

class RecordingWriter {
 public:
  // Creates the file and writes its header. On failure returns null, sets
  // *error (CannotWrite, DiskFull, EncoderFailed) and *detail, and leaves no
  // file behind.
  static std::unique_ptr<RecordingWriter> Create(const RecordingPlan& plan, VideoError* error,
                                                 QString* detail);
  ~RecordingWriter();  // finishes the file if Finish was not called

  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // Any thread. Takes the frame, stamped on the source's clock; it is dropped
  // (and a picture counted as dropped) when the queue is full or the writer
  // has failed or finished.
  void Push(FrameKind kind, FramePtr frame, std::int64_t captureUs,
            WhenFull whenFull = WhenFull::Drop);
  // Any thread, idempotent: writes what is queued, flushes the encoders,
  // writes the trailer and closes the file. Returns the first failure of the
  // whole recording (None when the file is complete).
  VideoError Finish();
  // The first failure so far; the writer stops writing at it.
  VideoError Error() const { return error_.load(); }
  std::int64_t VideoFramesWritten() const { return videoFramesWritten_.load(); }
  RecordingStats Stats() const;
  const QString& FileName() const { return plan_.fileName; }

 private:
  struct Item {
    FrameKind kind;
    FramePtr frame;
    std::int64_t captureUs;
    std::int64_t bytes;
  };
  struct OutputDeleter {
    void operator()(AVFormatContext* c) const;
  };
  struct IoDeleter {
    void operator()(AVIOContext* c) const;
  };
  enum class Refresh { WhileRecording, AfterFailure };

  explicit RecordingWriter(const RecordingPlan& plan);
  VideoError OpenFile(QString* detail);
  void Run();
  void WriteVideo(Item& item);
  void WriteAudio(Item& item);
  bool Drain(AVCodecContext* encoder, AVStream* stream);  // false on a write failure
  void FailWith(VideoError code, int averror);
  void RefreshIfDue(std::int64_t sourceUs);
  void PatchHeader(Refresh mode);
  bool FindHeaderFields();
  void Close();
  static int WritePacket(void* opaque, std::uint8_t* data, int size);
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

  RecordingPlan plan_;
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<AVIOContext, IoDeleter> io_;  // outlives output_
  std::unique_ptr<AVFormatContext, OutputDeleter> output_;
  CodecContextPtr videoEncoder_;
  CodecContextPtr audioEncoder_;
  AVStream* videoStream_ = nullptr;  // owned by output_
  AVStream* audioStream_ = nullptr;
  ScalerCache scaler_;
  ColourRange range_ = ColourRange::Limited;  // what the file holds and says
  SwrPtr resampler_;
  FramePtr scaled_;
  PacketPtr packet_;
  RecordingTimeline timeline_;
  std::int64_t lastRefreshUs_ = 0;

  // The file as the sink sees it (writer thread).
  std::int64_t position_ = 0;
  std::atomic<std::int64_t> fileBytes_{0};
  std::vector<std::uint8_t> headerCopy_;  // the first bytes written, to find fields in
  AviChunkTracker chunks_;
  struct HeaderFields {
    std::int64_t moviList = -1;     // offset of "LIST" of the movi list
    std::int64_t totalFrames = -1;  // avih dwTotalFrames
    std::int64_t odmlFrames = -1;   // dmlh dwTotalFrames
    std::vector<std::int64_t> streamLengths;  // strh dwLength, per stream
  } fields_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::deque<Item> queue_;
  std::int64_t queuedBytes_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  std::atomic<VideoError> error_{VideoError::None};
  std::atomic<std::int64_t> videoFramesWritten_{0};
  std::atomic<std::int64_t> videoFramesDropped_{0};
  std::atomic<std::int64_t> elapsedUs_{0};
  std::atomic<bool> closing_{false};  // failures while finishing are not reported as events
  std::mutex finishMutex_;
  std::thread thread_;
};

}  // namespace video::engine::capture
