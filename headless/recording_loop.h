#pragma once
// The recorder: reads one source until stopped and writes its pictures into
// files, cut every segment or around motion, reopening a source that drops
// and keeping the folder within its limits.
//
// Threads: Run blocks the calling thread, which reads the source and feeds
// the writers; finished files are closed on helper threads so that a cut
// never holds up the reading. `stop` may be set from any thread (a signal).

#include <QDateTime>
#include <QSet>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "platform/event_hook.h"
#include "headless/clip_writer.h"
#include "headless/event_log.h"
#include "headless/file_namer.h"
#include "headless/frame_timeline.h"
#include "headless/motion_gate.h"
#include "headless/record_options.h"
#include "headless/output_folder.h"
#include "headless/packet_ring.h"
#include "headless/peak_picture.h"
#include "headless/recording_file.h"
#include "headless/recording_journal.h"
#include "headless/recording_observer.h"
#include "headless/source_catalog.h"
#include "headless/status_log.h"
#include "motion/event_planner.h"

namespace headless {

enum class RecordOutcome {
  Stopped,       // asked to stop; every file finished
  SourceEnded,   // a file source came to its end
  DiskFull,      // the disk filled; the open file was finished
  WriteFailed,   // the folder cannot be written
  SourceFailed,  // a file source could not be read
  BadSettings,   // the motion gate cannot watch the source's pictures (a region outside them)
};

struct RecordingLoopParts {
  Source source;
  ClipWriterFactory writers;
  std::unique_ptr<MotionGate> gate;  // needed for RecordMode::MotionOnly
  std::function<QDateTime()> wallClock = [] { return QDateTime::currentDateTime(); };
  // Waits between attempts to reopen a live source: 1, 2, 4, ... this many seconds.
  int maxBackoffSeconds = 30;
  // A bound on the pictures kept for --before, whatever their count.
  std::int64_t maxPreRollBytes = 512LL << 20;
  // Told of pictures and events (a live view, notices); null: nobody. Not
  // owned; outlives the loop.
  RecordingObserver* observer = nullptr;
};

// What the recorder asks of its source: pictures to encode, or packets to
// copy (with pictures for the detector when it watches for motion, reduced
// unless regions or an object size in pixels need the whole picture).
video::engine::capture::Delivery DeliveryFor(const RecordOptions& options, SourceKind kind);

class RecordingLoop {
 public:
  RecordingLoop(RecordOptions options, RecordingLoopParts parts, StatusLog& status,
                const std::atomic<bool>& stop);
  ~RecordingLoop();

  RecordOutcome Run();

  // For the summary and tests.
  std::int64_t FramesDelivered() const { return delivered_; }
  // Every picture lost: off the timeline, or not written into its file.
  std::int64_t FramesDropped() const;
  std::int64_t FilesFinished() const { return filesFinished_; }

 private:
  struct OpenClip {
    std::unique_ptr<ClipWriter> writer;
    std::shared_ptr<RecordingFile> file;
    QString name;
    QDateTime start;
    QDateTime lastWall;
    std::int64_t firstSlot = 0;
    // The pictures its writer last said are whole on disk (set on the
    // writer's thread), and the count last told with --verbose.
    std::shared_ptr<std::atomic<std::int64_t>> onDisk;
    std::int64_t onDiskTold = 0;
  };
  struct FinishedClip {
    QString name;
    QDateTime start;
    QDateTime end;
    std::int64_t frames = 0;
    std::int64_t pushed = 0;
    video::VideoError error = video::VideoError::None;
    bool named = true;  // false: it kept its hidden name (nothing in it, or no name was free)
    bool kept = true;   // false: an event the rules do not keep; the file is removed
    QString namedAs;    // the name it got, when another took its own meanwhile
    std::int64_t startMs = 0;
    FileIdentity identity;
    double peakShare = 0.0;  // the event's highest changed share up to this file's end
    std::shared_ptr<const AVFrame> peakFrame;  // this file's picture of that share (null: none)
  };
  struct HeldFrame {
    video::media::AvFramePtr frame;
    std::int64_t slot;
    QDateTime wall;
    std::int64_t bytes;
  };
  struct HeldSound {
    video::media::AvFramePtr frame;
    std::int64_t sinceStartUs;  // on the time line's clock
  };

  // Opens the folder and this recorder's list; false with a message.
  bool OpenFolder();
  // A picture or packet came: a gap in the source ends (logged), and so
  // does the wait between reconnections.
  void SourceIsBack(const QDateTime& now);
  // Tells the observer the events of earlier runs whose files are still kept.
  void TellEarlierEvents();
  // Creates the file for a recording starting at `start`, skipping names
  // that are taken; null with outcome_ set.
  std::shared_ptr<RecordingFile> CreateFile(const QDateTime& start);
  bool OpenSource();
  void LoseSource(const QString& why);
  void WaitBeforeReopening();
  // False when recording has to stop (the outcome is set).
  bool HandleFrame(video::engine::capture::DeviceFrame& frame);
  // Carries out the event planner's actions on the held pictures and the
  // open file; false when recording has to stop.
  bool Follow(const std::vector<motion::ClipAction>& actions);
  // Every event ends here (the source ended or was lost): the planner's last
  // actions, then a new planner with the next opening.
  void EndEvents();
  std::int64_t SegmentSlots() const;
  // Sound of the source: into the open file, or held with the pre-roll.
  void HandleSound(video::engine::capture::DeviceFrame& frame);
  bool StartClip(const QDateTime& start, std::int64_t firstSlot);
  // The copy route (recording_loop_copy.cpp): the source's packets, and for
  // --motion-only the pictures decoded for the detector. False when
  // recording has to stop.
  bool HandleCopied(video::engine::capture::DeviceFrame& frame);
  bool HandleCopiedPacket(video::engine::capture::DeviceFrame& frame);
  bool StartCopiedClip(const QDateTime& start, std::int64_t firstUs);
  // --motion-only on the copy route: the planner's actions carried out on
  // the held packets (a file starts at the key frame at or before its
  // first picture, and a cut waits for the next key frame).
  bool FollowCopied(const std::vector<motion::ClipAction>& actions);
  // Writes the held packets up to throughUs into the open file.
  bool CopyHeldThrough(std::int64_t throughUs);
  // The capture time of the picture the planner knows as `slot`.
  std::int64_t PictureUs(std::int64_t slot) const;
  bool PushCopied(video::media::AvPacketPtr packet, video::engine::capture::FrameKind kind);
  // When the packet at `us` was taken, as StartClip and the event log date it.
  QDateTime WallOf(std::int64_t us, const QDateTime& now) const;
  // After opening: whether the packets are copied, and into which container;
  // false (with the outcome set) when the container cannot hold them.
  bool ChooseRoute();
  bool Push(video::media::AvFramePtr frame, std::int64_t slot, const QDateTime& wall);
  enum class Keep { Yes, No };
  void CloseClip(Keep keep = Keep::Yes);
  // Logs the files finished so far; false when one of them failed.
  bool CollectFinished(bool wait);
  void Prune();
  void ShowProgress();
  // Logs a line of an event program's, when there is one.
  void Said(const QString& line);
  QSet<QString> NamesInUse() const;

  RecordOptions options_;
  RecordingLoopParts parts_;
  StatusLog& status_;
  const std::atomic<bool>& stop_;
  FileNamer namer_;
  std::unique_ptr<OutputFolder> folder_;
  std::unique_ptr<RecordingJournal> journal_;
  EventLog events_;
  // Programs run at each motion event's start and end (none when not set).
  platform::EventHook onEventStart_;
  platform::EventHook onEventEnd_;

  bool sourceOpen_ = false;
  video::engine::capture::OpenResult opened_;
  std::optional<FrameTimeline> timeline_;
  int backoffSeconds_ = 0;
  QDateTime lostAt_;
  QString lostWhy_;
  std::optional<OpenClip> clip_;
  std::deque<std::pair<QString, std::future<FinishedClip>>> finishing_;
  // For a file source: when its first picture was taken, which names its
  // recordings and dates its events (invalid: the time it is read).
  QDateTime sourceStart_;
  QString timeSource_ = "clock";  // what the event log's times come from
  // --motion-only: the events, decided with the batch splicer's rules.
  std::optional<motion::EventPlanner> planner_;
  // The latest pictures not yet written, for the next event's pre-roll;
  // the picture being decided on is the last.
  std::deque<HeldFrame> held_;
  std::int64_t heldBytes_ = 0;
  bool eventOpening_ = false;  // an event opened; its file starts with its first picture
  // The highest changed share of the event being recorded so far (of the
  // picture just fed while none is).
  double eventPeakShare_ = 0.0;
  // After each picture the detector saw, before the planner decides on it.
  void NotePeak(const AVFrame& frame);
  // Writes a finished event file's peak picture beside it, as NAME.peak.jpg,
  // listed with the recordings so that it goes with its file; the path, or
  // empty when there is none (said why).
  QString WritePeakPicture(const FinishedClip& clip, const QString& recording);
  PeakPicture peakPicture_;
  std::deque<HeldSound> preRollSound_;  // the sound of the pre-roll's time
  // The copy route.
  bool copying_ = false;
  video::media::Container container_ = video::media::Container::Avi;
  PacketRing packetRing_;          // --motion-only's pre-roll, as packets
  std::int64_t clipFirstUs_ = 0;   // the open file's first packet's dts
  std::int64_t sourceFirstUs_ = -1;  // the first packet's since the source opened
  PacketRing::Seq nextCopied_ = 0;  // the first held packet not yet in the open file
  bool cutPending_ = false;         // the planner cut the file: at the next key frame from cutAtUs_
  std::int64_t cutAtUs_ = 0;
  // The latest detector pictures' slots and capture times, as far back as
  // the planner may reach.
  std::deque<std::pair<std::int64_t, std::int64_t>> pictureUs_;
  std::int64_t lastPacketUs_ = 0;  // the newest video packet's dts
  bool routeNoted_ = false;        // the source's lack of packets was said once
  bool picturesOnly_ = false;      // the next opening asks for pictures, whatever the route
  std::optional<RecordOutcome> outcome_;
  QDateTime lastPrune_;

  std::int64_t delivered_ = 0;
  std::int64_t dropped_ = 0;          // off the timeline
  std::int64_t droppedInFiles_ = 0;  // of finished files
  std::int64_t filesFinished_ = 0;
};

}  // namespace headless
