// Removing old recordings touches only this recorder's own files, inside its
// folder, never through a link; new files never replace one or go through a
// link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "headless/recording_file.h"
#include "headless/recording_journal.h"

namespace {

using headless::CreateOutcome;
using headless::FileIdentity;
using headless::JournalEntry;
using headless::OutputFolder;
using headless::RecordingFile;
using headless::RecordingJournal;

constexpr std::int64_t kDayMs = 86'400'000;

// Creates the missing folders too, so names with a sub-folder work. ASSERT_TRUE returns only from
// this helper, which therefore has to be void; the calling test carries on after a failure.
void MakeFile(const QString& path, int bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(bytes, 'x'));
}

bool Exists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

FileIdentity IdentityOf(const QString& path) {
  FileIdentity identity;
  headless::IdentityAt(AT_FDCWD, QFile::encodeName(path).constData(), &identity);
  return identity;
}

// A folder "rec" that recorders write into and a folder "outside" beside it.
struct Scene {
  Scene() {
    QDir(root.path()).mkpath("rec");
    QDir(root.path()).mkpath("outside");
    QString error;
    folder = OutputFolder::Open(Rec(""), &error);
    ours = RecordingJournal::Open(*folder, "cam1", &error);
    theirs = RecordingJournal::Open(*folder, "cam2", &error);
  }
  QString Rec(const QString& name) const { return root.filePath("rec/" + name); }
  QString Outside(const QString& name) const { return root.filePath("outside/" + name); }

  // What a recorder does for one file: create it, list it, write it and,
  // once a picture is in it, give it its name.
  std::shared_ptr<RecordingFile> Record(RecordingJournal& journal, const QString& name, std::int64_t startMs,
                                        bool finished = true) {
    RecordingFile::Created created = RecordingFile::Create(*folder, name);
    EXPECT_EQ(created.outcome, CreateOutcome::Created) << name.toStdString();
    if (!created.file) return nullptr;
    for (const auto& made : created.foldersMade)
      journal.Add({JournalEntry::Kind::Folder, 0, made.identity, made.name});
    journal.Add({JournalEntry::Kind::File, startMs, created.file->Identity(), name});
    const QByteArray bytes(1000, 'v');
    created.file->WriteAt(0, reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
    if (finished) created.file->Publish();
    return created.file;
  }

  QTemporaryDir root;
  std::unique_ptr<OutputFolder> folder;
  std::unique_ptr<RecordingJournal> ours;
  std::unique_ptr<RecordingJournal> theirs;
};

TEST(RecordingJournal, RemovesOnlyItsOwnFilesAndNeverLeavesTheFolder) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    QStringList kept;     // below the temporary root
    QStringList removed;
  };
  const Case cases[] = {
      {"two recorders, two name patterns, one folder: the other's files stay, also its open one",
       [](Scene& s) {
         s.Record(*s.ours, "cam1-0900.avi", 0);
         s.Record(*s.theirs, "cam2-0900.avi", 0);
         s.Record(*s.theirs, "cam2-1000.avi", kDayMs, false);  // still being written
       },
       {"rec/cam2-0900.avi", "rec/.cam2-1000.avi.partial"},
       {"rec/cam1-0900.avi"}},
      {"the older shared list names another's file: it stays, and the list too",
       [](Scene& s) {
         MakeFile(s.Rec("cam2-0800.avi"), 100);
         MakeFile(s.Rec(RecordingJournal::kOlderSharedFileName), 0);
         QFile list(s.Rec(RecordingJournal::kOlderSharedFileName));
         ASSERT_TRUE(list.open(QIODevice::WriteOnly));
         list.write("0\tcam2-0800.avi\n");
       },
       {"rec/cam2-0800.avi", QString("rec/") + RecordingJournal::kOlderSharedFileName},
       {}},
      {"a person's file put in the place of ours",
       [](Scene& s) {
         s.Record(*s.ours, "a.avi", 0);
         QFile::remove(s.Rec("a.avi"));
         MakeFile(s.Rec("a.avi"), 100);
       },
       {"rec/a.avi"},
       {}},
      {"our day folder moved to an archive and linked back as a sub-folder",
       [](Scene& s) {
         s.Record(*s.ours, "2027-01-01/a.avi", 0);
         ASSERT_EQ(::rename(QFile::encodeName(s.Rec("2027-01-01")).constData(),
                            QFile::encodeName(s.Outside("2027-01-01")).constData()), 0);
         ASSERT_TRUE(QFile::link(s.Outside("2027-01-01"), s.Rec("2027-01-01")));
       },
       {"outside/2027-01-01/a.avi", "rec/2027-01-01"},
       {}},
      {"list lines that lead outside: through a link, with .., absolute",
       [](Scene& s) {
         MakeFile(s.Outside("victim2.avi"), 100);
         ASSERT_TRUE(QFile::link(s.Outside(""), s.Rec("lnk")));
         const FileIdentity id = IdentityOf(s.Outside("victim2.avi"));
         for (const QString& name : {QString("lnk/victim2.avi"), QString("../outside/victim2.avi"),
                                     s.Outside("victim2.avi")})
           s.ours->Add({JournalEntry::Kind::File, 0, id, name});
       },
       {"outside/victim2.avi", "rec/lnk"},
       {}},
      {"a link put in the place of our file",
       [](Scene& s) {
         s.Record(*s.ours, "a.avi", 0);
         MakeFile(s.Outside("victim.avi"), 100);
         QFile::remove(s.Rec("a.avi"));
         ASSERT_TRUE(QFile::link(s.Outside("victim.avi"), s.Rec("a.avi")));
       },
       {"outside/victim.avi", "rec/a.avi"},
       {}},
      {"folders: one it made goes when empty, a person's stays",
       [](Scene& s) {
         s.Record(*s.ours, "made/a.avi", 0);
         QDir(s.Rec("")).mkdir("theirs");
         s.Record(*s.ours, "theirs/b.avi", 0);
         MakeFile(s.Rec("made-too/keep.txt"), 1);
         s.Record(*s.ours, "made-too/c.avi", 0);
       },
       {"rec/theirs", "rec/made-too/keep.txt"},
       {"rec/made", "rec/theirs/b.avi", "rec/made-too/c.avi"}},
      {"its own unfinished file goes, another's stays",
       [](Scene& s) {
         s.Record(*s.ours, "a.avi", 0, false);
         s.Record(*s.theirs, "b.avi", 0, false);
       },
       {"rec/.b.avi.partial"},
       {"rec/.a.avi.partial"}},
  };
  for (const Case& c : cases) {
    Scene scene;
    ASSERT_TRUE(scene.ours && scene.theirs);
    c.arrange(scene);
    scene.ours->ClearUnfinished({});
    scene.ours->Prune(1, 0, QDateTime::fromMSecsSinceEpoch(10 * kDayMs), {});
    for (const QString& path : c.kept) EXPECT_TRUE(Exists(scene.root.filePath(path))) << c.name << ": " << path.toStdString();
    for (const QString& path : c.removed) EXPECT_FALSE(Exists(scene.root.filePath(path))) << c.name << ": " << path.toStdString();
  }
}

TEST(RecordingJournal, RemovesOldestOwnFilesByAgeOrSize) {
  struct Case {
    const char* name;
    std::int64_t maxBytes;
    double keepDays;
    QSet<QString> inUse;
    QStringList removed;
  };
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(3 * kDayMs - 1000);
  const Case cases[] = {
      {"no limits", 0, 0, {}, {}},
      {"older than two days", 0, 2, {}, {"day0.avi"}},
      {"over 2500 bytes", 2500, 0, {}, {"day0.avi", "day1.avi"}},
      {"the open file stays", 500, 0, {"day3.avi"}, {"day0.avi", "day1.avi", "day2.avi"}},
      {"both limits", 3500, 2.5, {}, {"day0.avi"}},
  };
  for (const Case& c : cases) {
    Scene scene;
    for (int day = 0; day < 4; ++day) scene.Record(*scene.ours, QString("day%1.avi").arg(day), day * kDayMs);
    EXPECT_EQ(scene.ours->Prune(c.maxBytes, c.keepDays, now, c.inUse), c.removed) << c.name;
    // The list forgets what it removed, and keeps the rest.
    EXPECT_EQ(scene.ours->Entries().size(), 4u - c.removed.size()) << c.name;
  }
}

TEST(RecordingJournal, PrunesAndNamesRecordingsOfEveryContainer) {
  Scene scene;
  const QStringList names{"day0.mkv", "day1.mp4", "day2.avi", "day3.mkv"};
  for (int day = 0; day < 4; ++day) scene.Record(*scene.ours, names[day], day * kDayMs);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(4 * kDayMs);
  EXPECT_EQ(scene.ours->Prune(2500, 0, now, {}), (QStringList{"day0.mkv", "day1.mp4"}));
  EXPECT_FALSE(Exists(scene.Rec("day0.mkv")));
  EXPECT_TRUE(Exists(scene.Rec("day3.mkv")));
  EXPECT_EQ(scene.ours->Entries().size(), 2u);
  // A name taken meanwhile: the next free one, with the file's own extension.
  RecordingFile::Created created = RecordingFile::Create(*scene.folder, "cam.mp4");
  ASSERT_EQ(created.outcome, CreateOutcome::Created);
  MakeFile(scene.Rec("cam.mp4"), 10);
  ASSERT_TRUE(created.file->Publish());
  EXPECT_EQ(created.file->PublishedName(), "cam_02.mp4");
}

// An event's peak picture is listed with its recording and goes with it.
TEST(RecordingJournal, PeakPicturesGoWithTheirRecordings) {
  Scene scene;
  for (const QString& name : {QString("day0.mkv"), QString("day0.peak.jpg")}) scene.Record(*scene.ours, name, 0);
  scene.Record(*scene.ours, "day1.mkv", kDayMs);
  ASSERT_EQ(scene.ours->Entries().size(), 3u);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(kDayMs + kDayMs / 2);
  EXPECT_EQ(scene.ours->Prune(0, 1, now, {}), (QStringList{"day0.mkv", "day0.peak.jpg"}));
  EXPECT_FALSE(Exists(scene.Rec("day0.peak.jpg")));
  EXPECT_TRUE(Exists(scene.Rec("day1.mkv")));
}

TEST(RecordingJournal, OneNameOneRecorderAtATime) {
  Scene scene;
  QString error;
  EXPECT_FALSE(RecordingJournal::Open(*scene.folder, "cam1", &error));
  EXPECT_NE(error.indexOf("another tamblet-record named \"cam1\""), -1) << error.toStdString();
  scene.ours.reset();
  EXPECT_TRUE(RecordingJournal::Open(*scene.folder, "cam1", &error));
  EXPECT_EQ(RecordingJournal::FileNameFor("yard/cam 1"), ".tamblet-record-files.yard_cam_1");
}

TEST(RecordingFile, NeverReplacesAFileNorWritesThroughALink) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    QString fileName;
    CreateOutcome outcome;
  };
  const Case cases[] = {
      {"a free name", [](Scene&) {}, "a.avi", CreateOutcome::Created},
      {"a file has the name", [](Scene& s) { MakeFile(s.Rec("a.avi"), 1); }, "a.avi", CreateOutcome::NameTaken},
      {"a dangling link has the name",
       [](Scene& s) { ASSERT_TRUE(QFile::link(s.Outside("new.avi"), s.Rec("a.avi"))); }, "a.avi",
       CreateOutcome::NameIsLink},
      {"a dangling link has the hidden name",
       [](Scene& s) { ASSERT_TRUE(QFile::link(s.Outside("new.avi"), s.Rec(".a.avi.partial"))); }, "a.avi",
       CreateOutcome::NameTaken},
      {"a folder on the way is a link",
       [](Scene& s) { ASSERT_TRUE(QFile::link(s.Outside(""), s.Rec("day"))); }, "day/new.avi",
       CreateOutcome::Failed},
  };
  for (const Case& c : cases) {
    Scene scene;
    c.arrange(scene);
    const RecordingFile::Created created = RecordingFile::Create(*scene.folder, c.fileName);
    EXPECT_EQ(created.outcome, c.outcome) << c.name;
    EXPECT_TRUE(QDir(scene.Outside("")).isEmpty()) << c.name << ": nothing is written outside";
    if (QFileInfo(scene.Rec("a.avi")).isFile()) {
      EXPECT_EQ(QFileInfo(scene.Rec("a.avi")).size(), 1) << c.name << ": the file that had the name is as it was";
    }
  }
}

TEST(RecordingFile, HasItsNameOnlyOncePublished) {
  Scene scene;
  auto created = RecordingFile::Create(*scene.folder, "sub/a.avi");
  ASSERT_EQ(created.outcome, CreateOutcome::Created);
  ASSERT_EQ(created.foldersMade.size(), 1u);
  EXPECT_TRUE(Exists(scene.Rec("sub/.a.avi.partial")));
  EXPECT_FALSE(Exists(scene.Rec("sub/a.avi")));
  EXPECT_TRUE(created.file->Publish());
  EXPECT_TRUE(Exists(scene.Rec("sub/a.avi")));
  EXPECT_FALSE(Exists(scene.Rec("sub/.a.avi.partial")));
  // A name taken between creating and publishing (by a file or a link) is
  // not replaced: the recording gets the next free one.
  auto second = RecordingFile::Create(*scene.folder, "b.avi");
  MakeFile(scene.Rec("b.avi"), 3);
  ASSERT_TRUE(QFile::link(scene.Outside("new.avi"), scene.Rec("b_02.avi")));
  EXPECT_TRUE(second.file->Publish());
  EXPECT_EQ(second.file->PublishedName(), "b_03.avi");
  EXPECT_EQ(QFileInfo(scene.Rec("b.avi")).size(), 3);
  EXPECT_TRUE(QDir(scene.Outside("")).isEmpty());
  // Discarded, it goes under the name it has, and nothing else does.
  second.file->Discard();
  EXPECT_FALSE(Exists(scene.Rec("b_03.avi")));
  EXPECT_TRUE(Exists(scene.Rec("b.avi")) && Exists(scene.Rec("b_02.avi")));
}

}  // namespace
