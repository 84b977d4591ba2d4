#pragma once
// Encodes captured frames and writes them into an AVI file on a worker
// thread of its own.
//
// Timestamps come from the source's own clock (RecordingTimeline): pictures
// and sound are placed by the times the source gave them, so a burst after a
// stall keeps its frames and the sound stays with the pictures for hours.
//
// Pictures are converted to the range their codec is read with: MJPEG is
// full range (as JPEG is), MPEG-4 and H.264 limited range, whatever the
// source. The lossless codecs (FFV1, UtVideo) keep a full-range source's
// levels bit for bit: grey and RGB sources go into grey and RGB formats,
// full range by definition; a JPEG-range YUV source keeps its samples in the
// codec's YUV format, with the encoder and stream marked full range. An AVI
// file has no field for the range of these codecs' YUV pictures, so other
// readers take such a file as limited range.
//
// About twice a second the file is flushed and its header patched in place
// (sizes, frame and sample counts) up to the last whole chunk on the disk, so
// a file whose recorder was killed tells other tools its true length; beyond
// the first GiB the OpenDML header and the open segment's index are kept up
// too (the header reserves room for that index). A
// write failure (a full disk) ends the recording at once: the header is
// patched up to the last whole frame written, the torn tail is cut off, and
// onFailure is called.
//
// The queue, the encoder thread, the muxing and the mapping of write
// failures are the media core's EncodeMuxWriter; this class adds the
// recorder's clock, sound and counters on that thread.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/av_owned.h"
#include "capture/capture_device.h"
#include "capture/recording_sink.h"
#include "capture/recording_timeline.h"
#include "media/encode_mux_writer.h"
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
  // Called once, on the writer's thread, as soon as the file holds its
  // first picture and a header that counts it: from then on the file plays.
  // Until then each picture is flushed and the header patched at once.
  std::function<void()> onFirstPictureOnDisk;
  // Called on the writer's thread each time the file on disk is brought up
  // to date while recording (about twice a second), with the pictures it
  // then holds whole: a recorder killed after it keeps at least those.
  std::function<void(std::int64_t picturesOnDisk)> onRefreshed;
  // The file's format. Matroska and MP4 hold every codec; MP4 holds no PCM
  // sound, so a recording with sound into MP4 is refused.
  media::Container container = media::Container::Avi;
  // Set: the source's packets are written as they came, not encoded (a
  // headless recorder's copy; compression is then unused). Its sound too
  // where copyAudio is set.
  std::shared_ptr<const AVCodecParameters> copyVideo;
  std::shared_ptr<const AVCodecParameters> copyAudio;
};

// What a recording has written so far; any thread.
struct RecordingStats {
  std::int64_t elapsedMs = 0;      // length of the pictures written
  std::int64_t bytes = 0;          // size of the file
  std::int64_t framesWritten = 0;
  // Delivered by the source but not in the file: dropped at a full queue,
  // a second picture for one frame period, or lost to a write failure.
  std::int64_t framesDropped = 0;
};

// The codecs this machine's FFmpeg can encode, in the order offered.
std::vector<VideoCodec> AvailableCodecs();
// FFmpeg's short codec name ("mjpeg", "h264", ...).
const char* CodecName(VideoCodec codec);

// What Push does with a frame while the queue is full: a live source drops
// it (and it is counted), a replayed source (tests, tools) waits for room.
using media::WhenFull;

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
  void Push(FrameKind kind, video::media::AvFramePtr frame, std::int64_t captureUs,
            WhenFull whenFull = WhenFull::Drop);
  // Any thread, idempotent: writes what is queued, flushes the encoders,
  // writes the trailer and closes the file. Returns the first failure of the
  // whole recording (None when the file is complete).
  VideoError Finish();
  // The first failure so far; the writer stops writing at it.
  VideoError Error() const { return error_.load(); }
  // Pictures written; once finished, the pictures the file holds.
  std::int64_t VideoFramesWritten() const { return videoFramesWritten_.load(); }
  RecordingStats Stats() const;
  const QString& FileName() const { return plan_.fileName; }

 private:
  explicit RecordingWriter(const RecordingPlan& plan);
  // Opens the encoders for the plan; EncoderFailed etc. with *detail.
  VideoError OpenEncoders(std::vector<media::AvCodecContextPtr>* encoders, QString* detail);
  // The encoder thread's handling of each queued item.
  void Handle(media::EncodeMuxWriter::Item& item, media::EncodeMuxWriter& writer);
  void WriteVideo(media::EncodeMuxWriter::Item& item, media::EncodeMuxWriter& writer);
  void WriteAudio(media::EncodeMuxWriter::Item& item, media::EncodeMuxWriter& writer);
  void RefreshIfDue(std::int64_t sourceUs, media::EncodeMuxWriter& writer);
  void SettleFirstPicture(media::EncodeMuxWriter& writer);

  RecordingPlan plan_;
  bool withAudio_ = false;
  std::unique_ptr<media::EncodeMuxWriter> writer_;  // set by Create, kept until destruction

  // Encoder thread only.
  video::media::SwrPtr resampler_;
  RecordingTimeline timeline_;
  std::int64_t lastRefreshUs_ = 0;
  std::int64_t headerBytes_ = -1;  // the file's size before its first picture
  bool firstPictureOnDisk_ = false;

  std::atomic<VideoError> error_{VideoError::None};
  std::atomic<std::int64_t> videoFramesWritten_{0};
  std::atomic<std::int64_t> videoFramesDropped_{0};
  std::atomic<std::int64_t> elapsedUs_{0};
  std::mutex finishMutex_;
  bool finished_ = false;
};

}  // namespace video::engine::capture
