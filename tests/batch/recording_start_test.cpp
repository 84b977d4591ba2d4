// When a recording began: from its container, its name or its file's time,
// in that order; and where in its pictures it moved.

#include <gtest/gtest.h>
#include <utime.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <opencv2/imgproc.hpp>

#include "batch/job/moving_areas.h"
#include "batch/reports/recording_start.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_video.h"

namespace batch {
namespace {

QDateTime Local(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

TEST(RecordingStart, TimeFromTheFileName) {
  struct Case {
    const char* name;
    const char* pattern;
    QDateTime want;  // invalid: no time in the name
  };
  const Case cases[] = {
      {"2026-12-15_02-00-00.avi", kDefaultNameTimePattern, Local(2026, 12, 15, 2, 0, 0)},
      {"cam1_2026-12-15_02-00-00.avi", kDefaultNameTimePattern, Local(2026, 12, 15, 2, 0, 0)},
      {"2026-12-15_23-59-59_02.avi", kDefaultNameTimePattern, Local(2026, 12, 15, 23, 59, 59)},
      {"yard-20261215-0130.mp4", "%Y%m%d-%H%M", Local(2026, 12, 15, 1, 30, 0)},
      {"ch03_261215_013005.mkv", "%y%m%d_%H%M%S", Local(2026, 12, 15, 1, 30, 5)},
      {"day349_2026.avi", "day%j_%Y", Local(2026, 12, 15, 0, 0, 0)},
      {"rec_1797375600.avi", "rec_%s", QDateTime::fromSecsSinceEpoch(1797375600)},
      {"cam.avi", kDefaultNameTimePattern, {}},
      {"2026-13-15_02-00-00.avi", kDefaultNameTimePattern, {}},   // no 13th month
      {"2026-02-30_02-00-00.avi", kDefaultNameTimePattern, {}},   // nor 30 February
      {"12026-12-15_02-00-00.avi", kDefaultNameTimePattern, {}},  // not a year inside a longer number
  };
  for (const Case& c : cases) {
    QDateTime time;
    const bool found = TimeFromName(c.name, c.pattern, &time);
    EXPECT_EQ(found, c.want.isValid()) << c.name;
    if (found && c.want.isValid()) EXPECT_EQ(time.toMSecsSinceEpoch(), c.want.toMSecsSinceEpoch()) << c.name;
  }
}

TEST(RecordingStart, ContainerTags) {
  const QDateTime utc(QDate(2026, 12, 15), QTime(1, 2, 3, 456), QTimeZone::utc());
  EXPECT_EQ(TimeFromContainerTag("2026-12-15T01:02:03.456000Z"), utc);
  EXPECT_EQ(TimeFromContainerTag("2026-12-15T01:02:03.456"), utc) << "muxers write UTC";
  EXPECT_EQ(TimeFromContainerTag("2026-12-15T02:02:03.456+01:00").toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
  EXPECT_FALSE(TimeFromContainerTag("1970-01-01T00:00:00.000000Z").isValid()) << "a zeroed tag says nothing";
  EXPECT_FALSE(TimeFromContainerTag("1904-01-01T00:00:00Z").isValid());
  EXPECT_FALSE(TimeFromContainerTag("yesterday").isValid());
  EXPECT_FALSE(TimeFromContainerTag("").isValid());
  // Reports give times of day with their offset, so they read back exactly.
  const QString text = QString::fromStdString(WallClockText(utc));
  EXPECT_TRUE(text.endsWith('Z') || text.contains(QRegularExpression("[+-]\\d\\d:\\d\\d$"))) << text.toStdString();
  EXPECT_EQ(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
}

// A file without a creation time: its name when that holds one, else its
// modification time less what was read of it.
TEST(RecordingStart, FromTheNameElseTheFileTime) {
  QTemporaryDir folder;
  const std::string named = folder.filePath("cam1_2026-12-15_02-00-00.avi").toStdString();
  const std::string unnamed = folder.filePath("cam1.avi").toStdString();
  for (const std::string& path : {named, unnamed}) {
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo({.path = path, .frameCount = 5}, test::PaintIndex, &error)) << error;
  }
  const utimbuf times{1'797'400'000, 1'797'400'000};
  ASSERT_EQ(utime(unnamed.c_str(), &times), 0);

  const RecordingStart fromName = FindRecordingStart(named, {}, 60.0);
  EXPECT_EQ(fromName.source, StartSource::FileName);
  EXPECT_EQ(fromName.epochMs, Local(2026, 12, 15, 2, 0, 0).toMSecsSinceEpoch());
  const RecordingStart fromTime = FindRecordingStart(unnamed, {}, 60.5);
  EXPECT_EQ(fromTime.source, StartSource::FileTime);
  EXPECT_EQ(fromTime.epochMs, 1'797'400'000'000 - 60'500);
  // Another pattern that does not fit the name falls back the same way.
  EXPECT_EQ(FindRecordingStart(named, "%Y%m%d", 1.0).source, StartSource::FileTime);
  EXPECT_EQ(fromName.At(90.25).toMSecsSinceEpoch(), fromName.epochMs + 90'250);
  EXPECT_FALSE(RecordingStart{}.At(1.0).isValid());
}

// A container that keeps its creation time is believed before its name.
TEST(RecordingStart, TheContainersOwnTimeFirst) {
  QTemporaryDir folder;
  const QString path = folder.filePath("cam1_2026-01-01_00-00-00.mp4");
  const test::ProgramRun made = test::RunProgram(
      "ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-t", "0.5",
                 "-metadata", "creation_time=2026-12-15T01:02:03Z", "-y", path},
      60000);
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  const RecordingStart start = FindRecordingStart(path.toStdString(), {}, 0.5);
  EXPECT_EQ(start.source, StartSource::Container);
  EXPECT_EQ(start.epochMs, QDateTime(QDate(2026, 12, 15), QTime(1, 2, 3), QTimeZone::utc()).toMSecsSinceEpoch())
      << "MP4 keeps whole seconds";
}

TEST(MovingAreas, BoxesOfWhatChangedInPicturePixels) {
  cv::Mat changed = cv::Mat::zeros(60, 80, CV_8UC1);
  cv::rectangle(changed, cv::Rect(10, 10, 12, 20), 255, cv::FILLED);  // a person in two patches a pixel apart
  cv::rectangle(changed, cv::Rect(23, 12, 6, 10), 255, cv::FILLED);
  cv::rectangle(changed, cv::Rect(60, 40, 8, 8), 255, cv::FILLED);    // a second thing, far off
  changed.at<std::uint8_t>(2, 70) = 255;                               // a speck: noise
  const std::vector<MovingArea> areas = MovingAreasOf(changed, 20, 4);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0], (MovingArea{40, 40, 76, 80})) << "the patches joined, scaled to the picture";
  EXPECT_EQ(areas[1], (MovingArea{240, 160, 32, 32}));
  EXPECT_EQ(MovingAreasOf(changed, 20, 4, 1).size(), 1u) << "at most as many as asked, largest first";
  EXPECT_TRUE(MovingAreasOf(cv::Mat::zeros(60, 80, CV_8UC1), 1, 4).empty());
  EXPECT_TRUE(MovingAreasOf(cv::Mat(), 1, 4).empty());
}

}  // namespace
}  // namespace batch
