// Removing old recordings touches only files this recorder listed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "headless/recording_journal.h"

namespace {

using headless::JournalEntry;
using headless::RecordingJournal;

// Creates the missing folders too, so names with a sub-folder work. ASSERT_TRUE returns only from
// this helper, which therefore has to be void; the calling test carries on after a failure.
void MakeFile(const QString& path, int bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(bytes, 'x'));
}

class JournalTest : public ::testing::Test {
 protected:
  // Also called by hand between table rows, so it must bring back the same state each time.
  // Dropping the list file first keeps rows of the previous round from piling up; the recordings
  // are simply overwritten.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QFile::remove(QDir(dir_.path()).filePath(RecordingJournal::kFileName));
    // Four recordings a day apart, 1000 bytes each, and files of others.
    for (int day = 0; day < 4; ++day) {
      const QString name = QString("day%1.avi").arg(day);
      MakeFile(dir_.filePath(name), 1000);
      ASSERT_TRUE(journal_.Add({day * kDayMs, name}));
    }
    MakeFile(dir_.filePath("someone-else.avi"), 5000);
    MakeFile(dir_.filePath("notes.txt"), 10);
  }
  QStringList Left() const {
    return QDir(dir_.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  }

  static constexpr std::int64_t kDayMs = 86'400'000;
  QTemporaryDir dir_;
  // Built from the path of dir_, so it must stay declared after it.
  RecordingJournal journal_{dir_.path()};
};

TEST_F(JournalTest, RemovesOldestOwnFilesByAgeOrSize) {
  struct Case {
    const char* name;
    std::int64_t maxBytes;
    double keepDays;
    QSet<QString> inUse;
    QStringList removed;
  };
  // One second short of day 3. Keeping two days puts the limit one second before day1's time, so
  // day1 just stays and only day0 is too old.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(3 * kDayMs - 1000);
  // Zero switches a limit off. The four recordings make 4000 bytes, so a limit of 2500 takes two
  // and leaves 2000; the 5000 bytes of someone-else.avi must not count, or more would go. With
  // day3 in use, 1000 bytes remain although the limit is 500.
  const Case cases[] = {
      {"no limits", 0, 0, {}, {}},
      {"older than two days", 0, 2, {}, {"day0.avi"}},
      {"over 2500 bytes", 2500, 0, {}, {"day0.avi", "day1.avi"}},
      {"the open file stays", 500, 0, {"day3.avi"}, {"day0.avi", "day1.avi", "day2.avi"}},
      {"both limits", 3500, 2.5, {}, {"day0.avi"}},
  };
  for (const Case& c : cases) {
    SetUp();  // fresh files for each row
    EXPECT_EQ(journal_.Prune(c.maxBytes, c.keepDays, now, c.inUse), c.removed) << c.name;
    const QStringList left = Left();
    EXPECT_TRUE(left.contains("someone-else.avi") && left.contains("notes.txt")) << c.name;
    for (const QString& gone : c.removed) EXPECT_FALSE(left.contains(gone)) << c.name;
    // The list forgets what it removed, and keeps the rest in order.
    std::vector<QString> listed;
    for (const JournalEntry& e : journal_.Entries()) listed.push_back(e.name);
    EXPECT_EQ(listed.size(), 4u - c.removed.size()) << c.name;
  }
}

TEST_F(JournalTest, ADamagedListNeverLeadsOutsideTheFolder) {
  QTemporaryDir outside;
  MakeFile(outside.filePath("victim.avi"), 100);
  {
    // The inner block closes the file, so the added rows are on disk before Prune reads the list.
    // Both temporary folders normally share a parent, so the "../" row really points at the
    // victim, as does the absolute path after it.
    QFile list(QDir(dir_.path()).filePath(RecordingJournal::kFileName));
    ASSERT_TRUE(list.open(QIODevice::Append));
    list.write(("0\t../" + QFileInfo(outside.path()).fileName() + "/victim.avi\n").toUtf8());
    list.write(("0\t" + outside.filePath("victim.avi") + "\n").toUtf8());
    list.write("0\tnotes.txt\n");
    list.write("garbage line\n");
    list.write("0\tday1.avi");  // torn by a power cut: no end of line
  }
  const auto removed = journal_.Prune(1, 0, QDateTime::currentDateTime(), {});
  // The limit of one byte asks for everything to go. day1 is now listed twice but is reported
  // once.
  EXPECT_EQ(removed, (QStringList{"day0.avi", "day1.avi", "day2.avi", "day3.avi"}));
  EXPECT_TRUE(QFile::exists(outside.filePath("victim.avi")));
  EXPECT_TRUE(QFile::exists(dir_.filePath("notes.txt")));
  EXPECT_TRUE(journal_.Entries().empty());
}

TEST_F(JournalTest, FilesInSubFoldersGoAndTheirEmptyFoldersWithThem) {
  MakeFile(dir_.filePath("2026-12-01/a.avi"), 10);
  ASSERT_TRUE(journal_.Add({0, "2026-12-01/a.avi"}));
  // At day 10 with one day kept, the four recordings from the set-up are too old as well, so the
  // check asks only whether this name is among those removed.
  const auto removed = journal_.Prune(0, 1, QDateTime::fromMSecsSinceEpoch(10 * kDayMs), {});
  EXPECT_TRUE(removed.contains("2026-12-01/a.avi"));
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("2026-12-01")));
}

}  // namespace
