#pragma once
// The one muxer of the media core: every file the suite writes, in any
// container, is muxed here. The caller chooses the container and what the
// file is for (MuxFormat), adds its streams from codec parameters (copied
// from a source, or taken from an opened encoder), begins the file, writes
// packets (interleaved by FFmpeg) and finishes it with the trailer.
//
// Bytes go through an OutputSink (a file written with pwrite unless the
// caller brings one), so the muxer always knows the file's size and can
// patch or cut it in place:
//   - a growing file (a recording, which may be killed at any moment) gets
//     the container's crash-safe options (container.h); Refresh hands what
//     the muxer holds to the file so that it plays up to there (an AVI's
//     header lengths patched, Matroska's cluster or MP4's fragment closed),
//     and after a failed write CutBack leaves a file that ends with a whole
//     picture (AVI patched up to its last whole chunk, Matroska and MP4 cut
//     to their last refresh);
//   - a clip (read once finished) is written in the muxer of its file
//     name's extension, times moved to begin at zero; MP4 and MOV carry
//     their index at the front, so a browser plays them while they load.
//
// Errors are FFmpeg's (negative AVERROR codes) and are returned, never
// thrown or logged: the caller says what failed in its own words. A packet
// handed to Write is the muxer's, also when the write fails.
//
// Threads: one thread at a time; FileBytes from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/avi_length_patcher.h"
#include "media/container.h"
#include "media/output_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace video::media {

class MuxFormat {
 public:
  // A recording in one of the recorder's containers, kept playable while
  // it grows. AviIndex::WhileWriting: room is reserved in an AVI's header
  // for the index of the OpenDML segment being written, so that a file
  // killed beyond its first GiB still has one (up to about 1 MB of header).
  enum class AviIndex { AtTheEnd, WhileWriting };
  static MuxFormat Growing(Container container, AviIndex index = AviIndex::AtTheEnd);
  // A clip in the container that `fileName`'s extension names (mp4, mkv,
  // avi, ts, a raw stream, anything FFmpeg writes).
  static MuxFormat Clip(const std::string& fileName);

  bool IsGrowing() const { return container_.has_value(); }

 private:
  friend class PacketMuxer;
  std::optional<Container> container_;  // set for a growing file
  AviIndex aviIndex_ = AviIndex::AtTheEnd;
  std::string clipName_;
};

class PacketMuxer {
 public:
  // Null when FFmpeg has no muxer for the format (*averror set).
  static std::unique_ptr<PacketMuxer> Create(const MuxFormat& format, int* averror);
  ~PacketMuxer();  // closes the file as it is: no trailer, nothing removed

  PacketMuxer(const PacketMuxer&) = delete;
  PacketMuxer& operator=(const PacketMuxer&) = delete;

  // Before Begin:
  // True when the container keeps codec headers once, at the front:
  // encoders for it open with AV_CODEC_FLAG_GLOBAL_HEADER.
  bool WantsGlobalHeader() const;
  // How far apart in time the streams' packets may be held (-1: FFmpeg's default).
  void SetMaxInterleaveDeltaUs(std::int64_t deltaUs);
  // A stream described by `parameters` (copied), whose packets the caller
  // gives in `timeBase` until Begin, then in TimeBase(stream); frameRate is
  // the video's stated rate where known. Its index, or a negative AVERROR.
  int AddStream(const AVCodecParameters& parameters, AVRational timeBase, AVRational frameRate = {0, 1});
  // A stream for an opened encoder: its parameters, time base and (video)
  // frame rate, as AddStream.
  int AddEncoderStream(const AVCodecContext& encoder);
  // The stream as the muxer holds it, for what a caller sets beyond the
  // above (a tag of the source's container dropped, a stated rate).
  AVStream& Stream(int stream) { return *output_->streams[stream]; }

  // Creates the file at `path` (or writes into `sink` when not null; the
  // path is then only the file's name) and writes the header. 0 or a
  // negative AVERROR; *step tells which step failed.
  enum class Step {
    CreateFile,
    OutputBuffer,  // no memory for the output's buffer
    WriteHeader,
    AviHeader,  // a growing AVI's header has no movi list (AVERROR_INVALIDDATA)
  };
  int Begin(const std::string& path, std::shared_ptr<OutputSink> sink, Step* step = nullptr);
  // Removes a file that was begun but will never be written (a writer that
  // could not start leaves nothing behind).
  void Discard();

  // After Begin:
  // The time base the muxer chose for the stream: packets go in in it.
  AVRational TimeBase(int stream) const { return output_->streams[stream]->time_base; }
  // True for a raw stream, which keeps no times of its own.
  bool KeepsNoTimes() const { return (output_->oformat->flags & AVFMT_NOTIMESTAMPS) != 0; }
  bool IsAvi() const { return growingAvi_; }
  // Writes `packet` (stream_index set, times in TimeBase) in its turn among
  // the streams; takes its reference. 0, or the muxer's or the file's error.
  int Write(AVPacket& packet);
  // Hands what was written to the sink (no sync). 0 or the file's error.
  int Flush();
  // A growing file: hands what the muxer holds to the file so that a file
  // killed now plays up to here. 0 or the error.
  int Refresh();
  // Writes the trailer and hands everything to the file. 0 or the error.
  int Finish();
  // A growing file whose writes failed: ends it with a whole picture (see
  // above), as the muxer itself can no longer finish it.
  void CutBack();
  // Closes the file; the muxer is done with.
  void Close();

  std::int64_t FileBytes() const { return fileBytes_.load(); }
  // Video packets the muxer took so far.
  std::int64_t PicturesMuxed() const { return videoPacketsMuxed_; }
  // A growing file, after a Refresh that succeeded: the pictures the file
  // holds whole on disk.
  std::int64_t PicturesOnDisk() const;
  // After Finish or CutBack: the pictures the file holds whole; -1 when
  // that is not known (an AVI whose header was never seen).
  std::int64_t PicturesInFile() const { return picturesInFile_; }

 private:
  struct IoDeleter {
    void operator()(AVIOContext* c) const;
  };
  struct OutputDeleter {
    void operator()(AVFormatContext* c) const;
  };

  explicit PacketMuxer(const MuxFormat& format) : format_(format) {}
  void ReserveAviIndexes();
  int AudioBlockAlign() const;
  static int WriteBytes(void* opaque, std::uint8_t* data, int size);
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

  MuxFormat format_;
  bool growingAvi_ = false;
  std::shared_ptr<OutputSink> sink_;
  std::unique_ptr<AVIOContext, IoDeleter> io_;  // outlives output_
  std::unique_ptr<AVFormatContext, OutputDeleter> output_;
  std::vector<bool> videoStreams_;
  AviLengthPatcher lengths_;
  std::int64_t videoPacketsMuxed_ = 0;
  // Growing Matroska and MP4: the file's size and pictures at the last
  // refresh, where a failed file is cut back to.
  std::int64_t wholeBytes_ = -1;
  std::int64_t wholePictures_ = 0;
  std::int64_t picturesInFile_ = -1;
  std::int64_t position_ = 0;
  std::atomic<std::int64_t> fileBytes_{0};
};

}  // namespace video::media
