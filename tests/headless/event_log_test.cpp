// The recorder's event log: times of day with their offset from UTC and
// where they come from, added to the columns it always had; a log an older
// version began keeps its own columns.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "headless/event_log.h"

namespace headless {
namespace {

QStringList Rows(const QString& folder) {
  QFile log(QDir(folder).filePath(EventLog::kFileName));
  if (!log.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(EventLog, RowsCarryTheirTimesOfDayAndWhereTheyCameFrom) {
  QTemporaryDir folder;
  EventLog log(folder.path());
  const QDateTime start = QDateTime(QDate(2026, 12, 16), QTime(14, 0, 3), Qt::OffsetFromUTC, 3600);
  ASSERT_TRUE(log.Append({"motion", start, start.addMSecs(14'480), "2026-12-16_14-00-03.avi", 362, {}, "container"}));
  ASSERT_TRUE(log.Append({"gap", start, start.addSecs(7), {}, -1, "rtsp://admin:pw@cam/1: refused"}));
  const QStringList rows = Rows(folder.path());
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0], "kind,start,end,seconds,file,frames,detail,start_wallclock,end_wallclock,time_source");
  const QStringList motion = rows[1].split(',');
  ASSERT_EQ(motion.size(), 10) << rows[1].toStdString();
  EXPECT_EQ(QDateTime::fromString(motion[7], Qt::ISODateWithMs), start);
  EXPECT_EQ(QDateTime::fromString(motion[8], Qt::ISODateWithMs), start.addMSecs(14'480));
  EXPECT_EQ(motion[9], "container");
  EXPECT_TRUE(rows[2].endsWith(",clock")) << rows[2].toStdString();
  EXPECT_FALSE(rows[2].contains("pw@")) << "passwords stay out of the log";
}

TEST(EventLog, AnOlderLogKeepsItsColumns) {
  QTemporaryDir folder;
  QFile old(QDir(folder.path()).filePath(EventLog::kFileName));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("kind,start,end,seconds,file,frames,detail\nmotion,2026-12-16 14:00:03.000,2026-12-16 14:00:04.000,1.00,a.avi,25,\n");
  old.close();
  const QDateTime start = QDateTime::currentDateTime();
  ASSERT_TRUE(EventLog(folder.path()).Append({"motion", start, start.addSecs(1), "b.avi", 25, {}}));
  const QStringList rows = Rows(folder.path());
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[2].split(',').size(), 7) << rows[2].toStdString();
}

// What a recorder reads back at its start to show its earlier events: the
// rows as written (quotes and commas in a field included), in both the
// current and the older columns, the last ones only.
TEST(EventLog, ReadsBackItsLastRows) {
  QTemporaryDir folder;
  QFile old(QDir(folder.path()).filePath(EventLog::kFileName));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("kind,start,end,seconds,file,frames,detail\n"
            "motion,2026-12-16 14:00:03.000,2026-12-16 14:00:04.000,1.00,a.avi,25,\n"
            "motion,not a time,2026-12-16 14:00:04.000,1.00,bad.avi,25,\n");
  old.close();
  EventLog log(folder.path());
  const QDateTime start = QDateTime(QDate(2026, 12, 16), QTime(15, 0, 0), Qt::OffsetFromUTC, 3600);
  ASSERT_TRUE(log.Append({"gap", start, start.addSecs(7), {}, -1, "cam, \"lost\" again"}));
  ASSERT_TRUE(log.Append({"motion", start.addSecs(60), start.addSecs(65), "dir/b, c.mkv", 125, {}}));

  const std::vector<EventRow> all = log.ReadLast(10);
  ASSERT_EQ(all.size(), 3u) << "the row without a time is left out";
  EXPECT_EQ(all[0].file, "a.avi");
  EXPECT_EQ(all[0].start, QDateTime(QDate(2026, 12, 16), QTime(14, 0, 3)));
  EXPECT_EQ(all[0].frames, 25);
  EXPECT_EQ(all[1].kind, "gap");
  EXPECT_EQ(all[1].detail, "cam, \"lost\" again");
  EXPECT_EQ(all[1].frames, -1);
  EXPECT_EQ(all[2].file, "dir/b, c.mkv");
  EXPECT_EQ(all[2].start, start.addSecs(60));
  EXPECT_EQ(all[2].end, start.addSecs(65));
  EXPECT_EQ(all[2].frames, 125);

  const std::vector<EventRow> last = log.ReadLast(1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].file, "dir/b, c.mkv");
  EXPECT_TRUE(EventLog(folder.filePath("none")).ReadLast(5).empty());
}

}  // namespace
}  // namespace headless
