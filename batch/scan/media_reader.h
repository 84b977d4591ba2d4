#pragma once
// Reads the frames of a file's main video stream in presentation order, to
// the real end of the file, and gathers what that reading showed against
// what the container promised (ReadFacts): frames counted by the index,
// stated duration, the container's own chunk sizes. A header's frame count
// never stops the reading.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/av_owned.h"
#include "media/media_input.h"
#include "batch/scan/decoder_error_watch.h"
#include "batch/common/input_verdict.h"
#include "batch/scan/non_reference_packets.h"
#include "batch/scan/parallel_intra_decoder.h"
#include "batch/scan/scan_decoding.h"

namespace video::media {
class DecodeLoop;
class FrameDecoder;
class MediaInput;
}  // namespace video::media

namespace batch {

class KeyFrameJudge;
class QuietGroups;

struct VideoInfo {
  int width = 0;
  int height = 0;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;  // of the decoded frames
  AVRational timeBase{1, 25};
  double fps = 25.0;                 // the stream's own rate as FFmpeg guesses it
  std::int64_t declaredFrames = 0;   // pictures the container promises; 0 when it does not say
  double durationSeconds = 0.0;      // from the header; 0 when unknown
  std::string codecName;
  // The decoded pictures are 2^lowresShift times smaller each way than
  // width x height (rounded up): the decoder scaled its own transform.
  int lowresShift = 0;
  // Each DecodedFrame carries its packet: the frames are reduced and
  // re-encoded clips were asked for.
  bool packetsKept = false;
  // > 1: each picture comes grey and already reduced by this whole factor
  // (block averages of the luma, AverageBlocks), (width / reducedBy) x
  // (height / reducedBy).
  int reducedBy = 1;
};

// How the frames that go into re-encoded clips are made whole.
enum class WholeFrames {
  NotNeeded,   // no re-encoded clips
  Decoded,     // the decoded frames themselves: every frame is decoded in full
  FromPacket,  // where every packet is a picture, each frame carries its packet for a clip writer
               // to decode again in full; other streams decode every frame in full
};

// Who looks at the pictures of a reduced scan besides the detector.
enum class PictureViewers {
  DetectorOnly,  // no one: the reader may hand over grey pictures already at the detector's size
  AlsoReport,    // the report's pictures of each event too: colour, at least thumbnail size
};

// How much of each picture the reading needs. workingWidth 0: every frame
// at full size; otherwise the pictures are to be reduced by a whole factor
// to about that width, and ScanDecoding::Reduced lets the decoder do part
// of it (see scan_decoding.h).
struct DecodeNeeds {
  ScanDecoding decoding = ScanDecoding::Exact;
  int workingWidth = 0;
  WholeFrames whole = WholeFrames::NotNeeded;
  PictureViewers viewers = PictureViewers::AlsoReport;
};

struct DecodedFrame {
  video::media::AvFramePtr frame;
  std::int64_t index = 0;   // 0-based, in presentation order
  std::int64_t pts = 0;     // stream time base; made up from the index when the file has none
  double timeSeconds = 0.0; // from the stream's start
  video::media::AvSharedPacket packet;      // the picture's packet when VideoInfo::packetsKept; may be null
  // Not decoded: a repeat of the previous picture in the place of one the
  // scan left out (a non-reference picture); index, pts and time are its own.
  bool standIn = false;
};

// Opened and decoded through the media core (MediaInput, DecodeLoop); what
// is kept here is the batch splicer's reading of it: the decoder tuning of
// the scan, the container's promises, and the damage a file shows.
class MediaReader {
 public:
  enum class Status { Frame, End, Broken };

  MediaReader();
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // Opens the file and a decoder for its best video stream. decoderThreads 0:
  // one a core this process may use, at most 16 (for a codec without threads
  // of its own whose every packet is a picture: one decoder per core). Opening and every later read give up (AVERROR_EXIT)
  // soon after *cancel turns true; cancel may be null, and must outlive the
  // reader. False with a message naming the reason. Only regular files are
  // opened: a named pipe or device could block the open for ever.
  bool Open(const std::string& path, int decoderThreads, std::string* error,
            const std::atomic<bool>* cancel = nullptr, const DecodeNeeds& needs = {});
  const VideoInfo& Info() const { return info_; }
  // Makes the judge of a quiet scan's key frames for pictures as info
  // describes them, whose decoder (open, one thread, the scan's tuning) it
  // is given; null when it cannot.
  using QuietJudgeMaker =
      std::function<std::unique_ptr<KeyFrameJudge>(const VideoInfo& info, video::media::AvCodecContextPtr decoder)>;
  // Before Open: while the scene is quiet a reduced scan of a predicted
  // codec decodes key frames only (QuietGroups), judged by what judge
  // makes. Without it every picture the tuning keeps is decoded.
  void LookLessWhileQuiet(QuietJudgeMaker judge) { quietJudge_ = std::move(judge); }

  // The next frame. End: the file ended normally. Broken: reading stopped at
  // a damaged or cut-off place (message in *problem); the frames before it
  // were delivered. A frame that cannot be decoded is counted in Facts() and
  // skipped. Where the tuning skips non-reference pictures, each one left
  // out comes as a stand-in in its place in presentation order, so the
  // frames, their indices and times are those of a decode of every picture.
  Status Next(DecodedFrame& out, std::string* problem);
  // What the reading showed so far; complete after End or Broken.
  ReadFacts Facts() const;
  std::int64_t FramesRead() const { return framesRead_; }
  // Packets left out and given as stand-ins so far.
  std::int64_t PacketsSkipped() const { return packetsSkipped_; }
  // Groups of pictures decoded as their key frame alone, and in whole, so
  // far; both 0 when the scan looks at every picture.
  std::int64_t QuietGroupsLeftOut() const;
  std::int64_t GroupsDecodedWhole() const;
  // A decoder of this stream at full size and quality, one thread, for the
  // packets that DecodedFrame carries; null with a message when it cannot
  // be opened. The caller owns it; it does not depend on the reader.
  video::media::AvCodecContextPtr OpenWholeDecoder(std::string* error) const;

 private:
  // How the stream is decoded, settled while its decoder opens.
  struct DecoderPlan {
    int threads = 1;            // a core this process may use each, or as the caller gave
    bool threadsGiven = false;  // the caller gave the count
    DecoderTuning tuning;
    int reduction = 1;          // the whole factor the pictures are reduced by for the detector
    bool grouped = false;       // IdrGroupDecoder decodes
    bool steady = false;        // SteadyFrameDecoder decodes
    bool reducedWhole = false;  // the scan's own reduced tuning, on a predicted codec
  };
  // The steps of Open, in order: the input with its decoder (tuned by
  // TuneDecoder as it opens), the decoder that runs behind the loop, the
  // loop, what the stream is.
  bool OpenInput(const std::string& path, const std::atomic<bool>* cancel, const DecodeNeeds& needs,
                 DecoderPlan& plan, std::string* error);
  void TuneDecoder(const DecodeNeeds& needs, const AVCodec& codec, AVCodecContext* decoder, DecoderPlan& plan);
  bool ChooseDecoder(DecoderPlan& plan, std::string* error);
  void StartLoop(const DecoderPlan& plan);
  void DescribeStream();
  // Puts QuietGroups between the input and the decoder where the codec suits.
  void StartQuietGroups(const DecoderTuning& tuning);
  // The next video packet with data for the decoder, as DecodeLoop asks.
  int ReadPacket(AVPacket* packet);
  void NotePacketEnd(const AVFormatContext& format, const AVPacket& packet);
  void CountPromises(const std::string& path);

  // The packet that gave frame, from those sent (older ones are dropped:
  // their pictures were lost).
  video::media::AvSharedPacket TakePacketOf(const AVFrame& frame);
  // True when the packet is left out and a stand-in owed for it.
  bool SkipPacket(const AVPacket& packet);
  Status Deliver(video::media::AvFramePtr frame, bool standIn, DecodedFrame& out);
  // Owes a stand-in for each awaited picture that can no longer come before
  // the picture now waiting (or the end).
  void NoteLostPictures();
  Status Finish(int loopStatus, std::string* problem);

  // The input's decoder's errors as it logs them; outlives the decoder.
  std::unique_ptr<DecoderErrorWatch> decoderErrors_;
  std::unique_ptr<video::media::MediaInput> input_;
  // Decodes instead of the input's own decoder when set (ParallelIntraDecoder,
  // IdrGroupDecoder, or SteadyFrameDecoder over the input's own).
  std::unique_ptr<video::media::FrameDecoder> parallel_;
  std::unique_ptr<video::media::DecodeLoop> loop_;  // over one of the two above
  QuietJudgeMaker quietJudge_;
  std::unique_ptr<QuietGroups> quiet_;  // between the input and the loop, when set
  std::vector<std::int64_t> leftOut_;   // scratch: pictures quiet_ left out
  std::int64_t quietLeftOut_ = 0;       // all it left out so far
  std::deque<video::media::AvSharedPacket> sent_;  // packets sent and not yet matched, when packets are kept
  VideoInfo info_;
  std::int64_t framesRead_ = 0;
  // Furthest packet end of any stream read, in microseconds on the file's
  // clock; the lowest value before the first.
  std::int64_t endMicroseconds_ = std::numeric_limits<std::int64_t>::min();
  bool containerCutShort_ = false;
  std::int64_t firstPts_ = AV_NOPTS_VALUE;
  std::int64_t lastPts_ = AV_NOPTS_VALUE;
  std::string broken_;  // why reading stopped early; empty while all is well
  bool finished_ = false;

  // Skipping non-reference pictures: only while every packet has a pts, so
  // that each stand-in has a place among the decoded pictures. When a
  // picture comes out of a decoder depends on its threads (and their
  // timing), so whether a packet is left out is told by the packets sent
  // before it alone: the same packets are left out on every run and at any
  // thread count. A packet may go once one with a lower pts was sent, whose
  // picture the stand-in repeats.
  std::optional<NonReferencePackets> skippable_;
  bool skipStopped_ = false;           // a packet without pts came
  std::set<std::int64_t> skippedPts_;  // stand-ins owed, by pts
  // Intra-only streams with times: the pts of the packets sent whose
  // pictures have not come. One the decoder could not make gets a stand-in,
  // so that a damaged picture does not move the frames after it.
  bool intraOnly_ = false;
  std::deque<std::int64_t> awaitedPts_;
  std::int64_t packetsSkipped_ = 0;
  std::int64_t lowestSentPts_ = AV_NOPTS_VALUE;
  video::media::AvFramePtr previous_;      // the last decoded picture, which stand-ins repeat
  video::media::AvFramePtr waiting_;       // decoded, delivered after the stand-ins below it
  bool loopEnded_ = false;
  int loopStatus_ = 0;     // DecodeLoop::Status once the loop ended; -1: no memory for a frame
};

// Why path cannot be read as a recording without opening it (a named pipe
// or a device could block the open for ever; a folder is no recording);
// empty for a regular file.
std::string RefusedInput(const std::string& path);

// Opens path as a recording file into *input: through the "file" protocol
// only, with opens and reads that give up (AVERROR_EXIT) soon after *cancel
// turns true (cancel may be null, and must outlive the input). Returns 0 or
// FFmpeg's error. Check RefusedInput first: this opens whatever it is given.
int OpenRecordingFile(const std::string& path, const std::atomic<bool>* cancel, video::media::AvInputPtr* input);
// The same, then its streams probed: which step failed, with FFmpeg's error.
video::media::InputOpening OpenRecordingStreams(const std::string& path, const std::atomic<bool>* cancel,
                                                video::media::AvInputPtr* input);

}  // namespace batch
