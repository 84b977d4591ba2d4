// The command line and where each input's clips go.

#include <gtest/gtest.h>

#include "batch/batch_options.h"
#include "batch/batch_runner.h"

namespace batch {
namespace {

// Checks two steps that come before any file is opened: turning arguments into BatchOptions, and
// choosing a clip folder for each input. Parse puts a program name in front, as ParseCommandLine
// expects a full argument list, and passes 2, which comes back as options.jobs when --jobs is
// absent. A refused command line is recognised by its outcome and by a part of its message.
ParsedCommandLine Parse(QStringList arguments) {
  arguments.prepend("ordvane-splice");
  return ParseCommandLine(arguments, 2);
}

TEST(BatchOptions, DefaultsAreTheEditorsStartUpState) {
  const ParsedCommandLine parsed = Parse({"--detector", "editor", "a.avi"});
  ASSERT_EQ(parsed.outcome, ParsedCommandLine::Outcome::Run) << parsed.text;
  const BatchOptions& o = parsed.options;
  EXPECT_EQ(o.job.splice.triggerLevel, 128);
  EXPECT_EQ(o.job.splice.dropMode, DropMode::Seconds);
  EXPECT_EQ(o.job.splice.dropValue, 2);
  EXPECT_EQ(o.job.splice.minFrames, 4);
  EXPECT_EQ(o.job.output, ClipOutput::Reencode);
  EXPECT_EQ(o.jobs, 2);
}

TEST(BatchOptions, ValuesAndRanges) {
  struct Case {
    QStringList arguments;
    bool ok;
    const char* error;  // part of the message when not ok
  };
  const Case cases[] = {
      {{"--detector", "editor", "--trigger", "0", "--drop-below", "9", "a.avi"}, true, ""},
      {{"--detector", "editor", "--trigger", "255", "--drop-seconds", "2", "--jobs", "3", "a.avi"}, true, ""},
      {{"--detector", "editor", "--trigger", "-1", "a.avi"}, false, "--trigger takes a whole number from 0 to 255"},
      {{"--drop-below", "1", "a.avi"}, false, "--drop-below takes a whole number from 2 to 9"},
      {{"--drop-seconds", "10", "a.avi"}, false, "--drop-seconds takes a whole number from 2 to 9"},
      {{"--drop-seconds", "3", "--drop-below", "3", "a.avi"}, false, "give one of them"},
      {{"--before", "-1", "a.avi"}, false, "--before takes seconds"},
      {{"--min-frames", "0", "a.avi"}, false, "--min-frames"},
      {{"--copy", "--scan-only", "--report", "r.csv", "a.avi"}, false, "give one of them"},
      {{"--scan-only", "a.avi"}, false, "--report FILE"},
      {{"--report", "r.txt", "a.avi"}, false, ".csv or .json"},
      {{"--jobs", "0", "a.avi"}, false, "--jobs"},
      {{"--detector", "editor", "--trigger", "100"}, false, "no input file"},
      {{"--no-such-option", "a.avi"}, false, "no-such-option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ParsedCommandLine parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.outcome == ParsedCommandLine::Outcome::Run, c.ok) << parsed.text;
    if (!c.ok) {
      EXPECT_NE(parsed.text.find(c.error), std::string::npos) << parsed.text;
    }
  }
  const ParsedCommandLine below = Parse({"--detector", "editor", "--drop-below", "5", "--trigger", "40", "a.avi"});
  EXPECT_EQ(below.options.job.splice.dropMode, DropMode::Threshold);
  EXPECT_EQ(below.options.job.splice.dropValue, 5);
  EXPECT_EQ(below.options.job.splice.triggerLevel, 40);
}

// Camera footage (the scene detector) gets clips that keep the source's
// packets; the editor's detector keeps the editor's splice files; either
// can be asked for, and a container only where it makes sense.
TEST(BatchOptions, ClipFormatFollowsTheDetectorUnlessAsked) {
  struct Case {
    QStringList arguments;
    bool ok;
    ClipOutput output;
    const char* container;  // or part of the message when not ok
  };
  const Case cases[] = {
      {{"--detector", "scene"}, true, ClipOutput::Copy, ""},
      {{"--detector", "editor"}, true, ClipOutput::Reencode, ""},
      {{"--detector", "scene", "--clip-format", "editor"}, true, ClipOutput::Reencode, ""},
      {{"--detector", "editor", "--clip-format", "copy"}, true, ClipOutput::Copy, ""},
      {{"--detector", "scene", "--clip-format", "H264"}, true, ClipOutput::H264, ""},
      {{"--detector", "editor", "--copy"}, true, ClipOutput::Copy, ""},
      {{"--detector", "scene", "--container", "mkv"}, true, ClipOutput::Copy, "mkv"},
      {{"--clip-format", "h264", "--container", "mp4"}, true, ClipOutput::H264, "mp4"},
      {{"--clip-format", "editor", "--container", "avi"}, true, ClipOutput::Reencode, "avi"},
      {{"--clip-format", "gif"}, false, ClipOutput::None, "copy, h264 or editor"},
      {{"--copy", "--clip-format", "h264"}, false, ClipOutput::None, "give one of them"},
      {{"--clip-format", "h264", "--container", "avi"}, false, ClipOutput::None, "mkv or mp4"},
      {{"--clip-format", "editor", "--container", "mp4"}, false, ClipOutput::None, "AVI files"},
      {{"--detector", "scene", "--container", "mov"}, false, ClipOutput::None, "avi, mkv or mp4"},
      {{"--scan-only", "--report", "r.csv", "--clip-format", "copy"}, false, ClipOutput::None, "writes none"},
      {{"--scan-only", "--report", "r.csv", "--detector", "scene"}, true, ClipOutput::None, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ParsedCommandLine parsed = Parse(c.arguments + QStringList{"a.avi"});
    ASSERT_EQ(parsed.outcome == ParsedCommandLine::Outcome::Run, c.ok) << parsed.text;
    if (c.ok) {
      EXPECT_EQ(parsed.options.job.output, c.output);
      EXPECT_EQ(parsed.options.job.clipContainer, c.container);
    } else {
      EXPECT_NE(parsed.text.find(c.container), std::string::npos) << parsed.text;
    }
  }
}

TEST(BatchOptions, NameTimePatterns) {
  EXPECT_EQ(Parse({"a.avi"}).options.job.nameTimePattern, "") << "the recorder's own naming unless told";
  EXPECT_EQ(Parse({"--name-time", "%Y%m%d-%H%M", "a.avi"}).options.job.nameTimePattern, "%Y%m%d-%H%M");
  for (const char* bad : {"camera", "%Y-%q", "%Y%"}) {
    const ParsedCommandLine parsed = Parse({"--name-time", bad, "a.avi"});
    EXPECT_EQ(parsed.outcome, ParsedCommandLine::Outcome::Error) << bad;
    EXPECT_NE(parsed.text.find("--name-time"), std::string::npos) << parsed.text;
  }
}

TEST(BatchOptions, ClipFoldersNeverShareAFolderBetweenInputs) {
  struct Case {
    std::vector<std::string> inputs;
    std::string into;
    std::vector<std::string> folders;
  };
  // A single input uses the given folder itself; several get subfolders named after them. Equal
  // names take their extension, cam_avi, and if still equal a number, cam_avi_2. An input without
  // an extension gets _clips, because a folder called /rec/cam would clash with the file.
  const Case cases[] = {
      {{"/rec/cam1.avi"}, "", {"/rec/cam1"}},
      {{"/rec/cam1.avi"}, "/out", {"/out"}},
      {{"/rec/cam1.avi", "/rec/cam2.avi"}, "/out", {"/out/cam1", "/out/cam2"}},
      {{"/rec/cam.avi", "/rec/cam.mp4"}, "", {"/rec/cam_avi", "/rec/cam_mp4"}},
      {{"/a/cam.avi", "/b/cam.avi"}, "/out", {"/out/cam_avi", "/out/cam_avi_2"}},
      {{"/rec/cam"}, "", {"/rec/cam_clips"}},
      {{"/rec/night.part1.avi"}, "", {"/rec/night.part1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.front());
    EXPECT_EQ(ClipFolders(c.inputs, c.into), c.folders);
  }
}

}  // namespace
}  // namespace batch
