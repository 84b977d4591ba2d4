// Splitting a list between tasks, and the per-input reports that let the
// tasks be re-run and joined.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <set>

#include "batch/batch_options.h"
#include "batch/reports/html_report.h"
#include "batch/input_list.h"
#include "batch/sharding/input_report.h"
#include "batch/sharding/input_report_folder.h"
#include "batch/sharding/report_merge.h"
#include "batch/reports/report_writer.h"
#include "batch/sharding/shard.h"

namespace batch {
namespace {

// Each position's owners are counted over all K of one N, so a position that two shares take, or
// none, shows up as a count other than 1. With lists of 0 or 1 inputs and up to 16 shares, empty
// shares are covered too.
TEST(Shard, SharesAreDisjointCoverTheListEvenlyAndKeepTheirInputsAsItGrows) {
  for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 1000u}) {
    for (const int count : {1, 3, 4, 16}) {
      SCOPED_TRACE("list " + std::to_string(size) + ", " + std::to_string(count) + " shares");
      std::vector<int> owners(size, 0);
      // No share can hold more than size inputs, so the minimum starts there and the maximum at 0;
      // for an empty list both stay 0.
      std::size_t smallest = size, largest = 0;
      for (int k = 0; k < count; ++k) {
        const Shard shard{k, count};
        const std::vector<std::size_t> positions = shard.Positions(size);
        const std::vector<std::size_t> grown = shard.Positions(size + 5);
        smallest = std::min(smallest, positions.size());
        largest = std::max(largest, positions.size());
        for (const std::size_t p : positions) {
          ++owners[p];
          // Holds and Positions state one rule in two ways, so a position that a share lists must
          // also be one it says it holds.
          EXPECT_TRUE(shard.Holds(p));
          // Appending to the list does not move an input to another share.
          EXPECT_EQ(std::count(grown.begin(), grown.end(), p), 1);
        }
      }
      EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), static_cast<long>(size));
      // Even means a difference of one at most: 9 inputs over 4 shares are 3, 2, 2 and 2, and 1000
      // over 16 are 62 or 63 each.
      EXPECT_LE(largest - smallest, 1u);
    }
  }
}

// K runs from 0 to N-1, so 3/4 is the last of four shares and 4/4 is refused. The whole text must
// match: " 1/4" is refused although many number parsers skip a leading space.
TEST(Shard, ParsesKOfNFromZero) {
  struct Case {
    const char* text;
    bool ok;
    int index, count;
  };
  // In the refused rows index and count are fillers; they are compared only when ok is true.
  const Case cases[] = {{"0/1", true, 0, 1},   {"3/4", true, 3, 4},  {"4/4", false, 0, 0}, {"0/0", false, 0, 0},
                        {"-1/4", false, 0, 0}, {"1", false, 0, 0},   {"1/2/3", false, 0, 0}, {"a/4", false, 0, 0},
                        {" 1/4", false, 0, 0}, {"1/", false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Shard shard;
    std::string error;
    ASSERT_EQ(Shard::Parse(c.text, &shard, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(shard.index, c.index);
      EXPECT_EQ(shard.count, c.count);
    } else {
      EXPECT_NE(error.find("--shard takes K/N"), std::string::npos) << error;
    }
  }
}

// A line is a path as it stands, apart from its line end. The carriage return of a Windows line
// end is dropped and a line of only blanks or tabs is skipped, but blanks around a name are kept,
// since a file name may begin or end with one.
TEST(InputList, OnePathALine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"no final line end", "/a.avi\n/b c.avi", {"/a.avi", "/b c.avi"}},
      {"blank lines and Windows line ends", "\n/a.avi\r\n  \r\n\t\nrel/b.avi\r\n", {"/a.avi", "rel/b.avi"}},
      {"spaces belong to the name", " lead.avi\ntrail.avi \n", {" lead.avi", "trail.avi "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseInputList(c.text), c.paths);
  }
  // A list that cannot be read is a failure that names the path, not an empty list, which would
  // look like a share with nothing to do.
  std::vector<std::string> paths;
  std::string error;
  EXPECT_FALSE(ReadInputList("/no/such/list.txt", &paths, &error));
  EXPECT_NE(error.find("cannot read the input list /no/such/list.txt"), std::string::npos) << error;
}

TEST(BatchOptions, ClusterOptions) {
  struct Case {
    QStringList arguments;
    const char* error;  // empty: accepted
  };
  // Options are checked against each other as well as alone: --resume needs a report folder to
  // look in, an empty folder name is refused even though the option is given, and a valid shard is
  // no use without an input.
  const Case cases[] = {
      {{"--inputs", "list.txt"}, ""},
      {{"--inputs", "-", "--shard", "2/3", "--report-dir", "r", "--resume", "--scan-only"}, ""},
      {{"--shard", "3/3", "--inputs", "l"}, "--shard takes K/N"},
      {{"--resume", "--inputs", "l"}, "--report-dir DIR"},
      {{"--report-dir", "", "a.avi"}, "--report-dir needs a folder"},
      {{"--shard", "0/2"}, "no input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QStringList arguments = c.arguments;
    // The parser gets the arguments as a program does, with its own name first; without it the
    // first option would stand in the name's place.
    arguments.prepend("ordvane-splice");
    const ParsedCommandLine parsed = ParseCommandLine(arguments, 1);
    if (*c.error == '\0') {
      EXPECT_EQ(parsed.outcome, ParsedCommandLine::Outcome::Run) << parsed.text;
    } else {
      EXPECT_EQ(parsed.outcome, ParsedCommandLine::Outcome::Error);
      EXPECT_NE(parsed.text.find(c.error), std::string::npos) << parsed.text;
    }
  }
}

// A report with values that are easily damaged on the way through text. The settings are the same
// in every sample, so reports made here can be merged unless a test changes them.
InputReport SampleReport(const std::string& file, std::int64_t listIndex) {
  InputReport report;
  report.listIndex = listIndex;
  report.settings = "trigger=128";
  report.result.file = file;
  report.result.status = FileResult::Status::Truncated;
  // The quotes and the line end have to be escaped in JSON and restored when read.
  report.result.message = "cut off \"here\"\n";
  report.result.frames = 1234;
  report.result.fps = 30000.0 / 1001.0;
  ClipRecord open;
  open.clipId = 2;
  open.startFrame = 21;
  open.endFrame = 31;
  open.firstFrame = 16;
  open.clipEnd = 40;
  open.startTime = 21 / report.result.fps;  // no short decimal form
  open.endTime = 31 / report.result.fps;
  open.peakDelta = 230;
  open.kept = true;
  open.reason = SpliceEndReason::DropTime;
  // 2^40 + 3 does not fit in 32 bits, and a float would lose the 3.
  open.firstPts = (std::int64_t{1} << 40) + 3;
  // Copied once the other fields are set, so the two records differ only in reason and endPts: one
  // report holds an endPts left at its default and one that is set.
  ClipRecord last = open;
  last.reason = SpliceEndReason::EndOfFile;
  last.endPts = 77;
  report.result.events = {{file, open, "KQZT_21.avi", {}, {}}, {file, last, "KQZT_1200.avi", {}, {}}};
  return report;
}

TEST(InputReport, KeepsEveryFieldExactly) {
  InputReport written = SampleReport("/rec/cam,1.avi", 5);
  written.source = {(std::int64_t{1} << 40) + 1, 1767225600123456789, "0123456789abcdef"};
  InputReport read;
  std::string error;
  ASSERT_TRUE(ParseInputReport(InputReportText(written), &read, &error)) << error;
  EXPECT_EQ(read.source, written.source);
  // An older report tells no state of its input, and is still read.
  ASSERT_TRUE(ParseInputReport(InputReportText(SampleReport("/rec/a.avi", 0)), &read, &error)) << error;
  EXPECT_FALSE(read.source.Known());
  ASSERT_TRUE(ParseInputReport(InputReportText(written), &read, &error)) << error;
  EXPECT_EQ(read.listIndex, 5);
  EXPECT_EQ(read.settings, written.settings);
  EXPECT_EQ(read.result.status, written.result.status);
  EXPECT_EQ(read.result.message, written.result.message);
  EXPECT_EQ(read.result.fps, written.result.fps);
  // The reports a merge writes come from these fields: equal fields, equal bytes.
  EXPECT_EQ(CsvReport({read.result}), CsvReport({written.result}));
  EXPECT_EQ(JsonReport({read.result}), JsonReport({written.result}));
  ASSERT_EQ(read.result.events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const ClipRecord& a = read.result.events[i].record;
    const ClipRecord& b = written.result.events[i].record;
    EXPECT_EQ(std::tie(a.clipId, a.startFrame, a.endFrame, a.firstFrame, a.clipEnd, a.startTime, a.endTime,
                       a.peakDelta, a.kept, a.reason, a.firstPts, a.endPts),
              std::tie(b.clipId, b.startFrame, b.endFrame, b.firstFrame, b.clipEnd, b.startTime, b.endTime,
                       b.peakDelta, b.kept, b.reason, b.firstPts, b.endPts));
  }
}

// A merged page is drawn from the reports: it must be the page of the run.
TEST(InputReport, CarriesWhatThePageShows) {
  InputReport written = SampleReport("/rec/cam.avi", 0);
  written.clipFolder = "/rec/cam";
  FileResult& result = written.result;
  result.clipFolder = "/rec/cam";
  result.trace.triggerLevel = 0.25;
  result.trace.measureName = "changed share of the watched area, %";
  for (int frame = 0; frame < 3 * HtmlPlotGeometry::kMaxPoints + 7; ++frame)
    result.trace.measures.push_back(static_cast<float>(frame % 97) / 7.0f);  // no short decimal form
  result.frames = static_cast<std::int64_t>(result.trace.measures.size());
  EventPictures& pictures = result.events[0].pictures;
  pictures.peakFrame = 25;
  pictures.peakMeasure = 1.0f / 3.0f;
  pictures.firstJpeg = std::string("\xff\xd8\x00 jpeg \xff\xd9", 11);
  pictures.peakJpeg = "peak";
  pictures.peakLargeJpeg = "large";
  pictures.areas = {{10, 20, 30, 40}, {0, 0, 2, 2}};
  result.start = {StartSource::Container, 1'797'375'600'123};
  // The second event's pictures could not be made: they stay missing.

  const QByteArray text = InputReportText(written);
  // A day of frames is kept at the page's resolution.
  EXPECT_LT(text.size(), 40 * HtmlPlotGeometry::kMaxPoints);
  InputReport read;
  std::string error;
  ASSERT_TRUE(ParseInputReport(text, &read, &error)) << error;
  EXPECT_EQ(read.result.events[0].pictures.firstJpeg, pictures.firstJpeg);
  EXPECT_EQ(read.result.events[0].pictures.peakMeasure, pictures.peakMeasure);
  EXPECT_TRUE(read.result.events[1].pictures.lastJpeg.empty());
  EXPECT_EQ(read.result.events[0].pictures.peakLargeJpeg, "large");
  EXPECT_EQ(read.result.events[0].pictures.areas, pictures.areas);
  EXPECT_EQ(read.result.start.source, StartSource::Container);
  EXPECT_EQ(read.result.start.epochMs, result.start.epochMs);
  const HtmlPage readPage = HtmlReport({read.result}, "/out/page.html");
  const HtmlPage writtenPage = HtmlReport({written.result}, "/out/page.html");
  EXPECT_EQ(readPage.html, writtenPage.html);
  EXPECT_EQ(readPage.files, writtenPage.files);
  // and again, from a report of a report: the page does not drift.
  InputReport again;
  ASSERT_TRUE(ParseInputReport(InputReportText(read), &again, &error)) << error;
  EXPECT_EQ(InputReportText(again), InputReportText(read));
}

// Each bad text is the good one with one thing changed. If the writer's spelling or spacing
// changes, replace finds nothing, the text stays good and the case fails, so these search strings
// have to follow the writer.
TEST(InputReport, RefusesWhatItDidNotWrite) {
  const QByteArray good = InputReportText(SampleReport("/rec/a.avi", 0));
  struct Case {
    const char* name;
    QByteArray text;
    const char* error;
  };
  QByteArray noStatus = good;
  noStatus.replace("\"status\": \"truncated\"", "\"status\": \"fine\"");
  QByteArray noReason = good;
  noReason.replace("\"reason\": \"drop_time\"", "\"reason\": 3");
  // The 3 is the format number the writer puts in now; when it is raised, this line has to be
  // raised with it.
  QByteArray older = good;
  older.replace("\"ordvane_splice_input_report\": 3", "\"ordvane_splice_input_report\": 2");
  // The sample has no pictures, so the empty value is there to be replaced.
  QByteArray badPicture = good;
  badPicture.replace("\"first_jpeg\": \"\"", "\"first_jpeg\": \"*not base64*\"");
  QByteArray noTrace = good;
  noTrace.replace("\"measure_name\": \"\"", "\"measure_name\": 5");
  // The last column is the part of the message that tells the user what is wrong: the key at
  // fault, or what the text as a whole is not.
  const Case cases[] = {
      {"half written", good.left(good.size() / 2), "not a report"},
      {"an older program's", older, "another version of ordvane-splice (format 2"},
      {"bad picture", badPicture, "\"first_jpeg\""},
      {"bad trace", noTrace, "\"trace\""},
      {"a run's report", JsonReport({SampleReport("/rec/a.avi", 0).result}).c_str(), "not a report of one input"},
      {"unknown status", noStatus, "\"status\""},
      {"bad reason", noReason, "\"reason\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputReport report;
    std::string error;
    EXPECT_FALSE(ParseInputReport(c.text, &report, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(InputReportFolder, NamesDependOnTheFullPathAlone) {
  const InputReportFolder folder("/reports");
  const std::string a = folder.PathFor("/rec/day1/cam.avi");
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(a.rfind("/reports/cam.avi.", 0), 0u) << a;
  EXPECT_TRUE(QString::fromStdString(a).endsWith(".input.json")) << a;
  EXPECT_EQ(folder.PathFor("/rec/day1/cam.avi"), a);
  EXPECT_NE(folder.PathFor("/rec/day2/cam.avi"), a);
  // The path is simplified before the name is made, so two spellings of one file share a report.
  EXPECT_EQ(folder.PathFor("/rec/day1/../day1/cam.avi"), a);
  // A path that ends in a slash has no file name, and "input" takes its place.
  EXPECT_EQ(folder.PathFor("/rec/day1/").rfind("/reports/input.", 0), 0u);
}

TEST(ReportMerge, RestoresTheListOrderAndNamesWhatDoesNotFit) {
  QTemporaryDir dir;
  const InputReportFolder folder(dir.path().toStdString());
  // The lambda returns a path, so it uses EXPECT: a fatal ASSERT may only stand in a function that
  // returns nothing.
  auto write = [&](const InputReport& report) {
    std::string error;
    const std::string path = folder.PathFor(report.result.file);
    EXPECT_TRUE(WriteInputReport(path, report, &error)) << error;
    return path;
  };
  // Written by shares 1/2 and 0/2 in that order; a hidden file counts too.
  write(SampleReport("/rec/.b.avi", 1));
  write(SampleReport("/rec/d.avi", 3));
  const std::string a = write(SampleReport("/rec/a.avi", 0));
  const std::string c = write(SampleReport("/rec/c.avi", 2));

  std::vector<std::string> problems;
  // The report of c is given twice, through its folder and by its own path; the order checked
  // below has it once.
  const std::vector<std::string> files = ReportFiles({dir.path().toStdString(), c}, &problems);
  EXPECT_TRUE(problems.empty());
  MergedReports merged = MergeInputReports(files);
  EXPECT_TRUE(merged.problems.empty()) << merged.problems.front();
  std::vector<std::string> order;
  // The samples' list indexes 0 to 3 decide the order, not the order of writing or of the file
  // names.
  for (const FileResult& result : merged.results) order.push_back(result.file);
  EXPECT_EQ(order, (std::vector<std::string>{"/rec/a.avi", "/rec/.b.avi", "/rec/c.avi", "/rec/d.avi"}));

  // Against a list: its order rules, and gaps on either side are named.
  const std::vector<std::string> list{"/rec/d.avi", "/rec/e.avi", "/rec/a.avi", "/rec/.b.avi"};
  // The list now outranks the stored indexes: d.avi has index 3 but comes first. e.avi has no
  // report and c.avi is not listed, which makes the two problems.
  merged = MergeInputReports(files, &list);
  ASSERT_EQ(merged.problems.size(), 2u);
  EXPECT_EQ(merged.problems[0], "no report of /rec/e.avi");
  EXPECT_NE(merged.problems[1].find("is of /rec/c.avi, which is not on the list"), std::string::npos);
  EXPECT_EQ(merged.results.front().file, "/rec/d.avi");

  // Another task's report of the same input, made with other settings.
  QTemporaryDir other;
  // The same input gets the same report name, so a second folder is needed or this report would
  // replace the first.
  InputReport again = SampleReport("/rec/a.avi", 0);
  again.settings = "trigger=90";
  std::string error;
  const std::string otherPath = InputReportFolder(other.path().toStdString()).PathFor("/rec/a.avi");
  ASSERT_TRUE(WriteInputReport(otherPath, again, &error)) << error;
  // Another input with the other settings, so the clash of settings is seen apart from the clash
  // of two reports of one input.
  InputReport stranger = SampleReport("/rec/z.avi", 9);
  stranger.settings = "trigger=90";
  const std::string strangerPath = InputReportFolder(other.path().toStdString()).PathFor("/rec/z.avi");
  ASSERT_TRUE(WriteInputReport(strangerPath, stranger, &error)) << error;
  // Each file after the first gives one problem, in the order given. The second report of a.avi
  // also has other settings but is named only as a duplicate.
  merged = MergeInputReports({a, otherPath, strangerPath, dir.filePath("missing.input.json").toStdString()});
  ASSERT_EQ(merged.problems.size(), 3u);
  EXPECT_NE(merged.problems[0].find("two reports of /rec/a.avi"), std::string::npos) << merged.problems[0];
  EXPECT_NE(merged.problems[1].find("different settings"), std::string::npos) << merged.problems[1];
  EXPECT_NE(merged.problems[2].find("missing.input.json"), std::string::npos) << merged.problems[2];
}

}  // namespace
}  // namespace batch
