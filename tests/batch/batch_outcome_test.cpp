// How each input ends: complete, truncated (by its index's frame count or by
// its stated duration), damaged (undecodable frames counted) or failed,
// judged on files broken the ways real recordings are.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <functional>

#include "batch/job/file_job.h"
#include "batch/common/input_verdict.h"
#include "tests/batch/broken_files.h"
#include "tests/batch/burst_video.h"
#include "video/engine/spool_reader.h"

namespace batch {
namespace {

using test_support::BurstVideo;
using Codec = test::SyntheticSpec::Codec;

// Judges how an input ends, at two levels. Files are generated, then cut, remuxed or damaged by
// the helpers and read through Scan, which runs the real job without writing clips; JudgementRules
// instead hands made-up ReadFacts straight to JudgeInput, to test limits and precedence that are
// hard to hit with a file. The helpers chain by path: an empty string means a step failed, and
// later steps pass it on with the first error intact. The last test compares the frame count with
// the editor's reader.
FileResult Scan(const std::string& input) {
  JobSettings job;
  job.output = ClipOutput::None;
  FileProgress progress;
  const std::atomic<bool> cancel{false};
  return RunFileJob(input, {}, job, progress, cancel);
}

// One broken or whole input and the verdict it must get. Frames read are a range because a cut by
// bytes does not fall on a known frame, while the expected numbers are exact and show which
// promise the input was judged by.
struct Case {
  const char* name;
  // Makes the input in dir from a 100-frame recording at 25 fps; answers its path.
  std::function<std::string(const QTemporaryDir& dir, std::string* error)> make;
  Outcome outcome;
  std::int64_t framesLow, framesHigh;  // frames read, inclusive range
  std::int64_t framesExpected;         // 0: not judged by a frame count
  double secondsExpected;              // 0: not judged by the duration
  std::int64_t damaged;                // -1: not checked (the packet at a cut may be half there)
};

std::string Recording(const QTemporaryDir& dir, const char* name, Codec codec, std::string* error) {
  BurstVideo video{dir.filePath(name).toStdString(), 100, {{20, 30}, {70, 80}}, codec};
  return WriteBurstVideo(video, error) ? video.path : std::string();
}

// An empty whole stops the && before CutCopy runs, so the error of the step that failed is not
// overwritten.
std::string Cut(const QTemporaryDir& dir, const std::string& whole, const char* name, std::string* error,
                double fraction = 0.5) {
  const std::string cut = dir.filePath(name).toStdString();
  return !whole.empty() && test_support::CutCopy(whole, cut, fraction, error) ? cut : std::string();
}

std::string Remuxed(const QTemporaryDir& dir, const std::string& source, const char* name, const char* flags,
                    std::string* error) {
  const std::string target = dir.filePath(name).toStdString();
  return !source.empty() && test_support::RunFfmpeg({"-i", source, "-c", "copy", "-movflags", flags, target}, error)
             ? target
             : std::string();
}

// Spreads the 100 pictures six frame slots apart: 99 x 6 + 1 = 595 counted frames, of which 99 x 5
// = 495 are empty. At 25 fps that is 23.8 s.
std::string WithDroppedFrames(const QTemporaryDir& dir, std::string* error) {
  const std::string source = Recording(dir, "even.avi", Codec::Mjpeg, error);
  const std::string spread = dir.filePath("dropped.avi").toStdString();
  return !source.empty() && test_support::SpreadWithDroppedFrames(source, spread, 6, error) ? spread
                                                                                             : std::string();
}

TEST(BatchOutcome, EachInputEndsInOneOutcomeWithTheNumbersItWasJudgedBy) {
  const Case cases[] = {
      {"clean AVI", [](const QTemporaryDir& d, std::string* e) { return Recording(d, "clean.avi", Codec::Mjpeg, e); },
       Outcome::Complete, 100, 100, 0, 0.0, 0},
      // Matroska counts no frames: its stated duration is the promise.
      {"cut MKV",
       [](const QTemporaryDir& d, std::string* e) {
         return Cut(d, Recording(d, "whole.mkv", Codec::Mjpeg, e), "cut.mkv", e);
       },
       Outcome::Truncated, 5, 95, 0, 4.0, -1},
      // Its index at the front (as a camera that finishes its files writes it).
      {"cut MP4 with its index",
       [](const QTemporaryDir& d, std::string* e) {
         const std::string whole = Recording(d, "whole.mp4", Codec::H264BFrames, e);
         return Cut(d, Remuxed(d, whole, "front.mp4", "+faststart", e), "cut.mp4", e);
       },
       Outcome::Truncated, 5, 95, 100, 0.0, -1},
      // Fragments with no frame count anywhere: its own box sizes tell.
      {"cut fragmented MP4",
       [](const QTemporaryDir& d, std::string* e) {
         const std::string whole = Recording(d, "whole.mp4", Codec::H264BFrames, e);
         // Cut after its first fragments: one cut inside the first does not open at all.
         return Cut(d, Remuxed(d, whole, "frag.mp4", "frag_keyframe+empty_moov", e), "cut.mp4", e, 0.8);
       },
       Outcome::Truncated, 5, 95, 0, 0.0, -1},
      {"damaged frames",
       [](const QTemporaryDir& d, std::string* e) {
         const std::string whole = Recording(d, "whole.avi", Codec::Mjpeg, e);
         const std::string damaged = d.filePath("damaged.avi").toStdString();
         return !whole.empty() && test_support::ZeroVideoPackets(whole, damaged, {10, 11, 57}, e) ? damaged
                                                                                               : std::string();
       },
       Outcome::Damaged, 100, 100, 0, 0.0, 3},
      // The header counts 595 frames, 495 of them empty chunks: dropped, not
      // missing. The pictures run to the header's 23.8 s.
      {"AVI with dropped-frame chunks", [](const QTemporaryDir& d, std::string* e) { return WithDroppedFrames(d, e); },
       Outcome::Complete, 100, 100, 0, 0.0, 0},
      {"its cut copy",
       [](const QTemporaryDir& d, std::string* e) { return Cut(d, WithDroppedFrames(d, e), "dropped_cut.avi", e); },
       Outcome::Truncated, 5, 95, 0, 23.8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    std::string error;
    const std::string input = c.make(dir, &error);
    ASSERT_FALSE(input.empty()) << error;

    const FileResult result = Scan(input);
    EXPECT_EQ(result.status, c.outcome) << OutcomeName(result.status) << ": " << result.message;
    EXPECT_GE(result.frames, c.framesLow);
    EXPECT_LE(result.frames, c.framesHigh);
    EXPECT_EQ(result.framesExpected, c.framesExpected) << result.message;
    EXPECT_NEAR(result.secondsExpected, c.secondsExpected, 0.05) << result.message;
    if (c.damaged >= 0) {
      EXPECT_EQ(result.damagedFrames, c.damaged) << result.message;
    }
    EXPECT_EQ(result.message.empty(), c.outcome == Outcome::Complete) << result.message;
    if (c.outcome == Outcome::Truncated) {
      EXPECT_NE(result.message.find("after frame " + std::to_string(result.frames)), std::string::npos)
          << result.message;
      if (result.secondsExpected > 0) {
        EXPECT_LT(result.secondsRead, result.secondsExpected - 1.0);
      }
    }
  }
}

// A picture the decoder cannot make keeps its place (the picture before it
// stands in), so the events after it start at the frames they start at in
// the undamaged file, as the editor numbers them.
TEST(BatchOutcome, ADamagedPictureMovesNoFrameAfterIt) {
  QTemporaryDir dir;
  std::string error;
  const std::string whole = Recording(dir, "whole.avi", Codec::Mjpeg, &error);
  ASSERT_FALSE(whole.empty()) << error;
  const std::string damaged = dir.filePath("damaged.avi").toStdString();
  ASSERT_TRUE(test_support::ZeroVideoPackets(whole, damaged, {10, 11, 57}, &error)) << error;
  const auto starts = [](const FileResult& result) {
    std::vector<std::int64_t> frames;
    for (const ReportEvent& event : result.events) frames.push_back(event.record.startFrame);
    return frames;
  };
  const FileResult clean = Scan(whole);
  const FileResult broken = Scan(damaged);
  ASSERT_EQ(clean.events.size(), 2u);
  EXPECT_EQ(starts(broken), starts(clean));
  EXPECT_EQ(broken.damagedFrames, 3);
  EXPECT_EQ(broken.status, Outcome::Damaged);
}

TEST(BatchOutcome, JudgementRules) {
  auto facts = [](double secondsRead, double secondsPromised, std::int64_t damaged = 0) {
    ReadFacts f;
    f.framesRead = f.picturesRead = 250;
    f.secondsRead = secondsRead;
    f.secondsPromised = secondsPromised;
    f.damagedFrames = damaged;
    f.picturesRead += damaged;
    return f;
  };
  struct Case {
    const char* name;
    ReadFacts facts;
    Outcome outcome;
    const char* says;
  };
  ReadFacts shortOfIndex = facts(10.0, 0.0);
  shortOfIndex.framesPromised = 300;
  ReadFacts cutAndDamaged = facts(10.0, 0.0, 3);
  cutAndDamaged.containerCutShort = true;
  ReadFacts readError = facts(10.0, 0.0);
  readError.readProblem = "reading stopped: I/O error";
  ReadFacts nothing = facts(0.0, 10.0);
  nothing.framesRead = 0;
  ReadFacts damagedAndLeftOut = facts(10.0, 10.0, 3);
  damagedAndLeftOut.stillPicturesUndecoded = 120;
  const Case cases[] = {
      {"audio ends a little early", facts(9.6, 10.0), Outcome::Complete, ""},
      {"a second short of its duration", facts(9.0, 10.0), Outcome::Truncated, "at 9.0 s of the 10.0 s"},
      {"fewer pictures than its index", shortOfIndex, Outcome::Truncated, "after frame 250 of the 300"},
      {"cut beats damaged", cutAndDamaged, Outcome::Truncated, "shorter than its own structure"},
      {"a read error", readError, Outcome::Truncated, "I/O error"},
      {"damaged only", facts(10.0, 10.0, 3), Outcome::Damaged, "3 of 253 frames could not be decoded"},
      {"no frame at all", nothing, Outcome::Failed, "no frame could be decoded"},
      {"damaged, with still pictures not decoded", damagedAndLeftOut, Outcome::Damaged,
       "120 pictures of still stretches were not decoded"},
  };
  for (const Case& c : cases) {
    const Verdict verdict = JudgeInput(c.facts);
    EXPECT_EQ(verdict.outcome, c.outcome) << c.name << ": " << verdict.message;
    EXPECT_NE(verdict.message.find(c.says), std::string::npos) << c.name << ": " << verdict.message;
  }
}

// Clip names and reports carry frame numbers, so the batch job and the editor's reader must count
// alike. The second check pins 100, since both could otherwise agree on the header's 595.
TEST(BatchOutcome, TheEditorCountsTheSameFramesInAnAviWithDroppedFrameChunks) {
  QTemporaryDir dir;
  std::string error;
  const std::string input = WithDroppedFrames(dir, &error);
  ASSERT_FALSE(input.empty()) << error;
  auto opened = video::engine::SpoolReader::Open(input, {});
  ASSERT_TRUE(opened.reader) << opened.detail;
  EXPECT_EQ(opened.reader->FrameCount(), Scan(input).frames);
  EXPECT_EQ(opened.reader->FrameCount(), 100);
}

}  // namespace
}  // namespace batch
