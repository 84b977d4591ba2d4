#include "batch/batch_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cmath>

#include "batch/clips/clip_container.h"
#include "batch/job/detector_options.h"
#include "batch/reports/recording_start.h"
#include "batch/reports/report_writer.h"

namespace batch {

namespace {

// An integer option within [low, high]; false with a message otherwise.
bool IntOption(const QCommandLineParser& parser, const QString& name, int low, int high, int* value,
               std::string* error) {
  // An option that was not given leaves *value alone, so the caller's initial value is the
  // default. That default is not checked against the range.
  if (!parser.isSet(name)) return true;
  bool ok = false;
  const int parsed = parser.value(name).trimmed().toInt(&ok);
  // Text that is no number fails through ok, since toInt would otherwise pass it off as 0, which
  // is a valid value for some options.
  if (!ok || parsed < low || parsed > high) {
    *error = "--" + name.toStdString() + " takes a whole number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not \"" + parser.value(name).toStdString() + "\"";
    return false;
  }
  *value = parsed;
  return true;
}

bool SecondsOption(const QCommandLineParser& parser, const QString& name, double* value, std::string* error) {
  if (!parser.isSet(name)) return true;
  bool ok = false;
  const double parsed = parser.value(name).trimmed().toDouble(&ok);
  // NaN is neither below 0 nor above 3600 and would slip through both comparisons, so finiteness
  // is tested separately.
  if (!ok || !std::isfinite(parsed) || parsed < 0.0 || parsed > 3600.0) {
    *error = "--" + name.toStdString() + " takes seconds from 0 to 3600, not \"" + parser.value(name).toStdString() +
             "\"";
    return false;
  }
  *value = parsed;
  return true;
}

// The clips' format and container. With the scene detector (camera
// footage) a clip keeps the source's packets by default, small and with its
// sound; the editor's detector keeps the editor's own splice files.
bool ReadClipFormat(const QCommandLineParser& parser, JobSettings* job, std::string* error) {
  const QString format = parser.value("clip-format").trimmed().toLower();
  if (parser.isSet("clip-format") && format != "copy" && format != "h264" && format != "editor") {
    *error = "--clip-format takes copy, h264 or editor, not \"" + parser.value("clip-format").toStdString() + "\"";
    return false;
  }
  if (parser.isSet("copy") && parser.isSet("clip-format") && format != "copy") {
    *error = "--copy is --clip-format copy: give one of them";
    return false;
  }
  if (parser.isSet("scan-only") && parser.isSet("clip-format")) {
    *error = "--clip-format says how clips are written and --scan-only writes none: give one of them";
    return false;
  }
  if (parser.isSet("scan-only") && parser.isSet("container")) {
    *error = "--container says how clips are written and --scan-only writes none: give one of them";
    return false;
  }
  if (parser.isSet("scan-only")) job->output = ClipOutput::None;
  else if (parser.isSet("copy") || format == "copy") job->output = ClipOutput::Copy;
  else if (format == "h264") job->output = ClipOutput::H264;
  else if (format == "editor") job->output = ClipOutput::Reencode;
  else job->output = job->detector.kind == DetectorKind::Scene ? ClipOutput::Copy : ClipOutput::Reencode;
  if (!parser.isSet("container")) return true;
  const std::string container = parser.value("container").trimmed().toLower().toStdString();
  if (!KnownClipContainer(container)) {
    *error = "--container takes avi, mkv or mp4, not \"" + parser.value("container").toStdString() + "\"";
    return false;
  }
  if (job->output == ClipOutput::Reencode && container != "avi") {
    *error = "the editor's clips are AVI files: --container " + container + " needs --clip-format copy or h264";
    return false;
  }
  if (job->output == ClipOutput::H264 && container == "avi") {
    *error = "H.264 clips go into mkv or mp4 (an AVI holds no B-frame timing): not --container avi";
    return false;
  }
  job->clipContainer = container;
  return true;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments, int defaultJobs) {
  ParsedCommandLine parsed;
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Splices the motion in recordings into clips without showing a window. By default the\n"
      "scene detector, made for camera footage, finds it: a splice starts at the first frame\n"
      "it calls motion and ends when the motion is over (see --detector). With --detector\n"
      "editor the editor's analysis and rules decide, clip for clip: a splice starts when a\n"
      "frame's motion delta reaches the trigger level and ends after the drop time or when\n"
      "the delta falls below the level minus the drop margin. Splices of fewer than\n"
      "--min-frames frames are not kept.\n"
      "Every input ends complete, truncated, damaged, growing (still being written while it\n"
      "was read: --resume reads it again) or failed; the progress, the report and the exit\n"
      "status say which.\n"
      "Exit status: 0 all complete, 1 a file failed or the report could not be written (the\n"
      "others still completed), 2 bad command line, 3 a file breaks off before what its\n"
      "container promises or is still growing (spliced up to there), 4 a file has frames that could not be\n"
      "decoded (spliced around them), 130 interrupted. The first that applies, in the order\n"
      "130, 1, 3, 4.");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument("FILE", "Recordings to splice.", "FILE...");
  parser.addOptions({
      {"into", "Folder for the clips; with several inputs, a subfolder of it for each, named after the "
               "input. Default: a folder named after each input, beside it.", "DIR"},
      {"trigger", "With --detector editor: trigger level, 0 to 255 (default 128).", "N"},
      {"drop-seconds", "End each splice N seconds of the recording after its start, 2 to 9 (with --detector "
                       "editor the default, with 2).", "N"},
      {"drop-below", "End each splice at the first frame whose delta is below the trigger level minus N, "
                     "2 to 9.", "N"},
      {"min-frames", "Keep splices of at least N frames (default 4).", "N"},
      {"before", "Also keep S seconds before each splice (clamped at the start of the file).", "S"},
      {"after", "Also keep S seconds after each splice (clamped at the end of the file).", "S"},
      {"copy", "Write the clips by stream copy at the source's own rate, with its audio, in its container "
               "(exact for intra-only video, from the preceding key frame otherwise)."},
      {"report", "Write every kept splice and every input's outcome to FILE, as CSV or JSON by its "
                 "extension (each splice with its clip once that is on disk, or why it is not; written "
                 "whole or not at all), or as a page to look at (.html): the motion of each input over "
                 "time with its events, their times, peaks and pictures, and links to the clips. With "
                 "--detector scene the peak_delta column holds the largest changed share in hundredths "
                 "of a percent. Give it more than once for several reports.", "FILE"},
      {"clip-format", "How clips are written: \"copy\" keeps the source's own packets and audio (exact for "
                      "intra-only video, from the preceding key frame otherwise), in MP4 where a browser "
                      "plays its codecs, else in the source's container; \"h264\" re-encodes them as H.264 "
                      "with AAC audio at the source's own rate, in MP4 (plays anywhere); \"editor\" writes "
                      "the editor's splice files (MJPEG AVI, 25 fps, every frame twice). Default: copy with "
                      "--detector scene, editor with the editor's detector.", "FORMAT"},
      {"container", "The clips' container: avi, mkv or mp4 (copy: any; a copy that it cannot hold, as MJPEG "
                    "with PCM sound in MP4, is re-encoded as h264 into it; h264: mkv or mp4; the editor's clips "
                    "are always AVI).", "NAME"},
      {"name-time", "Read a recording's start time from its file name with this pattern (strftime fields "
                    "%Y %y %m %d %H %M %S %j %s, found anywhere in the name, local time), where its container "
                    "keeps none. Default: the recorder's own naming, %Y-%m-%d_%H-%M-%S. Without either, the "
                    "file's modification time minus its length. Reports give every event's time of day and "
                    "say which was used.", "PATTERN"},
      {"scan-only", "Write no clips, only the report."},
      {"jobs", "Files processed at the same time (default: the cores this process may use).", "N"},
      {"quiet", "No progress output."},
      {"on-event-start", "Run this program for each event found, once its input is read (no shell: the program "
                         "and its arguments, quotes keep blanks), with the event as environment variables: "
                         "TAMBLET_EVENT (start), TAMBLET_CAMERA (the input), TAMBLET_START and TAMBLET_END "
                         "(seconds into it), TAMBLET_START_FRAME, TAMBLET_END_FRAME, TAMBLET_PEAK and "
                         "TAMBLET_FILE (its clip, when written). One at a time; how each ended is said.",
       "COMMAND"},
      {"on-event-end", "The same, run after --on-event-start's for the event, with TAMBLET_EVENT end.", "COMMAND"},
      {"hook-time-limit", "Stop an event program still running after this long (default 30).", "SECONDS"},
      {"inputs", "Also splice the files named in LIST, one path a line (- reads standard input).", "LIST"},
      {"shard", "Splice only share K of N of the inputs (K from 0 to N-1): input i belongs to share i mod N, so "
                "N tasks over the same list split it without overlap.", "K/N"},
      {"report-dir", "Also write each input's report to a file of its own in DIR, whole or not at all, for "
                     "--resume and for 'ordvane-splice merge' (with what a page needs: the motion over time "
                     "and the events' pictures).", "DIR"},
      {"resume", "Skip the inputs whose report in --report-dir is complete (made with the same settings, "
                 "from the file as it is now: same size, time and first and last bytes, and not failed), "
                 "taking their results from there. An input that ended an earlier run (a crash) runs "
                 "alone and first; one that ended two runs the same way is not tried again."},
  });
  parser.addOptions(DetectorCommandLineOptions());

  if (!parser.parse(arguments)) {
    parsed.text = parser.errorText().toStdString();
    return parsed;
  }
  if (parser.isSet(help)) {
    parsed.outcome = ParsedCommandLine::Outcome::Help;
    parsed.text = parser.helpText().toStdString();
    return parsed;
  }
  if (parser.isSet(version)) {
    parsed.outcome = ParsedCommandLine::Outcome::Version;
    parsed.text = (QCoreApplication::applicationName() + " " + QCoreApplication::applicationVersion()).toStdString();
    return parsed;
  }

  BatchOptions& options = parsed.options;
  std::string& error = parsed.text;
  for (const QString& input : parser.positionalArguments()) options.inputs.push_back(input.toStdString());
  options.inputsList = parser.value("inputs").toStdString();
  if (parser.isSet("inputs") && options.inputsList.empty()) {
    error = "--inputs needs a list file, or - for standard input";
    return parsed;
  }
  if (parser.isSet("shard") && !Shard::Parse(parser.value("shard").toStdString(), &options.shard, &error))
    return parsed;
  options.onEventStart = parser.value("on-event-start").toStdString();
  options.onEventEnd = parser.value("on-event-end").toStdString();
  if (parser.isSet("hook-time-limit")) {
    bool number = false;
    options.hookSeconds = parser.value("hook-time-limit").toDouble(&number);
    if (!number || options.hookSeconds <= 0 || options.hookSeconds > 24 * 3600) {
      error = "--hook-time-limit takes seconds, more than 0, not \"" + parser.value("hook-time-limit").toStdString() + "\"";
      return parsed;
    }
  }
  options.reportFolder = parser.value("report-dir").toStdString();
  if (parser.isSet("report-dir") && options.reportFolder.empty()) {
    error = "--report-dir needs a folder";
    return parsed;
  }
  options.resume = parser.isSet("resume");
  if (options.resume && options.reportFolder.empty()) {
    error = "--resume skips the inputs whose report is complete: name their folder with --report-dir DIR";
    return parsed;
  }
  if (options.inputs.empty() && options.inputsList.empty()) {
    error = "no input file given (see --help)";
    return parsed;
  }
  if (parser.isSet("drop-seconds") && parser.isSet("drop-below")) {
    error = "--drop-seconds and --drop-below are two ways to end a splice: give one of them";
    return parsed;
  }
  if (parser.isSet("copy") && parser.isSet("scan-only")) {
    error = "--copy writes clips and --scan-only writes none: give one of them";
    return parsed;
  }
  int trigger = 128;
  int drop = 2;
  int minFrames = 4;
  options.jobs = std::max(1, defaultJobs);
  SpliceSettings& splice = options.job.splice;
  if (!IntOption(parser, "trigger", 0, 255, &trigger, &error)) return parsed;
  if (!IntOption(parser, "drop-seconds", 2, 9, &drop, &error)) return parsed;
  if (!IntOption(parser, "drop-below", 2, 9, &drop, &error)) return parsed;
  if (!IntOption(parser, "min-frames", 1, 1000000, &minFrames, &error)) return parsed;
  if (!IntOption(parser, "jobs", 1, 256, &options.jobs, &error)) return parsed;
  if (!SecondsOption(parser, "before", &options.job.beforeSeconds, &error)) return parsed;
  if (!SecondsOption(parser, "after", &options.job.afterSeconds, &error)) return parsed;
  splice.triggerLevel = static_cast<std::int16_t>(trigger);
  splice.dropValue = static_cast<std::int16_t>(drop);
  splice.dropMode = parser.isSet("drop-below") ? DropMode::Threshold : DropMode::Seconds;
  splice.minFrames = minFrames;
  if (!ReadDetectorOptions(parser, &options.job.detector, &error)) return parsed;
  // The scene detector knows when the motion is over: its splices end there
  // unless a fixed length is asked for.
  if (options.job.detector.kind == DetectorKind::Scene && !parser.isSet("drop-seconds"))
    splice.dropMode = DropMode::Threshold;

  options.intoFolder = parser.value("into").toStdString();
  if (parser.isSet("into") && options.intoFolder.empty()) {
    error = "--into needs a folder";
    return parsed;
  }
  // Each --report is written, in whichever format its name asks for.
  for (const QString& value : parser.values("report")) {
    const std::string path = value.toStdString();
    ReportFormat format;
    if (!ReportFormatFor(path, &format)) {
      error = "--report needs a file name ending in .csv or .json (a list), or .html (a page to look at), not \"" +
              path + "\"";
      return parsed;
    }
    if (format == ReportFormat::Html) {
      options.job.traceMeasures = true;
      options.job.pictures = PictureMaking::Thumbnails;
    }
    options.reportPaths.push_back(path);
  }
  // A merge of the folder's reports may be asked for a page later, by another
  // job: each input's report carries what the page shows. It costs a float a
  // frame and three small pictures an event.
  if (!options.reportFolder.empty()) {
    options.job.traceMeasures = true;
    options.job.pictures = PictureMaking::Thumbnails;
  }
  if (parser.isSet("scan-only") && options.reportPaths.empty() && options.reportFolder.empty()) {
    error = "--scan-only writes only the report: name it with --report FILE or --report-dir DIR";
    return parsed;
  }
  if (!ReadClipFormat(parser, &options.job, &error)) return parsed;
  if (parser.isSet("name-time")) {
    const QString pattern = parser.value("name-time");
    if (!CheckNameTimePattern(pattern, &error)) return parsed;
    options.job.nameTimePattern = pattern.toStdString();
  }
  options.quiet = parser.isSet("quiet");
  parsed.outcome = ParsedCommandLine::Outcome::Run;
  error.clear();
  return parsed;
}

}  // namespace batch
