#pragma once
// Splices one recording: decoding, analysis and clip writing each on a
// thread of their own, joined by bounded queues, so memory stays the same
// however long the recording is (a few frames in flight plus the pre-roll).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/clips/clip_planner.h"
#include "batch/common/input_verdict.h"
#include "batch/job/detector_settings.h"
#include "batch/job/event_picture_collector.h"
#include "batch/reports/motion_trace.h"
#include "batch/reports/file_result.h"
#include "batch/reports/recording_start.h"
#include "batch/clips/splice_tracker.h"

namespace batch {

enum class ClipOutput {
  Reencode,  // the editor's splice files: MJPEG AVI, 25 fps, every frame twice
  Copy,      // the source's packets unchanged, at its own rate, with its audio
  H264,      // re-encoded as H.264 with AAC audio, at the source's own rate (MP4 unless told)
  None,      // only the report
};

struct JobSettings {
  SpliceSettings splice;          // dropFrames is worked out per file from its rate
  double beforeSeconds = 0.0;
  double afterSeconds = 0.0;
  ClipOutput output = ClipOutput::Reencode;
  // The clips' container ("avi", "mkv", "mp4"); empty: the one that fits
  // (a copy: MP4 where a browser plays the source's codecs, else the
  // source's own; H.264: MP4; the editor's: AVI).
  std::string clipContainer;
  int decoderThreads = 0;         // 0: one a core the process may use (MediaReader::Open)
  DetectorSettings detector;
  // For a report to look at: the measure of every frame, and pictures of
  // each kept event.
  bool traceMeasures = false;
  PictureMaking pictures = PictureMaking::None;
  // How a start time is read from a file name (strftime-like); empty: the
  // recorder's own naming.
  std::string nameTimePattern;
};

// Counters the job updates while it runs; read from any thread.
struct FileProgress {
  std::atomic<std::int64_t> framesDone{0};
  std::atomic<std::int64_t> framesExpected{0};  // 0 while unknown
  std::atomic<bool> started{false};
  // Set last, after outcome and summary: once it reads true they stay put.
  std::atomic<bool> finished{false};
  Outcome outcome = Outcome::Complete;
  std::string summary;  // the outcome in a few words, for the progress display
};

// The kept clip's file name: "KQZT_" + start frame + ".avi", or with the
// container's extension for copied and H.264 clips: `container` when given,
// else the source's own for a copy and "mp4" for H.264.
std::string ClipFileName(std::int64_t startFrame, ClipOutput output, const std::string& inputPath,
                         const std::string& container = {});

// Runs the whole job; clips go into clipFolder (created when missing).
// Stops early, leaving no partial clip behind, when cancel becomes true.
FileResult RunFileJob(const std::string& inputPath, const std::string& clipFolder, const JobSettings& settings,
                      FileProgress& progress, const std::atomic<bool>& cancel);

}  // namespace batch
