#include "batch/job/file_job.h"

#include "batch/job/growing_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "batch/job/bounded_queue.h"
#include "batch/clips/clip_container.h"
#include "batch/clips/copy_anchors.h"
#include "batch/job/find_recording_start.h"
#include "batch/job/key_frame_judge.h"
#include "batch/job/frame_analyser.h"
#include "batch/job/frame_times.h"
#include "batch/clips/h264_clip.h"
#include "batch/job/produced_ahead.h"
#include "batch/scan/media_reader.h"
#include "batch/clips/stream_copier.h"
#include "motion/splice_rules.h"
#include "platform/usable_cores.h"
#include "media/avi_writer.h"
#include "media/frame_convert.h"
#include "media/jpeg_requantizer.h"
#include "media/packet_decoder.h"

namespace batch {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDecodedQueueFrames = 8;
constexpr std::size_t kWriterQueueCommands = 32;
constexpr double kPreRollBudgetBytes = 1024.0 * 1024.0 * 1024.0;
constexpr std::int64_t kLeftOutFrames = 4;

struct QueuedFrame {
  video::media::AvSharedFrame frame;
  FrameStamp stamp;
  video::media::AvSharedPacket packet;  // when the scan decodes less than a clip needs: the picture to decode again
  bool standIn = false;  // the previous picture again, in the place of one the scan left out
  bool key = false;              // a picture a copy may begin at
  std::int64_t bytePos = -1;     // where its packet begins in the file; -1 unknown
};

struct WriterCommand {
  ClipAction::Kind kind = ClipAction::Kind::Frame;
  int clipId = 0;
  video::media::AvSharedFrame frame;       // Frame
  video::media::AvSharedPacket packet;     // Frame, when the frame is reduced: decoded again in full for the clip
  std::string finalPath;   // Open, Close
  ClipRecord record;       // Close
  std::int64_t firstBytePos = -1;  // Close of a copied clip: where its first frame's packet begins
  int restartsBefore = 0;          // and CopyAnchors::Placed's places to find it from
  std::int64_t passBytePos = -1;
  int passRestarts = 0;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Collects the writer's failures for the job's result; any thread.
class Failures {
 public:
  void Add(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (messages_.size() < 5) messages_.push_back(message);
    ++count_;
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& m : messages_) text += (text.empty() ? "" : "; ") + m;
    if (count_ > messages_.size()) text += "; and " + std::to_string(count_ - messages_.size()) + " more";
    return text;
  }
  bool Any() const {
    std::lock_guard lock(mutex_);
    return count_ > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::size_t count_ = 0;
};

// What became of each kept clip, by clip id, as its writer finished it; any
// thread. A clip missing here was never finished.
class ClipOutcomes {
 public:
  void Written(int clipId, const std::string& name) {
    std::lock_guard lock(mutex_);
    outcomes_[clipId] = {name, {}};
  }
  void Failed(int clipId, const std::string& why) {
    std::lock_guard lock(mutex_);
    outcomes_[clipId] = {{}, why};
  }
  // The clip's name, or its error in *why; both empty when it never finished.
  std::string NameOf(int clipId, std::string* why) const {
    std::lock_guard lock(mutex_);
    const auto it = outcomes_.find(clipId);
    if (it == outcomes_.end()) return {};
    *why = it->second.second;
    return it->second.first;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, std::pair<std::string, std::string>> outcomes_;
};

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Moves a finished temporary file onto its kept name (same folder, so the
// rename replaces an older clip of that name in one step).
// Records the clip as written only once it is under its kept name.
void Commit(const std::string& tempPath, const std::string& finalPath, const std::string& inputPath, int clipId,
            Failures& failures, ClipOutcomes& outcomes) {
  std::error_code error;
  // A recording may itself carry a clip's name (a clip spliced again into its
  // own folder): it is never replaced.
  if (fs::exists(finalPath, error) && fs::equivalent(finalPath, inputPath, error)) {
    const std::string why = "is the recording being spliced; the clip was not written over it";
    failures.Add(finalPath + ": " + why);
    outcomes.Failed(clipId, why);
    RemoveQuietly(tempPath);
    return;
  }
  fs::rename(tempPath, finalPath, error);
  if (error) {
    failures.Add("cannot rename " + tempPath + " to " + finalPath + ": " + error.message());
    outcomes.Failed(clipId, "cannot rename it into place: " + error.message());
    RemoveQuietly(tempPath);
    return;
  }
  outcomes.Written(clipId, fs::path(finalPath).filename().string());
}

std::string TempPathFor(const std::string& finalPath) { return finalPath + ".part"; }

std::string WriteProblem(const video::media::WriteFailure& failure) {
  return failure.Failed() ? failure.Text() : "cannot write the clip";
}

// The picture of packet at full size and quality, or null. The decoder is
// intra-only: each packet gives its picture at once, so nothing is carried
// from one call to the next.
video::media::AvFramePtr DecodeWhole(AVCodecContext* decoder, const AVPacket& packet) {
  video::media::AvFramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  video::media::PacketDecoder packets(decoder);
  if (packets.Decode(&packet, frame.get()).status != video::media::DecodeLoop::Status::Frame) return nullptr;
  return frame;
}

// How a re-encoded clip's frames reach its writer.
enum class ClipFrames {
  // Through the editor's own BGR conversion, as the editor writes its
  // splices: the editor detector's clips are the editor's, frame for frame.
  ThroughBgr,
  // As decoded: a 4:2:0 JPEG picture goes to the encoder untouched, another
  // is converted once. No detour through BGR and back (two full-frame
  // conversions at 1080p).
  Direct,
};

// Makes the requantizer of a recording's clip frames, or null.
using RequantizerMaker = std::function<std::unique_ptr<video::media::JpegRequantizer>()>;

// The writer thread for re-encoded clips: owns every open clip file, and
// wholeDecoder when the scan's frames are reduced. Each clip's writer
// encodes on a thread of its own. With makeRequantizer, a frame's packet is
// first requantised in the transform domain (made when the first clip frame
// comes); a packet it refuses takes the pixel route, decoded whole and
// encoded, as every frame does without it.
class ReencodeWriter {
 public:
  ReencodeWriter(const std::string& inputPath, Failures& failures, ClipOutcomes& outcomes,
                 video::media::AvCodecContextPtr wholeDecoder, ClipFrames clipFrames,
                 const RequantizerMaker& makeRequantizer)
      : inputPath_(inputPath), failures_(failures), outcomes_(outcomes), wholeDecoder_(std::move(wholeDecoder)),
        clipFrames_(clipFrames), makeRequantizer_(makeRequantizer) {}

  void Run(BoundedQueue<WriterCommand>& commands) {
    while (std::optional<WriterCommand> command = commands.Pop()) {
      switch (command->kind) {
        case ClipAction::Kind::Open: Open(*command); break;
        case ClipAction::Kind::Frame: WriteFrame(*command); break;
        case ClipAction::Kind::Close: Close(*command); break;
      }
    }
    // Stopped early: nothing half-written stays behind.
    for (auto& [id, clip] : clips_) {
      clip.writer.reset();
      RemoveQuietly(clip.tempPath);
    }
  }

 private:
  struct Clip {
    std::unique_ptr<video::media::AviWriter> writer;  // opened with the first frame
    int id = 0;
    std::string tempPath;
    std::string finalPath;
    bool failed = false;
  };

  void Open(const WriterCommand& command) {
    Clip clip;
    clip.id = command.clipId;
    clip.finalPath = command.finalPath;
    clip.tempPath = TempPathFor(command.finalPath);
    clips_.emplace(command.clipId, std::move(clip));
  }

  void WriteFrame(const WriterCommand& command) {
    auto it = clips_.find(command.clipId);
    if (it == clips_.end() || it->second.failed) return;
    Clip& clip = it->second;
    if (command.packet && Requantized(*command.packet)) {
      if (!EnsureWriter(clip, requantizer_->Width(), requantizer_->Height())) return;
      // Every frame twice, the second as the first one's packet again.
      if (!clip.writer->WriteEncoded(transcoded_.data(), transcoded_.size()) || !clip.writer->RepeatLast())
        Fail(clip, WriteProblem(clip.writer->Failure()));
      return;
    }
    WritePixels(clip, command);
  }

  // True when the packet was requantised into transcoded_; the requantizer
  // is made for the first packet that comes.
  bool Requantized(const AVPacket& packet) {
    if (!makeRequantizer_) return false;
    if (!requantizerMade_) {
      requantizer_ = makeRequantizer_();
      requantizerMade_ = true;
    }
    return requantizer_ &&
           requantizer_->Transcode(packet.data, static_cast<std::size_t>(packet.size), &transcoded_);
  }

  // The pixel route: the frame (decoded again whole when the scan's was
  // reduced) encoded by the clip's writer.
  void WritePixels(Clip& clip, const WriterCommand& command) {
    video::media::AvFramePtr whole;
    if (wholeDecoder_) {
      whole = command.packet ? DecodeWhole(wholeDecoder_.get(), *command.packet) : nullptr;
      if (!whole) return Fail(clip, "cannot decode a frame of the clip at full size");
    }
    const AVFrame& frame = whole ? *whole : *command.frame;
    const bool throughBgr = clipFrames_ == ClipFrames::ThroughBgr;
    // The same conversion and writer as the editor's colour capture and
    // splice file, so both give the same clip.
    if (throughBgr && !converter_.ToBgr(frame, bgr_)) return Fail(clip, "cannot convert a frame to colour");
    if (!EnsureWriter(clip, throughBgr ? bgr_.cols : frame.width, throughBgr ? bgr_.rows : frame.height)) return;
    // Every frame twice, as the editor writes its splices; the second is
    // the first one's packet again.
    const bool written = throughBgr ? clip.writer->Write(bgr_) && clip.writer->Write(bgr_)
                                    : clip.writer->Write(frame) && clip.writer->RepeatLast();
    if (!written) Fail(clip, WriteProblem(clip.writer->Failure()));
  }

  // Opens the clip's file with its first frame; false (the clip failed) when it cannot.
  bool EnsureWriter(Clip& clip, int width, int height) {
    if (clip.writer) return true;
    auto opened = video::media::AviWriter::Open(clip.tempPath, width, height, motion::rules::kSpliceFramesPerSecond);
    if (!opened.writer) {
      Fail(clip, "cannot create the clip: " + opened.detail);
      return false;
    }
    clip.writer = std::move(opened.writer);
    return true;
  }

  // Finishes the clip's file: kept under its name, or removed.
  void Close(const WriterCommand& command) {
    auto it = clips_.find(command.clipId);
    if (it == clips_.end()) return;
    Clip& clip = it->second;
    if (!clip.failed && clip.writer) {
      if (!clip.writer->Finish()) {
        Fail(clip, WriteProblem(clip.writer->Failure()));
      } else if (command.record.kept) {
        clip.writer.reset();
        Commit(clip.tempPath, clip.finalPath, inputPath_, clip.id, failures_, outcomes_);
      } else {
        clip.writer.reset();
        RemoveQuietly(clip.tempPath);
      }
    }
    clips_.erase(it);
  }

  void Fail(Clip& clip, const std::string& why) {
    failures_.Add(clip.finalPath + ": " + why);
    outcomes_.Failed(clip.id, why);
    clip.failed = true;
    clip.writer.reset();
    RemoveQuietly(clip.tempPath);
  }

  const std::string& inputPath_;
  Failures& failures_;
  ClipOutcomes& outcomes_;
  video::media::AvCodecContextPtr wholeDecoder_;
  ClipFrames clipFrames_;
  const RequantizerMaker& makeRequantizer_;
  video::media::FrameConverter converter_;
  cv::Mat bgr_;
  std::map<int, Clip> clips_;
  std::unique_ptr<video::media::JpegRequantizer> requantizer_;
  bool requantizerMade_ = false;
  std::vector<std::uint8_t> transcoded_;
};

void RunReencodeWriter(BoundedQueue<WriterCommand>& commands, const std::string& inputPath, Failures& failures,
                       ClipOutcomes& outcomes, video::media::AvCodecContextPtr wholeDecoder, ClipFrames clipFrames,
                       const RequantizerMaker& makeRequantizer) {
  ReencodeWriter(inputPath, failures, outcomes, std::move(wholeDecoder), clipFrames, makeRequantizer).Run(commands);
}

// The writer thread for stream-copied clips: each kept clip is copied from
// the source once its range is known.
void RunCopyWriter(BoundedQueue<WriterCommand>& commands, const std::string& inputPath, Failures& failures,
                   ClipOutcomes& outcomes, const std::atomic<bool>& cancel, ClipOutput output) {
  while (std::optional<WriterCommand> command = commands.Pop()) {
    if (command->kind != ClipAction::Kind::Close || !command->record.kept) continue;
    const std::string tempPath = TempPathFor(command->finalPath);
    std::string error;
    const ClipRecord& record = command->record;
    CopyRange range{record.firstPts,           record.endPts,
                    command->firstBytePos,      record.firstFrame,
                    record.clipEnd - record.firstFrame, command->restartsBefore,
                    command->passBytePos,       command->passRestarts};
    const bool written = output == ClipOutput::H264
                             ? EncodeStretch(inputPath, range, tempPath, command->finalPath, &error, &cancel)
                             : CopyStretch(inputPath, range, tempPath, command->finalPath, &error, &cancel);
    if (written) {
      Commit(tempPath, command->finalPath, inputPath, command->clipId, failures, outcomes);
    } else {
      RemoveQuietly(tempPath);
      if (cancel) break;  // the clip is reported as stopped, with the rest
      failures.Add(command->finalPath + ": " + error);
      outcomes.Failed(command->clipId, error);
    }
  }
}

}  // namespace

std::string ClipFileName(std::int64_t startFrame, ClipOutput output, const std::string& inputPath,
                         const std::string& container) {
  std::string name =
      motion::rules::SpliceFileName(static_cast<std::int32_t>(std::min<std::int64_t>(startFrame, INT32_MAX)))
          .toStdString();
  if (output != ClipOutput::Copy && output != ClipOutput::H264) return name;
  if (!container.empty() || output == ClipOutput::H264)
    return name.substr(0, name.size() - 3) + (container.empty() ? std::string("mp4") : container);
  // A stream copy keeps the source's codecs, so it keeps its container too.
  std::string extension = Lower(fs::path(inputPath).extension().string());
  if (!extension.empty()) extension.erase(0, 1);
  const std::string probeName = "clip." + extension;
  if (extension.empty() || av_guess_format(nullptr, probeName.c_str(), nullptr) == nullptr) extension = "mkv";
  return name.substr(0, name.size() - 3) + extension;
}

namespace {

// One recording's splice, in the order it runs: open the recording and make
// its detector and planner (Prepare), start the decoding (on a thread of its
// own when the job has more than one core) and the writing thread, analyse
// every frame on the calling thread and carry out the
// planner's actions, then wait for both threads and judge the input (Finish).
class SpliceJob {
 public:
  SpliceJob(const std::string& inputPath, const std::string& clipFolder, const JobSettings& settings,
            FileProgress& progress, const std::atomic<bool>& cancel, FileResult& result)
      : inputPath_(inputPath), clipFolder_(clipFolder), settings_(settings), progress_(progress), cancel_(cancel),
        result_(result), pictures_(settings.pictures) {}

  // False with the result failed and its message set.
  bool Prepare();
  void StartDecoding();
  void StartWriting();
  void AnalyseFrames();
  void Finish();

 private:
  bool Fail(const std::string& message);
  bool OpenReader();
  bool MakeDetector();
  bool PreRollFits();
  bool MakeClipFolder();
  void Dispatch(const std::vector<ClipAction>& actions);
  // The clip as placed on the copy's anchors (the record as planned when
  // nothing is copied).
  CopyAnchors::Placed Report(const ClipAction& action);
  std::string FolderPath(std::int64_t startFrame) const {
    return (fs::path(clipFolder_) / ClipFileName(startFrame, clipOutput_, inputPath_, clipContainer_)).string();
  }

  const std::string& inputPath_;
  const std::string& clipFolder_;
  const JobSettings& settings_;
  FileProgress& progress_;
  const std::atomic<bool>& cancel_;
  FileResult& result_;

  MediaReader reader_;
  std::unique_ptr<FrameAnalyser> analyser_;
  std::optional<EventPlanner> planner_;
  RollSettings roll_;
  video::media::AvCodecContextPtr wholeDecoder_;  // for the writer, when the scan's frames are reduced

  ProducedAhead<QueuedFrame> decoded_{kDecodedQueueFrames};
  Failures failures_;
  ClipOutcomes outcomes_;
  BoundedQueue<WriterCommand> commands_{kWriterQueueCommands};
  std::thread writer_;

  EventPictureCollector pictures_;
  std::optional<FrameTimes> times_;  // report times that follow the frame order
  CopyAnchors anchors_;
  std::deque<QueuedFrame> recent_;  // pre-roll frames, newest last, the current one included
  std::size_t keepFrames_ = 1;
  // The clips' container, and how they are written: a copy into a container
  // that does not take the source's codecs (MJPEG and PCM into MP4) would
  // fail every clip, so they are re-encoded as H.264 into it instead.
  std::string clipContainer_;
  ClipOutput clipOutput_ = ClipOutput::None;
};

bool SpliceJob::Fail(const std::string& message) {
  result_.status = FileResult::Status::Failed;
  result_.message = message;
  return false;
}

bool SpliceJob::Prepare() {
  result_.file = inputPath_;
  if (!OpenReader() || !MakeDetector()) return false;
  if (settings_.output != ClipOutput::None) result_.clipFolder = clipFolder_;
  if (!PreRollFits() || !MakeClipFolder()) return false;
  if (settings_.output == ClipOutput::Reencode && reader_.Info().packetsKept) {
    std::string error;
    wholeDecoder_ = reader_.OpenWholeDecoder(&error);
    if (!wholeDecoder_) return Fail(error);
  }
  times_.emplace(reader_.Info().timeBase, reader_.Info().fps);
  return true;
}

bool SpliceJob::OpenReader() {
  std::string error;
  // The editor's detector sees every pixel. The scene detector's scan may
  // decode less, and then re-encoded clips decode their frames again in
  // full from the packets, or the scan decodes in full where a packet is
  // not a picture of its own.
  DecodeNeeds needs;
  if (settings_.detector.kind == DetectorKind::Scene)
    needs = {settings_.detector.decoding, settings_.detector.workingWidth,
             settings_.output == ClipOutput::Reencode ? WholeFrames::FromPacket : WholeFrames::NotNeeded,
             settings_.pictures == PictureMaking::None ? PictureViewers::DetectorOnly : PictureViewers::AlsoReport};
  // The moving-background model learns from every picture it is shown, so
  // such a scan looks at every one.
  if (settings_.detector.kind == DetectorKind::Scene && settings_.detector.looking == ScanLooking::LessWhileQuiet &&
      settings_.detector.scene.background == BackgroundModel::Still)
    reader_.LookLessWhileQuiet(SceneKeyFrameJudges(settings_.detector, settings_.splice));
  if (!reader_.Open(inputPath_, settings_.decoderThreads, &error, &cancel_, needs)) return Fail(error);
  const VideoInfo& info = reader_.Info();
  result_.fps = info.fps;
  progress_.framesExpected = info.declaredFrames > 0
                                 ? info.declaredFrames
                                 : static_cast<std::int64_t>(std::llround(info.durationSeconds * info.fps));
  return true;
}

bool SpliceJob::MakeDetector() {
  const VideoInfo& info = reader_.Info();
  SpliceSettings splice = motion::ForRate(settings_.splice, info.fps);
  std::string error;
  analyser_ = MakeFrameAnalyser(settings_.detector, info, splice, &error);
  if (!analyser_) return Fail(error);
  if (settings_.traceMeasures) {
    result_.trace.triggerLevel = analyser_->MeasureTrigger();
    result_.trace.measureName = analyser_->MeasureName();
    if (progress_.framesExpected > 0)
      result_.trace.measures.reserve(static_cast<std::size_t>(progress_.framesExpected));
  }
  roll_ = RollSettings::FromSeconds(settings_.beforeSeconds, settings_.afterSeconds, info.fps);
  // Where the scan leaves pictures out, motion found in the picture after
  // them may have begun in them: the event starts at the first left out
  // (as many as a run of pictures no other is predicted from holds).
  if (settings_.detector.kind == DetectorKind::Scene && settings_.detector.decoding == ScanDecoding::Reduced)
    roll_.leftOutFrames = kLeftOutFrames;
  planner_.emplace(splice, roll_);
  keepFrames_ = settings_.output == ClipOutput::Reencode ? static_cast<std::size_t>(planner_->HeldFrames()) : 1;
  return true;
}

// Re-encoded pre-roll is held as decoded frames: refuse what would not fit
// rather than run the machine out of memory hours into a recording.
bool SpliceJob::PreRollFits() {
  if (settings_.output != ClipOutput::Reencode || roll_.beforeFrames <= 0) return true;
  const VideoInfo& info = reader_.Info();
  const int frameBytes = av_image_get_buffer_size(info.pixelFormat, info.width, info.height, 1);
  const double heldBytes = static_cast<double>(std::max(frameBytes, 0)) * static_cast<double>(roll_.beforeFrames);
  if (heldBytes <= kPreRollBudgetBytes) return true;
  char text[160];
  std::snprintf(text, sizeof text,
                "--before %g would hold %.0f MB of decoded frames at this size; use a shorter --before, or --copy",
                settings_.beforeSeconds, heldBytes / (1 << 20));
  return Fail(text);
}

bool SpliceJob::MakeClipFolder() {
  if (settings_.output == ClipOutput::None) return true;
  std::error_code made;
  fs::create_directories(clipFolder_, made);
  if (made || !fs::is_directory(clipFolder_))
    return Fail("cannot create the clip folder " + clipFolder_ + (made ? ": " + made.message() : ""));
  return true;
}

void SpliceJob::StartDecoding() {
  const int cores = settings_.decoderThreads > 0 ? settings_.decoderThreads : platform::UsableCores();
  decoded_.Start(
      [this]() -> std::optional<QueuedFrame> {
        DecodedFrame frame;
        std::string problem;  // also in the reader's facts, judged at the end
        if (cancel_ || reader_.Next(frame, &problem) != MediaReader::Status::Frame) return std::nullopt;
        // A stand-in repeats another picture's properties, key flag included.
        const bool key = !frame.standIn && frame.frame->key_frame != 0;
        const std::int64_t bytePos = frame.standIn ? -1 : frame.frame->pkt_pos;
        return QueuedFrame{Share(std::move(frame.frame)), {frame.index, frame.pts, frame.timeSeconds},
                           std::move(frame.packet), frame.standIn, key, bytePos};
      },
      cores > 1);
}

void SpliceJob::StartWriting() {
  const VideoInfo& info = reader_.Info();
  // Scene clips of an MJPEG recording whose frames carry their packets are
  // requantised in the transform domain: a fraction of the cost of a full
  // decode and a new encode, and close to that picture. The editor
  // detector's clips keep the editor's own route, pixel for pixel, and so
  // does --exact, whose frames carry no packets.
  RequantizerMaker makeRequantizer;
  if (settings_.detector.kind == DetectorKind::Scene && info.packetsKept && info.codecName == "mjpeg")
    makeRequantizer = [width = info.width, height = info.height] {
      const std::vector<std::uint8_t> sample = video::media::AviWriter::SampleColourFrame(width, height);
      return video::media::JpegRequantizer::ForTarget(sample.data(), sample.size());
    };
  clipContainer_ = !settings_.clipContainer.empty()       ? settings_.clipContainer
                   : settings_.output == ClipOutput::Copy ? FittingCopyContainer(inputPath_)
                                                          : std::string();
  clipOutput_ = settings_.output == ClipOutput::Copy && !clipContainer_.empty() && clipContainer_ != "avi" &&
                        !ContainerTakes(inputPath_, clipContainer_)
                    ? ClipOutput::H264
                    : settings_.output;
  if (settings_.output == ClipOutput::Reencode)
    writer_ = std::thread([this, makeRequantizer] {
      RunReencodeWriter(commands_, inputPath_, failures_, outcomes_, std::move(wholeDecoder_),
                        settings_.detector.kind == DetectorKind::Scene ? ClipFrames::Direct : ClipFrames::ThroughBgr,
                        makeRequantizer);
    });
  else if (clipOutput_ == ClipOutput::Copy || clipOutput_ == ClipOutput::H264)
    writer_ = std::thread([this] { RunCopyWriter(commands_, inputPath_, failures_, outcomes_, cancel_, clipOutput_); });
}

void SpliceJob::AnalyseFrames() {
  while (std::optional<QueuedFrame> queued = decoded_.Next()) {
    if (cancel_) break;
    // A picture whose packet had no pts is timed by the decoder's guess.
    const bool guessed = !queued->standIn && queued->frame->pts == AV_NOPTS_VALUE;
    queued->stamp.timeSeconds =
        times_->Next(queued->stamp.pts, guessed ? FrameTimes::Stamp::Guessed : FrameTimes::Stamp::Stated);
    if (clipOutput_ == ClipOutput::Copy)
      anchors_.Frame(queued->stamp.index, times_->TakenPts(), queued->key, queued->bytePos, times_->SteppedBack());
    recent_.push_back(*queued);
    while (recent_.size() > keepFrames_) recent_.pop_front();
    const AnalysedFrame analysed =
        queued->standIn ? analyser_->AnalyseStandIn(queued->frame) : analyser_->Analyse(queued->frame);
    if (settings_.traceMeasures) result_.trace.measures.push_back(analysed.measure);
    pictures_.Frame(queued->stamp.index, queued->frame, analysed.measure, [this] { return analyser_->MovingAreas(); });
    Dispatch(planner_->Step(queued->stamp, analysed.delta, analysed.beganEarlier));
    if (clipOutput_ == ClipOutput::Copy) anchors_.ForgetBefore(planner_->EarliestFirstFrame());
    pictures_.SpliceRunning(planner_->SpliceActive());
    ++progress_.framesDone;
  }
  decoded_.Stop();  // lets the decoder stop when this loop left early
  result_.frames = reader_.FramesRead();
  if (!cancel_) Dispatch(planner_->Finish(result_.frames));
  recent_.clear();
}

// A kept event goes into the result as its clip closes; a copied clip holds
// what its key frames and timestamps allow, and the report says so.
CopyAnchors::Placed SpliceJob::Report(const ClipAction& action) {
  CopyAnchors::Placed placed{action.record};
  if (action.kind == ClipAction::Kind::Open) pictures_.Opened(action.clipId, action.frameIndex);
  if (action.kind != ClipAction::Kind::Close) return placed;
  if (clipOutput_ == ClipOutput::Copy) placed = anchors_.Place(action.record);
  const ClipRecord& record = placed.record;
  EventPictures made = pictures_.Closed(action.clipId);
  if (!record.kept) return placed;
  // The clip's name is filled in once its writer has finished it.
  ReportEvent event{inputPath_, record, {}, {}, std::move(made)};
  // The scene detector hands the rules a yes/no; its peak is the largest
  // changed share, in hundredths of a percent.
  if (settings_.detector.kind == DetectorKind::Scene)
    event.record.peakDelta = static_cast<std::int16_t>(
        std::clamp<long>(std::lround(event.pictures.peakMeasure * 100.0f), 0, INT16_MAX));
  result_.events.push_back(std::move(event));
  return placed;
}

void SpliceJob::Dispatch(const std::vector<ClipAction>& actions) {
  for (const ClipAction& action : actions) {
    const CopyAnchors::Placed placed = Report(action);
    const ClipRecord& record = placed.record;
    if (settings_.output == ClipOutput::None) continue;
    WriterCommand command;
    command.kind = action.kind;
    command.clipId = action.clipId;
    if (action.kind == ClipAction::Kind::Open) {
      command.finalPath = FolderPath(action.frameIndex);
    } else if (action.kind == ClipAction::Kind::Close) {
      command.finalPath = FolderPath(record.startFrame);
      command.record = record;
      command.firstBytePos = placed.bytePos;
      command.restartsBefore = placed.restartsBefore;
      command.passBytePos = placed.passBytePos;
      command.passRestarts = placed.passRestarts;
    } else {
      if (settings_.output != ClipOutput::Reencode) continue;
      // recent_ holds consecutive frames ending with the current one.
      if (recent_.empty() || action.frameIndex < recent_.front().stamp.index ||
          action.frameIndex > recent_.back().stamp.index)
        continue;  // cannot happen: the planner asks only for frames still held
      const QueuedFrame& held = recent_[static_cast<std::size_t>(action.frameIndex - recent_.front().stamp.index)];
      command.frame = held.frame;
      command.packet = held.packet;
    }
    commands_.Push(std::move(command));
  }
}

void SpliceJob::Finish() {
  if (cancel_) {
    commands_.Abandon();
  } else {
    commands_.Close();
  }
  if (writer_.joinable()) writer_.join();

  if (settings_.output != ClipOutput::None) {
    for (ReportEvent& event : result_.events) {
      event.clipName = outcomes_.NameOf(event.record.clipId, &event.clipError);
      if (event.clipName.empty() && event.clipError.empty())
        event.clipError = cancel_ ? "not written: the run was stopped" : "not written";
    }
  }

  const ReadFacts facts = reader_.Facts();
  const Verdict verdict = JudgeInput(facts);
  result_.status = verdict.outcome;
  result_.message = verdict.message;
  result_.framesExpected = verdict.framesExpected;
  result_.secondsExpected = verdict.secondsExpected;
  result_.secondsRead = facts.secondsRead;
  result_.damagedFrames = facts.damagedFrames;
  if (cancel_) {
    result_.status = FileResult::Status::Failed;
    result_.message = "stopped before the end, after frame " + std::to_string(result_.frames);
  } else if (failures_.Any()) {
    result_.status = FileResult::Status::Failed;
    result_.message = failures_.Text() + (verdict.message.empty() ? "" : "; " + verdict.message);
  }
}

FileResult SpliceFile(const std::string& inputPath, const std::string& clipFolder, const JobSettings& settings,
                      FileProgress& progress, const std::atomic<bool>& cancel) {
  FileResult result;
  SpliceJob job(inputPath, clipFolder, settings, progress, cancel, result);
  if (!job.Prepare()) return result;
  job.StartDecoding();
  job.StartWriting();
  job.AnalyseFrames();
  job.Finish();
  return result;
}

std::string Summary(const FileResult& result) {
  std::string text = OutcomeName(result.status);
  if (result.status == FileResult::Status::Complete)
    return text + ", " + std::to_string(result.frames) + " frames";
  return text + ": " + result.message;
}

}  // namespace

FileResult RunFileJob(const std::string& inputPath, const std::string& clipFolder, const JobSettings& settings,
                      FileProgress& progress, const std::atomic<bool>& cancel) {
  progress.started = true;
  const FileState before = StateOf(inputPath);
  const bool writtenBefore = OpenForWriting(inputPath);
  FileResult result = SpliceFile(inputPath, clipFolder, settings, progress, cancel);
  const double readSeconds = result.secondsRead > 0 ? result.secondsRead
                             : result.fps > 0       ? static_cast<double>(result.frames) / result.fps
                                                    : 0.0;
  result.start = FindRecordingStart(inputPath, QString::fromStdString(settings.nameTimePattern), readSeconds);
  // A recording still being written is judged again once it is finished:
  // what was read of it says nothing of what it will hold.
  if (result.status != Outcome::Failed &&
      (writtenBefore || !(StateOf(inputPath) == before) || OpenForWriting(inputPath))) {
    result.status = Outcome::Growing;
    result.message = "it is still being written (it grew while it was read, or a program has it open for "
                     "writing): scan it again once it is finished; read so far: " +
                     std::to_string(result.frames) + " frames";
  }
  progress.outcome = result.status;
  progress.summary = Summary(result);
  progress.finished = true;
  return result;
}

}  // namespace batch
