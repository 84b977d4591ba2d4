#include "headless/recording_loop.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>

#include "headless/camera_controls.h"
#include "headless/source_time.h"
#include "capture/capture_clock.h"
#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace headless {

using video::VideoError;
using namespace video::engine::capture;

namespace {

// Read is asked to wait no longer than this, so that the loop gets back to the stop flag, finished
// files and progress several times a second even when no picture comes.
constexpr int kReadTimeoutMs = 200;
// A live source that sends nothing for this long is taken as lost.
constexpr std::int64_t kSilenceLimitUs = 5'000'000;
// A file source is read ahead of the encoder by at most this many pictures.
constexpr int kFileReadAhead = 8;
constexpr qint64 kPruneIntervalMs = 60'000;

// Size of the picture with its rows packed tightly: 640 x 480 in YUV 4:2:0 is 460,800 bytes.
// FFmpeg returns a negative number for a format or size it cannot work out, which counts as 0
// here.
std::int64_t BytesOf(const AVFrame& frame) {
  return std::max(0, av_image_get_buffer_size(static_cast<AVPixelFormat>(frame.format),
                                              frame.width, frame.height, 1));
}

// A changed share as the hooks give it: a percentage of the watched area.
// As many as the web face keeps.
constexpr std::size_t kEarlierEventsTold = 200;

QString PeakPercent(double share) { return QString::number(share * 100.0, 'f', 2); }

// 3725 seconds become 01:02:05. Two digits are a minimum, so 100 hours show as 100:00:00.
QString Clock(std::int64_t seconds) {
  return QString("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QChar('0'))
      .arg(seconds / 60 % 60, 2, 10, QChar('0'))
      .arg(seconds % 60, 2, 10, QChar('0'));
}

}  // namespace

RecordingLoop::RecordingLoop(RecordOptions options, RecordingLoopParts parts, StatusLog& status,
                             const std::atomic<bool>& stop)
    : options_(std::move(options)),
      parts_(std::move(parts)),
      status_(status),
      stop_(stop),
      namer_(options_.namePattern),
      events_(options_.outputFolder),
      onEventStart_("--on-event-start", options_.onEventStart, "TAMBLET_",
                    std::chrono::milliseconds(std::llround(options_.hookSeconds * 1000))),
      onEventEnd_("--on-event-end", options_.onEventEnd, "TAMBLET_",
                  std::chrono::milliseconds(std::llround(options_.hookSeconds * 1000))) {}

// After a normal end of Run both calls find nothing to do. They matter when Run is left by an
// exception with a clip still open.
RecordingLoop::~RecordingLoop() {
  CloseClip();
  CollectFinished(true);
}

RecordOutcome RecordingLoop::Run() {
  const QString sourceName = parts_.source.device->Name();
  if (!OpenFolder()) return outcome_.value_or(RecordOutcome::WriteFailed);
  if (options_.mode == RecordMode::MotionOnly && !parts_.gate) {
    status_.Message(parts_.wallClock(), "no motion detector");
    return RecordOutcome::WriteFailed;
  }
  bool reopening = false;
  std::int64_t lastFrameUs = NowUs();
  while (!outcome_ && !stop_.load()) {
    if (!CollectFinished(false)) break;
    if (!sourceOpen_) {
      if (reopening) WaitBeforeReopening();
      if (stop_.load()) break;
      reopening = true;
      if (!OpenSource()) {
        if (parts_.source.kind == SourceKind::File) outcome_ = RecordOutcome::SourceFailed;
        continue;
      }
      if (!ChooseRoute()) break;
      lastFrameUs = NowUs();
    }
    DeviceFrame frame;
    const ReadStatus read = parts_.source.device->Read(kReadTimeoutMs, frame);
    if (read == ReadStatus::Frame) {
      lastFrameUs = NowUs();
      if (copying_) {
        if (!HandleCopied(frame)) break;
      } else {
        if (frame.kind == FrameKind::Audio && frame.frame) HandleSound(frame);
        if (frame.kind == FrameKind::Video && frame.frame && !HandleFrame(frame)) break;
      }
    } else if (read == ReadStatus::Timeout) {
      if (NowUs() - lastFrameUs > kSilenceLimitUs) LoseSource("no picture for 5 seconds");
    } else if (parts_.source.kind == SourceKind::File) {
      outcome_ = RecordOutcome::SourceEnded;
    } else if (stop_.load()) {
      break;  // a stop cuts the stream off: that is no loss
    } else {
      LoseSource(read == ReadStatus::Gone ? "the source ended" : "the source failed");
    }
    ShowProgress();
  }
  EndEvents();
  CollectFinished(true);
  // The last event's programs end (or are stopped at their limit) first.
  Said(onEventStart_.Wait());
  Said(onEventEnd_.Wait());
  if (sourceOpen_) parts_.source.device->Close();
  sourceOpen_ = false;
  const RecordOutcome outcome = outcome_.value_or(RecordOutcome::Stopped);
  status_.Message(parts_.wallClock(),
                  QString("%1: %2 pictures from %3, %4 files finished, %5 dropped")
                      .arg(outcome == RecordOutcome::SourceEnded ? "end of the source" : "stopped")
                      .arg(delivered_)
                      .arg(sourceName)
                      .arg(filesFinished_)
                      .arg(FramesDropped()));
  return outcome;
}

bool RecordingLoop::OpenFolder() {
  QString error;
  folder_ = OutputFolder::Open(options_.outputFolder, &error);
  if (folder_) journal_ = RecordingJournal::Open(*folder_, options_.recorderName, &error);
  if (!journal_) {
    status_.Message(parts_.wallClock(), error);
    // Two recorders of one name in one folder is a setting to change.
    if (folder_) outcome_ = RecordOutcome::BadSettings;
    return false;
  }
  if (folder_->Look(RecordingJournal::kOlderSharedFileName))
    status_.Message(parts_.wallClock(),
                    QString("%1 in %2 is an older version's list, shared by every recorder of the folder: "
                            "it cannot tell whose its files are, so it is left as it is and none of them "
                            "is removed")
                        .arg(RecordingJournal::kOlderSharedFileName, options_.outputFolder));
  for (const QString& name : journal_->ClearUnfinished({}))
    status_.Message(parts_.wallClock(),
                    QString("removed %1, which was stopped before its first picture was written").arg(name));
  TellEarlierEvents();
  return true;
}

void RecordingLoop::TellEarlierEvents() {
  if (!parts_.observer) return;
  // The log is shared by every recorder of the folder: only the events
  // whose files this recorder's own list still holds are its own.
  QSet<QString> kept;
  for (const JournalEntry& entry : journal_->Entries())
    if (entry.kind == JournalEntry::Kind::File) kept.insert(entry.name);
  for (const EventRow& row : events_.ReadLast(kEarlierEventsTold)) {
    if (row.kind != "motion" || !kept.contains(row.file)) continue;
    RecordingNotice notice{parts_.source.device->Name(), row.start, row.end, row.file,
                           QDir(options_.outputFolder).absoluteFilePath(row.file), row.frames, true};
    const QString suffix = "." + QFileInfo(row.file).suffix();
    const QString picture = (row.file.endsWith(suffix) ? row.file.chopped(suffix.size()) : row.file) + ".peak.jpg";
    if (kept.contains(picture)) notice.peakPicture = picture;
    parts_.observer->EarlierEvent(notice);
  }
}

std::shared_ptr<RecordingFile> RecordingLoop::CreateFile(const QDateTime& start) {
  const QSet<QString> inUse = NamesInUse();
  for (int n = 1; n < 10000; ++n) {
    const QString name = namer_.NameFor(start, n, video::media::ExtensionOf(container_));
    if (name.isEmpty()) break;
    if (inUse.contains(name)) continue;
    RecordingFile::Created created = RecordingFile::Create(*folder_, name);
    for (const FolderMade& made : created.foldersMade)
      journal_->Add({JournalEntry::Kind::Folder, 0, made.identity, made.name});
    switch (created.outcome) {
      case CreateOutcome::Created:
        if (!journal_->Add({JournalEntry::Kind::File, start.toMSecsSinceEpoch(), created.file->Identity(), name}))
          status_.Message(parts_.wallClock(),
                          QString("cannot add %1 to the list of recordings in %2; it will not be removed when old")
                              .arg(name, options_.outputFolder));
        return created.file;
      case CreateOutcome::NameTaken:
        status_.Message(parts_.wallClock(), QString("skipped the name %1: a file has it").arg(name));
        continue;
      case CreateOutcome::NameIsLink:
        status_.Message(parts_.wallClock(),
                        QString("skipped the name %1: it is a link, and recordings are never written through "
                                "links")
                            .arg(name));
        continue;
      case CreateOutcome::Failed:
        break;
    }
    const int errorNumber = created.errorNumber;
    const bool full = errorNumber == ENOSPC || errorNumber == EDQUOT;
    status_.Message(parts_.wallClock(),
                    errorNumber == ELOOP || errorNumber == ENOTDIR
                        ? QString("cannot create %1 in %2: a folder on the way is a link or no folder, and "
                                  "recordings are never written through links")
                              .arg(name, options_.outputFolder)
                        : QString("%1cannot create %2 in %3: %4")
                              .arg(full ? "the disk is full: " : "", name, options_.outputFolder,
                                   qt_error_string(errorNumber)));
    outcome_ = full ? RecordOutcome::DiskFull : RecordOutcome::WriteFailed;
    return nullptr;
  }
  status_.Message(parts_.wallClock(), QString("cannot make a file name from \"%1\" in %2")
                                          .arg(options_.namePattern, options_.outputFolder));
  outcome_ = RecordOutcome::WriteFailed;
  return nullptr;
}

bool RecordingLoop::OpenSource() {
  OpenRequest request;
  request.format = options_.format;
  request.withAudio = options_.withAudio;
  request.audio = options_.audio;
  request.delivery = picturesOnly_ ? Delivery::Pictures : DeliveryFor(options_, parts_.source.kind);
  CaptureDevice& device = *parts_.source.device;
  opened_ = device.Open(request);
  if (opened_.error != VideoError::None) {
    device.Close();
    status_.Message(parts_.wallClock(), QString("cannot open %1: %2").arg(device.Name(), opened_.detail));
    return false;
  }
  sourceOpen_ = true;
  // Every opening: a camera that was unplugged comes back with its defaults.
  for (const QString& problem : ApplyCameraControls(device, options_.cameraControls))
    status_.Message(parts_.wallClock(), problem);
  timeline_.emplace(opened_.format.framesPerSecond > 0 ? opened_.format.framesPerSecond : 25);
  if (parts_.source.kind == SourceKind::File && !sourceStart_.isValid()) {
    const SourceStart start = FileStartTime(options_.source);
    sourceStart_ = start.time;
    if (sourceStart_.isValid()) timeSource_ = start.source;
    if (sourceStart_.isValid())
      status_.Message(parts_.wallClock(), QString("its pictures are dated from %1 (%2)")
                                              .arg(sourceStart_.toLocalTime().toString(Qt::ISODate), start.from));
  }
  if (parts_.gate) parts_.gate->Reset(timeline_->FramesPerSecond());
  if (options_.mode == RecordMode::MotionOnly) {
    // The batch splicer's rules for the scene detector, in this source's frames.
    motion::RollSettings roll =
        motion::RollSettings::FromSeconds(options_.beforeSeconds, options_.afterSeconds, timeline_->FramesPerSecond());
    // One file per stretch of motion: an event that starts within the last
    // one's --after goes on in its file.
    roll.overlap = motion::Overlap::OneClip;
    roll.segmentFrames = SegmentSlots();
    planner_.emplace(motion::ForRate(motion::SceneSpliceRules(), timeline_->FramesPerSecond()), roll);
  }
  status_.Message(parts_.wallClock(), QString("opened %1: %2 x %3 at %4 frames per second")
                                          .arg(device.Name())
                                          .arg(opened_.format.width)
                                          .arg(opened_.format.height)
                                          .arg(timeline_->FramesPerSecond()));
  return true;
}

void RecordingLoop::LoseSource(const QString& why) {
  // The event ends where the source was lost.
  EndEvents();
  preRollSound_.clear();
  packetRing_.Clear();
  parts_.source.device->Close();
  sourceOpen_ = false;
  const QDateTime now = parts_.wallClock();
  if (!lostAt_.isValid()) {
    lostAt_ = now;
    lostWhy_ = why;
  }
  status_.Message(now, QString("lost %1: %2; reopening").arg(parts_.source.device->Name(), why));
}

void RecordingLoop::WaitBeforeReopening() {
  // With a limit of 30 the waits are 1, 2, 4, 8, 16, 30, 30 seconds. HandleFrame sets the value
  // back to 0 when a picture arrives; a successful opening alone does not.
  backoffSeconds_ = backoffSeconds_ == 0 ? 1 : std::min(2 * backoffSeconds_, parts_.maxBackoffSeconds);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(backoffSeconds_);
  // Short naps so that a stop request is answered at once.
  while (!stop_.load() && std::chrono::steady_clock::now() < until) {
    if (!CollectFinished(false)) return;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        until - std::chrono::steady_clock::now());
    status_.Progress(parts_.wallClock(), QString("waiting for %1, next attempt in %2 s")
                                             .arg(parts_.source.device->Name())
                                             .arg(left.count() + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void RecordingLoop::HandleSound(DeviceFrame& frame) {
  if (!timeline_ || !timeline_->Started()) return;  // a file's sound starts with its first picture
  const std::int64_t sinceStartUs = timeline_->SinceStartUs(frame.captureUs);
  if (clip_) {
    clip_->writer->PushAudio(std::move(frame.frame), sinceStartUs - timeline_->SlotUs(clip_->firstSlot));
    return;
  }
  if (options_.mode != RecordMode::MotionOnly) return;
  preRollSound_.push_back({std::move(frame.frame), sinceStartUs});
  // Sound from before the oldest held picture is never written.
  const std::int64_t keepFromUs = held_.empty() ? sinceStartUs : timeline_->SlotUs(held_.front().slot);
  while (preRollSound_.size() > 1 && preRollSound_[1].sinceStartUs <= keepFromUs) preRollSound_.pop_front();
}

void RecordingLoop::SourceIsBack(const QDateTime& now) {
  if (backoffSeconds_ != 0) backoffSeconds_ = 0;
  if (lostAt_.isValid()) {
    status_.Message(now, QString("gap of %1 s in %2 (%3)")
                             .arg(lostAt_.msecsTo(now) / 1000.0, 0, 'f', 1)
                             .arg(parts_.source.device->Name(), lostWhy_));
    events_.Append({"gap", lostAt_, now, {}, -1, lostWhy_});
    lostAt_ = {};
  }
}

bool RecordingLoop::HandleFrame(DeviceFrame& frame) {
  const QDateTime now = parts_.wallClock();
  SourceIsBack(now);
  const std::int64_t slot = timeline_->Place(frame.captureUs);
  if (slot < 0) {
    ++dropped_;
    return true;
  }
  // A file that does not say when it was made is dated from when its first
  // picture was read; its pictures then follow its own times, not the time
  // they took to read.
  if (parts_.source.kind == SourceKind::File && !sourceStart_.isValid())
    sourceStart_ = now.addMSecs(-timeline_->SlotUs(slot) / 1000);
  // When the picture was taken: now for a live source; for a file, its own
  // start and the picture's place in it.
  const QDateTime wall = sourceStart_.isValid() ? sourceStart_.addMSecs(timeline_->SlotUs(slot) / 1000) : now;
  ++delivered_;
  if (parts_.observer) parts_.observer->Picture(*frame.frame);
  if (options_.mode == RecordMode::Continuous) {
    if (clip_ && slot - clip_->firstSlot >= SegmentSlots()) CloseClip();
    if (!clip_ && !StartClip(wall, slot)) return false;
    return Push(std::move(frame.frame), slot, wall);
  }

  QString problem;
  const Motion motion = parts_.gate->Feed(*frame.frame, &problem);
  if (motion == Motion::CannotWatch) {
    status_.Message(wall, problem);
    outcome_ = RecordOutcome::BadSettings;
    return false;
  }
  NotePeak(*frame.frame);
  const std::int64_t bytes = BytesOf(*frame.frame);
  held_.push_back({std::move(frame.frame), slot, wall, bytes});
  heldBytes_ += bytes;
  const motion::FrameStamp stamp{slot, slot, static_cast<double>(timeline_->SlotUs(slot)) / 1e6};
  if (!Follow(planner_->Step(stamp, motion == Motion::Moving ? motion::kSceneMoving : 0))) return false;
  // Keep what the next event's pre-roll needs, and no more.
  const std::int64_t keepFrom = slot + 1 - planner_->HeldFrames();
  while (!held_.empty() && (held_.front().slot < keepFrom || !held_.front().frame ||
                            (heldBytes_ > parts_.maxPreRollBytes && held_.size() > 1))) {
    heldBytes_ -= held_.front().bytes;
    held_.pop_front();
  }
  return true;
}

bool RecordingLoop::Follow(const std::vector<motion::ClipAction>& actions) {
  for (const motion::ClipAction& action : actions) {
    switch (action.kind) {
      case motion::ClipAction::Kind::Open:
        eventOpening_ = true;
        break;
      case motion::ClipAction::Kind::Frame: {
        auto held = std::find_if(held_.begin(), held_.end(),
                                 [&](const HeldFrame& h) { return h.slot == action.frameIndex; });
        if (held == held_.end() || !held->frame) break;  // beyond the bound on held pictures
        if (eventOpening_) {
          eventOpening_ = false;
          if (!StartClip(held->wall, held->slot)) return false;
          // The sound of the pre-roll's time, as far as it was kept.
          for (HeldSound& sound : preRollSound_)
            if (sound.sinceStartUs >= timeline_->SlotUs(held->slot))
              clip_->writer->PushAudio(std::move(sound.frame), sound.sinceStartUs - timeline_->SlotUs(clip_->firstSlot));
          preRollSound_.clear();
        }
        if (!clip_) break;
        // A long event is cut into files of --segment minutes.
        if (action.newSegment) {
          CloseClip(Keep::Yes);
          if (!StartClip(held->wall, held->slot)) return false;
        }
        heldBytes_ -= held->bytes;
        held->bytes = 0;
        if (!Push(std::move(held->frame), held->slot, held->wall)) return false;
        break;
      }
      case motion::ClipAction::Kind::Close:
        eventOpening_ = false;
        CloseClip(action.record.kept ? Keep::Yes : Keep::No);
        break;
    }
  }
  return true;
}

void RecordingLoop::NotePeak(const AVFrame& frame) {
  const double share = parts_.gate->LastChangedShare();
  eventPeakShare_ = clip_ ? std::max(eventPeakShare_, share) : share;
  // While quiet only the picture just seen is kept (by reference): it may
  // be the one that starts the event.
  if (!clip_) peakPicture_.Reset();
  peakPicture_.Offer(frame, share);
}

QString RecordingLoop::WritePeakPicture(const FinishedClip& clip, const QString& recording) {
  if (!clip.peakFrame) return {};
  const std::string jpeg = PeakPicture::JpegOf(*clip.peakFrame);
  const QString suffix = "." + QFileInfo(recording).suffix();
  const QString name = (recording.endsWith(suffix) ? recording.chopped(suffix.size()) : recording) + ".peak.jpg";
  if (jpeg.empty()) {
    status_.Message(parts_.wallClock(), QString("no picture for %1: it cannot be made into a JPEG").arg(name));
    return {};
  }
  // Created as the recordings are: never over a file or through a link.
  RecordingFile::Created created = RecordingFile::Create(*folder_, name);
  if (created.outcome != CreateOutcome::Created) {
    status_.Message(parts_.wallClock(),
                    QString("no picture %1: %2")
                        .arg(name, created.outcome == CreateOutcome::NameTaken ? "a file has the name"
                                   : created.outcome == CreateOutcome::NameIsLink
                                       ? "the name is a link, and nothing is written through links"
                                       : qt_error_string(created.errorNumber)));
    return {};
  }
  // Listed at once, as a recording is, so that one left unfinished by a
  // crash is cleared at the next start.
  journal_->Add({JournalEntry::Kind::File, clip.startMs, created.file->Identity(), name});
  const int size = static_cast<int>(jpeg.size());
  if (created.file->WriteAt(0, reinterpret_cast<const std::uint8_t*>(jpeg.data()), size) != 0 ||
      !created.file->Publish()) {
    created.file->Discard();
    status_.Message(parts_.wallClock(), QString("cannot write the picture %1").arg(name));
    return {};
  }
  const QString published = created.file->PublishedName();
  if (published != name) journal_->Add({JournalEntry::Kind::File, clip.startMs, created.file->Identity(), published});
  return QDir(options_.outputFolder).absoluteFilePath(published);
}

std::int64_t RecordingLoop::SegmentSlots() const {
  return std::max<std::int64_t>(1, timeline_->SlotsIn(options_.segmentMinutes * 60.0));
}

void RecordingLoop::EndEvents() {
  if (planner_ && timeline_) {
    const std::vector<motion::ClipAction> last = planner_->Finish(std::numeric_limits<std::int64_t>::max());
    if (copying_) {
      FollowCopied(last);
    } else {
      Follow(last);
    }
  }
  planner_.reset();
  eventOpening_ = false;
  held_.clear();
  heldBytes_ = 0;
  CloseClip(Keep::Yes);
}

bool RecordingLoop::StartClip(const QDateTime& start, std::int64_t firstSlot) {
  std::shared_ptr<RecordingFile> file = CreateFile(start);
  if (!file) return false;
  const QString name = file->Name();
  RecordingPlan plan;
  plan.fileName = QDir(options_.outputFolder).filePath(name);
  plan.width = options_.format.width > 0 ? options_.format.width : opened_.format.width;
  plan.height = options_.format.height > 0 ? options_.format.height : opened_.format.height;
  plan.framesPerSecond = timeline_->FramesPerSecond();
  plan.sourcePixelFormat = opened_.format.pixelFormat;
  plan.compression = options_.compression;
  // The source's sound, at its own rate, where it has some.
  // A camera's sound comes as it was asked for; a stream says what it has.
  const int sampleRate = opened_.audioSampleRate > 0 ? opened_.audioSampleRate : options_.audio.sampleRate;
  const int channels = opened_.audioChannels > 0 ? opened_.audioChannels : options_.audio.channels;
  plan.withAudio = opened_.hasAudio && sampleRate > 0 && channels > 0;
  if (plan.withAudio) {
    plan.sampleRate = sampleRate;
    plan.channels = std::min(channels, 2);
  }
  plan.container = container_;
  if (copying_) {
    plan.copyVideo = opened_.videoParameters;
    plan.copyAudio = opened_.audioParameters;
    plan.withAudio = plan.copyAudio != nullptr;
  }
  plan.sink = file;
  plan.onFirstPictureOnDisk = [file] { file->Publish(); };
  auto onDisk = std::make_shared<std::atomic<std::int64_t>>(0);
  plan.onRefreshed = [onDisk](std::int64_t pictures) { onDisk->store(pictures); };
  VideoError error = VideoError::None;
  QString detail;
  std::unique_ptr<ClipWriter> writer = parts_.writers(plan, &error, &detail);
  if (!writer) {
    if (error == VideoError::DiskFull) {
      status_.Message(parts_.wallClock(),
                      QString("the disk is full: cannot create %1; recording stopped").arg(plan.fileName));
      outcome_ = RecordOutcome::DiskFull;
    } else {
      status_.Message(parts_.wallClock(), QString("cannot create %1: %2").arg(plan.fileName, detail));
      outcome_ = RecordOutcome::WriteFailed;
    }
    return false;
  }
  clip_ = OpenClip{std::move(writer), file, name, start, start, firstSlot, onDisk, 0};
  status_.Message(parts_.wallClock(), QString("recording %1").arg(name));
  if (options_.mode == RecordMode::MotionOnly && parts_.observer)
    parts_.observer->EventStarted({parts_.source.device->Name(), start, {}, name,
                                   QDir(options_.outputFolder).absoluteFilePath(name), -1, true});
  if (options_.mode == RecordMode::MotionOnly)
    Said(onEventStart_.Run({{"EVENT", "start"},
                            {"CAMERA", parts_.source.device->Name()},
                            {"START", start.toString(Qt::ISODateWithMs)},
                            {"FILE", QDir(options_.outputFolder).absoluteFilePath(name)},
                            {"PEAK", PeakPercent(eventPeakShare_)}}));
  Prune();
  return true;
}

bool RecordingLoop::Push(video::media::AvFramePtr frame, std::int64_t slot, const QDateTime& wall) {
  ClipWriter& writer = *clip_->writer;
  writer.Push(std::move(frame), timeline_->SlotUs(slot - clip_->firstSlot));
  if (parts_.source.kind == SourceKind::File) writer.WaitForRoom(kFileReadAhead);
  clip_->lastWall = wall;
  if (writer.Error() == VideoError::None) return true;
  // The finished file and the reason are reported by CollectFinished.
  CloseClip();
  CollectFinished(true);
  if (!outcome_) outcome_ = RecordOutcome::WriteFailed;
  return false;
}

void RecordingLoop::CloseClip(Keep keep) {
  if (!clip_) return;
  OpenClip clip = std::move(*clip_);
  clip_.reset();
  FinishedClip finished{clip.name, clip.start, clip.lastWall, 0, 0, VideoError::None};
  finished.kept = keep == Keep::Yes;
  finished.startMs = clip.start.toMSecsSinceEpoch();
  finished.identity = clip.file->Identity();
  finished.peakShare = eventPeakShare_;
  finished.peakFrame = peakPicture_.Take();
  auto writer = std::shared_ptr<ClipWriter>(std::move(clip.writer));
  finishing_.emplace_back(clip.name, std::async(std::launch::async, [writer, file = clip.file, finished]() mutable {
                            finished.error = writer->Finish();
                            finished.frames = writer->FramesWritten();
                            finished.pushed = writer->FramesPushed();
                            // A file without a picture is no recording, nor
                            // is an event shorter than the rules keep.
                            if (finished.frames > 0 && finished.kept) {
                              finished.named = file->Publish();
                              if (finished.named && file->PublishedName() != finished.name)
                                finished.namedAs = file->PublishedName();
                            } else {
                              file->Discard();
                              finished.named = false;
                            }
                            return finished;
                          }));
}

bool RecordingLoop::CollectFinished(bool wait) {
  bool ok = true;
  while (!finishing_.empty()) {
    auto& future = finishing_.front().second;
    if (!wait && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
    const FinishedClip clip = future.get();
    finishing_.pop_front();
    ++filesFinished_;
    droppedInFiles_ += std::max<std::int64_t>(0, clip.pushed - clip.frames);
    QString text = QString("finished %1: %2 frames").arg(clip.name).arg(clip.frames);
    if (clip.pushed > clip.frames)
      text += QString(", %1 pictures could not be written").arg(clip.pushed - clip.frames);
    if (!clip.kept) {
      text += " (an event shorter than the shortest kept: removed)";
    } else if (clip.frames == 0) {
      text += " (no picture: removed)";
    } else if (!clip.named) {
      text += QString(" (no name was free: it is %1)").arg(RecordingFile::PartialName(clip.name));
    } else if (!clip.namedAs.isEmpty()) {
      // Its list line follows it to the name it got.
      text += QString(" (another file took its name meanwhile: it is %1)").arg(clip.namedAs);
      journal_->Add({JournalEntry::Kind::File, clip.startMs, clip.identity, clip.namedAs});
    }
    // Said when it is known, so that the log stays in time order (the next
    // file may have started meanwhile); the event log keeps the clip's end.
    status_.Message(parts_.wallClock(), text);
    const QString finalName = clip.namedAs.isEmpty() ? clip.name : clip.namedAs;
    const bool motionOnly = options_.mode == RecordMode::MotionOnly;
    const QString picture =
        motionOnly && clip.kept && clip.named && clip.frames > 0 ? WritePeakPicture(clip, finalName) : QString();
    if (parts_.observer && clip.kept && (clip.frames > 0 || motionOnly)) {
      RecordingNotice notice{parts_.source.device->Name(), clip.start, clip.end, finalName,
                             QDir(options_.outputFolder).absoluteFilePath(finalName), clip.frames, motionOnly};
      if (motionOnly) {
        notice.peakPercent = clip.peakShare * 100.0;
        if (!picture.isEmpty()) notice.peakPicture = QDir(options_.outputFolder).relativeFilePath(picture);
      }
      parts_.observer->FileFinished(notice);
    }
    if (motionOnly) {
      if (clip.kept) events_.Append({"motion", clip.start, clip.end, clip.name, clip.frames, {}, timeSource_});
      Said(onEventEnd_.Run({{"EVENT", "end"},
                            {"CAMERA", parts_.source.device->Name()},
                            {"START", clip.start.toString(Qt::ISODateWithMs)},
                            {"END", clip.end.toString(Qt::ISODateWithMs)},
                            {"FILE", QDir(options_.outputFolder).absoluteFilePath(finalName)},
                            {"FRAMES", QString::number(clip.frames)},
                            {"PEAK", PeakPercent(clip.peakShare)},
                            {"PICTURE", picture}}));
    }
    if (clip.error == VideoError::None) continue;
    ok = false;
    if (clip.error == VideoError::DiskFull) {
      status_.Message(parts_.wallClock(),
                      QString("the disk is full: recording stopped; %1 is finished with %2 frames")
                          .arg(clip.name)
                          .arg(clip.frames));
      if (!outcome_) outcome_ = RecordOutcome::DiskFull;
    } else {
      status_.Message(parts_.wallClock(),
                      QString("cannot write %1 (error %2): recording stopped; the file keeps %3 frames")
                          .arg(clip.name)
                          .arg(static_cast<int>(clip.error))
                          .arg(clip.frames));
      if (!outcome_) outcome_ = RecordOutcome::WriteFailed;
    }
  }
  return ok;
}

std::int64_t RecordingLoop::FramesDropped() const {
  // Files still finishing say what they lost once they are collected.
  return dropped_ + droppedInFiles_ + (clip_ ? clip_->writer->FramesDropped() : 0);
}

void RecordingLoop::Prune() {
  if (options_.maxDiskBytes <= 0 && options_.keepDays <= 0) return;
  const QDateTime now = parts_.wallClock();
  lastPrune_ = now;
  for (const QString& name :
       journal_->Prune(options_.maxDiskBytes, options_.keepDays, now, NamesInUse()))
    status_.Message(now, QString("removed the old recording %1").arg(name));
}

void RecordingLoop::Said(const QString& line) {
  if (!line.isEmpty()) status_.Message(parts_.wallClock(), line);
}

void RecordingLoop::ShowProgress() {
  Said(onEventStart_.Poll());
  Said(onEventEnd_.Poll());
  const QDateTime now = parts_.wallClock();
  // What a kill would leave of the open file, for whoever watches closely.
  if (options_.verbose && clip_ && clip_->onDisk->load() > clip_->onDiskTold) {
    clip_->onDiskTold = clip_->onDisk->load();
    status_.Message(now, QString("%1 holds %2 pictures on disk").arg(clip_->name).arg(clip_->onDiskTold));
  }
  if (lastPrune_.isValid() && lastPrune_.msecsTo(now) >= kPruneIntervalMs) Prune();
  if (!lastPrune_.isValid()) lastPrune_ = now;
  QString state;
  if (!sourceOpen_) {
    state = QString("waiting for %1").arg(parts_.source.device->Name());
  } else if (clip_) {
    state = QString("recording %1: %2 in this file, %3 pictures in all, %4 dropped")
                .arg(clip_->name, Clock(clip_->start.secsTo(now)))
                .arg(delivered_)
                .arg(FramesDropped());
  } else {
    state = QString("watching for motion  %1 pictures, %2 files").arg(delivered_).arg(filesFinished_);
  }
  status_.Progress(now, state);
}

// Includes clips still finishing on helper threads; without them Prune could remove a file that is
// still being written.
QSet<QString> RecordingLoop::NamesInUse() const {
  QSet<QString> names;
  if (clip_) names.insert(clip_->name);
  for (const auto& [name, future] : finishing_) names.insert(name);
  return names;
}

}  // namespace headless
