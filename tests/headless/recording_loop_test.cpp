// The recorder's loop with a scripted source and writers that fail.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "headless/recording_loop.h"

namespace {

using namespace video::engine::capture;
using video::VideoError;

// A file-like source of `count` grey pictures, 25 per second. With
// `keyEvery`, it offers packets to copy (a key frame every so many), each
// followed by its picture for the detector, as a copying source does.
class CountingSource : public CaptureDevice {
 public:
  explicit CountingSource(int count, int keyEvery = 0) : count_(count), keyEvery_(keyEvery) {}
  QString Name() const override { return "counting source"; }
  std::vector<FormatOption> Formats() const override { return {}; }
  std::vector<ControlInfo> Controls() const override { return {}; }
  bool SetControl(int, int) override { return false; }
  std::vector<AudioInputOption> AudioInputs() const override { return {}; }
  OpenResult Open(const OpenRequest&) override {
    OpenResult result;
    result.format = {"yuv420p", 32, 32, 25};
    if (keyEvery_ > 0) {
      std::shared_ptr<AVCodecParameters> parameters(avcodec_parameters_alloc(),
                                                    [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
      parameters->codec_type = AVMEDIA_TYPE_VIDEO;
      parameters->codec_id = AV_CODEC_ID_MJPEG;
      parameters->width = parameters->height = 32;
      result.videoParameters = parameters;
    }
    return result;
  }
  ReadStatus Read(int, DeviceFrame& out) override {
    if (next_ == count_) return ReadStatus::Gone;
    if (keyEvery_ > 0 && !packetSent_) {
      video::media::AvPacketPtr packet = video::media::MakeAvPacket();
      av_new_packet(packet.get(), 16);
      packet->pts = packet->dts = std::int64_t{next_} * 40'000;
      if (next_ % keyEvery_ == 0) packet->flags |= AV_PKT_FLAG_KEY;
      out.packet = std::move(packet);
      out.captureUs = std::int64_t{next_} * 40'000;
      packetSent_ = true;
      return ReadStatus::Frame;
    }
    packetSent_ = false;
    video::media::AvFramePtr frame = video::media::MakeAvFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = frame->height = 32;
    av_frame_get_buffer(frame.get(), 0);
    out.frame = std::move(frame);
    out.captureUs = std::int64_t{next_++} * 40'000;
    return ReadStatus::Frame;
  }
  void Close() override {}

 private:
  int count_;
  int keyEvery_;
  int next_ = 0;
  bool packetSent_ = false;
};

// Takes pictures until `failAfter`, then reports `failure`; with
// `losesEvery`, one picture in so many is lost without a failure (as a
// full queue drops it).
struct FailingWriters {
  int failAfter = 1 << 30;
  int losesEvery = 0;
  VideoError failure = VideoError::DiskFull;
  VideoError createFailure = VideoError::None;
  int created = 0;
  int finished = 0;

  class Writer : public headless::ClipWriter {
   public:
    explicit Writer(FailingWriters& owner) : owner_(owner) {}
    void Push(video::media::AvFramePtr, std::int64_t) override {
      ++pushed_;
      if (owner_.losesEvery > 0 && pushed_ % owner_.losesEvery == 0) ++lost_;
    }
    void PushPacket(video::media::AvPacketPtr, FrameKind kind) override {
      if (kind == FrameKind::Video) Push(nullptr, 0);
    }
    void WaitForRoom(int) override {}
    VideoError Error() const override {
      return pushed_ > owner_.failAfter ? owner_.failure : VideoError::None;
    }
    VideoError Finish() override {
      ++owner_.finished;
      return Error();
    }
    std::int64_t FramesWritten() const override {
      return std::min<std::int64_t>(pushed_ - lost_, owner_.failAfter);
    }
    std::int64_t FramesPushed() const override { return pushed_; }
    std::int64_t FramesDropped() const override { return pushed_ - FramesWritten(); }

   private:
    FailingWriters& owner_;
    std::int64_t pushed_ = 0;
    std::int64_t lost_ = 0;
  };

  headless::ClipWriterFactory Factory() {
    return [this](const RecordingPlan&, VideoError* error, QString* detail) -> std::unique_ptr<headless::ClipWriter> {
      // Counted before the refusal, so `created` is the number of attempts and not of writers
      // handed out.
      ++created;
      if (createFailure != VideoError::None) {
        *error = createFailure;
        *detail = "refused";
        return nullptr;
      }
      return std::make_unique<Writer>(*this);
    };
  }
};

struct LoopRun {
  headless::RecordOutcome outcome;
  std::string said;
};

// Answers for each picture in turn from a script: '#' moving, '.' still.
class ScriptedGate : public headless::MotionGate {
 public:
  explicit ScriptedGate(std::string script) : script_(std::move(script)) {}
  void Reset(double) override {}
  headless::Motion Feed(const AVFrame&, QString*) override {
    const bool moving = next_ < script_.size() && script_[next_] == '#';
    ++next_;
    return moving ? headless::Motion::Moving : headless::Motion::Still;
  }

 private:
  std::string script_;
  std::size_t next_ = 0;
};

LoopRun RunLoop(FailingWriters& writers, int pictures, double segmentMinutes = 60,
               const std::function<void(headless::RecordOptions&)>& adjust = {},
               std::unique_ptr<headless::MotionGate> gate = nullptr, int keyEvery = 0) {
  QTemporaryDir dir;
  headless::RecordOptions options;
  options.source = "counting";
  options.outputFolder = dir.path();
  options.segmentMinutes = segmentMinutes;
  if (adjust) adjust(options);
  headless::RecordingLoopParts parts;
  parts.source = {std::make_unique<CountingSource>(pictures, keyEvery), headless::SourceKind::File};
  parts.writers = writers.Factory();
  parts.gate = std::move(gate);
  std::FILE* out = std::tmpfile();
  std::atomic<bool> stop{false};
  LoopRun run;
  {
    headless::StatusLog status(out, headless::StatusStyle::Log);
    headless::RecordingLoop loop(options, std::move(parts), status, stop);
    run.outcome = loop.Run();
  }
  std::rewind(out);
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out)) run.said += buffer;
  std::fclose(out);
  return run;
}

TEST(RecordingLoop, FullDiskStopsWithAFinishedFileAndSaysSo) {
  FailingWriters writers;
  writers.failAfter = 30;
  // 200 pictures leave plenty after the failure at the 31st, so a loop that went on would have the
  // chance to open a second file.
  const LoopRun run = RunLoop(writers, 200);
  EXPECT_EQ(run.outcome, headless::RecordOutcome::DiskFull);
  EXPECT_EQ(writers.created, 1) << "no further file after a full disk";
  EXPECT_EQ(writers.finished, 1);
  EXPECT_NE(run.said.find("the disk is full: recording stopped;"), std::string::npos) << run.said;
  EXPECT_NE(run.said.find("is finished with 30 frames"), std::string::npos) << run.said;
}

// The figure the user sees counts the pictures a file could not take, not
// only those the timeline left out.
TEST(RecordingLoop, EveryLostPictureIsInTheDroppedFigure) {
  struct Case {
    const char* name;
    int failAfter, losesEvery, pictures;
    const char* finished;  // the file's line
    const char* summary;   // the last line's figure
  };
  for (const Case& c : {Case{"full disk", 30, 0, 200, "30 frames, 1 pictures could not be written", ", 1 dropped"},
                        Case{"queue drops", 1 << 30, 10, 100, "90 frames, 10 pictures could not be written",
                             "1 files finished, 10 dropped"}}) {
    SCOPED_TRACE(c.name);
    FailingWriters writers;
    writers.failAfter = c.failAfter;
    writers.losesEvery = c.losesEvery;
    const LoopRun run = RunLoop(writers, c.pictures);
    EXPECT_NE(run.said.find(c.finished), std::string::npos) << run.said;
    const std::string last = run.said.substr(run.said.rfind('\n', run.said.size() - 2) + 1);
    EXPECT_NE(last.find(c.summary), std::string::npos) << last;
  }
}

TEST(RecordingLoop, AFileThatCannotBeCreatedStops) {
  for (VideoError failure : {VideoError::DiskFull, VideoError::CannotWrite}) {
    FailingWriters writers;
    writers.createFailure = failure;
    const LoopRun run = RunLoop(writers, 10);
    const bool full = failure == VideoError::DiskFull;
    EXPECT_EQ(run.outcome, full ? headless::RecordOutcome::DiskFull : headless::RecordOutcome::WriteFailed);
    EXPECT_NE(run.said.find(full ? "the disk is full: cannot create" : "cannot create"), std::string::npos)
        << run.said;
  }
}

TEST(RecordingLoop, SegmentsAreCutByPictureTime) {
  // 0.01 minutes at 25 fps: 15 pictures a file; 40 pictures make 15 + 15 + 10.
  FailingWriters writers;
  // 0.01 minutes is 0.6 s. Picture 15 (0.6 s) opens the second file and picture 30 (1.2 s) the
  // third, which gets pictures 30 to 39.
  const LoopRun run = RunLoop(writers, 40, 0.01);
  EXPECT_EQ(run.outcome, headless::RecordOutcome::SourceEnded);
  EXPECT_EQ(writers.created, 3);
  for (const char* line : {": 15 frames", ": 10 frames", "40 pictures"})
    EXPECT_NE(run.said.find(line), std::string::npos) << run.said;
}

// --motion-only keeps the planner's events: one file per stretch of motion
// with its roll (25 pictures a second here), none for an event shorter than
// the shortest kept, one for events closer than --after, and a long event
// cut into --segment files. Copying packets keeps the same events, where
// every packet is a key frame; with fewer, a file begins at the key frame
// at or before its first picture and a cut waits for the next one.
TEST(RecordingLoop, MotionOnlyFilesAreThePlannersEvents) {
  struct Case {
    const char* name;
    std::string script;
    double beforeSeconds, afterSeconds, segmentMinutes;
    std::vector<std::string> said;  // in the log, in this order
    int files;
    int keyEvery = 0;  // 0: encoded, and copied with every packet a key frame
  };
  const Case cases[] = {
      {"one event", "..########......", 0, 0, 60, {": 8 frames"}, 1},
      {"with its roll", "....####........", 0.08, 0.12, 60, {": 9 frames"}, 1},
      {"too short to keep", "..##........", 0, 0, 60, {"shorter than the shortest kept: removed"}, 1},
      {"two events apart", "..#####...#####.......", 0, 0.04, 60, {": 6 frames", ": 6 frames"}, 2},
      {"closer than --after: one file", "..#####..#####.......", 0, 0.12, 60, {": 15 frames"}, 1},
      {"cut into segments", "..############....", 0, 0, 0.004, {": 6 frames", ": 6 frames"}, 2},
      {"copied from the key frame before the roll", "....####........", 0.08, 0.12, 60, {": 11 frames"}, 1, 4},
      {"copied cut at the next key frame", "..############....", 0, 0, 0.004, {": 9 frames", ": 5 frames"}, 2, 3},
  };
  for (const Case& c : cases) {
    for (const bool copy : {false, true}) {
      if (c.keyEvery > 0 && !copy) continue;
      SCOPED_TRACE(testing::Message() << c.name << (copy ? ", copied" : ", encoded"));
      FailingWriters writers;
      const LoopRun run = RunLoop(
          writers, static_cast<int>(c.script.size()), c.segmentMinutes,
          [&](headless::RecordOptions& o) {
            o.mode = headless::RecordMode::MotionOnly;
            o.beforeSeconds = c.beforeSeconds;
            o.afterSeconds = c.afterSeconds;
            if (copy) o.route = headless::VideoRoute::Copy;
          },
          std::make_unique<ScriptedGate>(c.script), copy ? std::max(1, c.keyEvery) : 0);
      EXPECT_EQ(run.outcome, headless::RecordOutcome::SourceEnded) << run.said;
      EXPECT_EQ(writers.created, c.files) << run.said;
      std::size_t at = 0;
      for (const std::string& line : c.said) {
        at = run.said.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << run.said;
        at += line.size();
      }
    }
  }
}

TEST(RecordingLoop, OldOwnRecordingsGoOthersStay) {
  QTemporaryDir dir;
  const QDir folder(dir.path());
  QFile other(folder.filePath("not-ours.avi"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  const std::int64_t nowMs = QDateTime::currentMSecsSinceEpoch();
  {
    QString error;
    auto output = headless::OutputFolder::Open(dir.path(), &error);
    auto journal = headless::RecordingJournal::Open(*output, "counting", &error);
    ASSERT_TRUE(journal) << error.toStdString();
    for (const auto& [name, ageMs] : {std::pair{"old.avi", 10LL * 86'400'000}, std::pair{"recent.avi", 3600'000LL}}) {
      auto created = headless::RecordingFile::Create(*output, name);
      ASSERT_TRUE(created.file);
      ASSERT_TRUE(created.file->Publish());
      ASSERT_TRUE(journal->Add({headless::JournalEntry::Kind::File, nowMs - ageMs, created.file->Identity(), name}));
    }
  }
  FailingWriters writers;
  const LoopRun run = RunLoop(writers, 10, 60, [&](headless::RecordOptions& o) {
    o.outputFolder = dir.path();
    o.recorderName = "counting";
    o.keepDays = 7;
  });
  EXPECT_NE(run.said.find("removed the old recording old.avi"), std::string::npos) << run.said;
  EXPECT_FALSE(folder.exists("old.avi"));
  EXPECT_TRUE(folder.exists("recent.avi"));
  EXPECT_TRUE(folder.exists("not-ours.avi"));
}

TEST(StatusLog, ProgressEachSecondOnATerminalEachMinuteInALog) {
  struct Case {
    headless::StatusStyle style;
    std::vector<int> atSeconds;
    int shown;
  };
  // On a terminal the repeated 0 and 2 add nothing, leaving 0, 1, 2 and 3. In a log 0, 60 and 121
  // are shown, each at least a minute after the one before.
  const Case cases[] = {
      {headless::StatusStyle::Terminal, {0, 0, 1, 2, 2, 3}, 4},
      {headless::StatusStyle::Log, {0, 1, 30, 59, 60, 90, 121}, 3},
  };
  const QDateTime start = QDateTime::currentDateTime();
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    {
      headless::StatusLog status(out, c.style);
      for (int s : c.atSeconds) status.Progress(start.addSecs(s), "state");
    }
    std::rewind(out);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    std::fclose(out);
    int shown = 0;
    for (std::size_t at = text.find("state"); at != std::string::npos; at = text.find("state", at + 1))
      ++shown;
    EXPECT_EQ(shown, c.shown) << text;
    // A log gets whole lines; a terminal one line rewritten in place.
    const bool log = c.style == headless::StatusStyle::Log;
    // Checks both ways: a log must hold no carriage return and a terminal must hold at least one.
    EXPECT_EQ(text.find('\r') == std::string::npos, log) << text;
  }
}

}  // namespace
