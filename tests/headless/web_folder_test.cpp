// What the web face gives of the output folder: its files, and nothing
// outside it or through a link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "headless/event_board.h"
#include "headless/web_server.h"

namespace {

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

TEST(WebFolder, OnlyFilesInsideTheFolderAndNeverThroughALink) {
  QTemporaryDir root;
  const QString folder = root.filePath("recordings");
  ASSERT_TRUE(QDir().mkpath(folder + "/2027-01-02"));
  Write(folder + "/a.avi", "clip a");
  Write(folder + "/2027-01-02/b.avi", "clip b");
  Write(folder + "/.tamblet-record-journal", "list");
  Write(root.filePath("secret.txt"), "outside");
  ASSERT_EQ(symlink(root.filePath("secret.txt").toLocal8Bit().constData(), (folder + "/out.avi").toLocal8Bit().constData()), 0);
  ASSERT_EQ(symlink("a.avi", (folder + "/in.avi").toLocal8Bit().constData()), 0);
  ASSERT_EQ(symlink(root.path().toLocal8Bit().constData(), (folder + "/up").toLocal8Bit().constData()), 0);
  ASSERT_EQ(mkfifo((folder + "/pipe.avi").toLocal8Bit().constData(), 0600), 0);
  const int fd = open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);

  struct Case {
    const char* path;
    const char* contents;  // null: refused
    int error;             // when refused
  };
  const Case cases[] = {
      {"a.avi", "clip a", 0},
      {"2027-01-02/b.avi", "clip b", 0},
      {"2027-01-02//b.avi", "clip b", 0},
      {"../secret.txt", nullptr, EACCES},
      {"2027-01-02/../a.avi", nullptr, EACCES},
      {"./a.avi", nullptr, EACCES},
      {"..", nullptr, EACCES},
      {".tamblet-record-journal", nullptr, EACCES},
      {"out.avi", nullptr, ELOOP},
      {"in.avi", nullptr, ELOOP},
      {"up/secret.txt", nullptr, ELOOP},
      {"pipe.avi", nullptr, EACCES},
      {"2027-01-02", nullptr, EACCES},
      {"missing.avi", nullptr, ENOENT},
      {"", nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    const int file = headless::OpenInFolder(fd, c.path);
    if (!c.contents) {
      EXPECT_LT(file, 0) << c.path;
      // A link met as a folder on the way may say ENOTDIR instead.
      if (c.error == ELOOP) EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << c.path << ": " << errno;
      else EXPECT_EQ(errno, c.error) << c.path;
      if (file >= 0) close(file);
      continue;
    }
    ASSERT_GE(file, 0) << c.path << ": " << errno;
    char buffer[64] = {};
    const ssize_t got = read(file, buffer, sizeof buffer - 1);
    close(file);
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), c.contents) << c.path;
  }
  close(fd);
}

std::shared_ptr<const headless::LiveJpeg> Jpeg(const char* bytes, const char* thumbnail) {
  auto jpeg = std::make_shared<headless::LiveJpeg>();
  jpeg->bytes = bytes;
  jpeg->thumbnail = thumbnail;
  return jpeg;
}

TEST(EventBoard, EventsAsJsonAndOnTheReviewPageWithTheirPictures) {
  QTemporaryDir folder;
  headless::EventBoard board(folder.path(), "garage");
  const QDateTime start(QDate(2027, 1, 2), QTime(18, 0, 3, 120));
  board.Started(start, "2027-01-02_18-00-03.avi");
  board.Seen(Jpeg("\xFF\xD8 first", "\xFF\xD8 small first"));
  board.Seen(Jpeg("\xFF\xD8 last", ""));
  {
    const QJsonDocument running = QJsonDocument::fromJson(QByteArray::fromStdString(board.EventsJson()));
    ASSERT_TRUE(running.isObject());
    const QJsonObject event = running["events"].toArray().at(0).toObject();
    EXPECT_TRUE(event["running"].toBool());
    EXPECT_FALSE(event.contains("end"));
    EXPECT_EQ(board.PictureOf(1, headless::EventBoard::Picture::Last), std::nullopt) << "not known till its end";
  }
  EXPECT_EQ(board.ReviewPage().find("2027-01-02_18-00-03.avi"), std::string::npos) << "a running event is not listed";
  board.Finished(headless::EventBoard::Kind::Motion, start, start.addMSecs(14480), "2027-01-02_18-00-03.avi", 362);
  // A later picture belongs to no ended event.
  board.Seen(Jpeg("\xFF\xD8 later", ""));

  const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(board.EventsJson()));
  ASSERT_TRUE(json.isObject());
  EXPECT_EQ(json["camera"].toString(), "garage");
  const QJsonArray events = json["events"].toArray();
  ASSERT_EQ(events.size(), 1);
  const QJsonObject event = events.at(0).toObject();
  EXPECT_EQ(event["kind"].toString(), "motion");
  EXPECT_EQ(event["start_time_of_day"].toString(), "18:00:03.120");
  EXPECT_EQ(event["end_time_of_day"].toString(), "18:00:17.600");
  EXPECT_DOUBLE_EQ(event["seconds"].toDouble(), 14.48);
  EXPECT_EQ(event["frames"].toInt(), 362);
  EXPECT_EQ(event["clip"].toString(), "/2027-01-02_18-00-03.avi");
  EXPECT_TRUE(QDateTime::fromString(event["start"].toString(), Qt::ISODateWithMs) == start);
  EXPECT_EQ(event["pictures"].toObject()["first"].toString(), "/events/1/first.jpg");
  EXPECT_EQ(board.PictureOf(1, headless::EventBoard::Picture::First), "\xFF\xD8 first");
  EXPECT_EQ(board.PictureOf(1, headless::EventBoard::Picture::Last), "\xFF\xD8 last");
  EXPECT_EQ(board.PictureOf(2, headless::EventBoard::Picture::First), std::nullopt);

  const std::string page = board.ReviewPage();
  EXPECT_NE(page.find("2027-01-02_18-00-03.avi"), std::string::npos) << "its clip";
  EXPECT_NE(page.find("18:00:03"), std::string::npos) << "the event at its time of day";
  EXPECT_NE(page.find("garage 2027-01-02"), std::string::npos);
  EXPECT_NE(page.find(QByteArray("\xFF\xD8 small first").toBase64().toStdString()), std::string::npos)
      << "its first picture's thumbnail";
  EXPECT_NE(page.find(QByteArray("\xFF\xD8 last").toBase64().toStdString()), std::string::npos)
      << "its last picture, which has no thumbnail";
  EXPECT_EQ(page.find(QByteArray("\xFF\xD8 later").toBase64().toStdString()), std::string::npos);
}

// An event's peak and its picture beside its recording: in the JSON, and
// on the page read beneath the folder only (a link out is not followed).
TEST(EventBoard, AnEventsPeakAndItsPicture) {
  QTemporaryDir folder;
  QTemporaryDir outside;
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  write(folder.filePath("a.peak.jpg"), "\xFF\xD8 peak of a");
  write(outside.filePath("secret"), "\xFF\xD8 not the folder's");
  ASSERT_TRUE(QFile::link(outside.filePath("secret"), folder.filePath("b.peak.jpg")));
  headless::EventBoard board(folder.path(), "garage");
  const QDateTime start(QDate(2027, 1, 2), QTime(18, 0, 3));
  board.Finished(headless::EventBoard::Kind::Motion, start, start.addSecs(4), "a.mkv", 100, 3.25, "a.peak.jpg");
  board.Finished(headless::EventBoard::Kind::Motion, start.addSecs(60), start.addSecs(64), "b.mkv", 100, 1.5,
                 "b.peak.jpg");
  board.Finished(headless::EventBoard::Kind::Motion, start.addSecs(120), start.addSecs(124), "c.mkv", 100);

  const QJsonArray events =
      QJsonDocument::fromJson(QByteArray::fromStdString(board.EventsJson()))["events"].toArray();
  ASSERT_EQ(events.size(), 3);
  EXPECT_DOUBLE_EQ(events.at(0)["peak"].toDouble(), 3.25);
  EXPECT_EQ(events.at(0)["pictures"].toObject()["peak"].toString(), "/a.peak.jpg");
  EXPECT_FALSE(events.at(2).toObject().contains("peak")) << "not known";
  EXPECT_FALSE(events.at(2)["pictures"].toObject().contains("peak"));

  const std::string page = board.ReviewPage();
  EXPECT_NE(page.find(QByteArray("\xFF\xD8 peak of a").toBase64().toStdString()), std::string::npos);
  EXPECT_EQ(page.find(QByteArray("\xFF\xD8 not the folder's").toBase64().toStdString()), std::string::npos)
      << "a link out of the folder is not read";
  EXPECT_NE(page.find("3.25"), std::string::npos) << "its peak";
}

TEST(EventBoard, KeepsTheLatestEventsOnly) {
  QTemporaryDir folder;
  headless::EventBoard board(folder.path(), "cam");
  const QDateTime start(QDate(2027, 1, 2), QTime(0, 0));
  const int total = static_cast<int>(headless::EventBoard::kMaxEvents) + 20;
  for (int i = 0; i < total; ++i) {
    const QDateTime t = start.addSecs(i * 60);
    board.Started(t, QString("e%1.avi").arg(i));
    board.Finished(headless::EventBoard::Kind::Motion, t, t.addSecs(5), QString("e%1.avi").arg(i), 125);
  }
  const QJsonArray events = QJsonDocument::fromJson(QByteArray::fromStdString(board.EventsJson()))["events"].toArray();
  ASSERT_EQ(events.size(), static_cast<qsizetype>(headless::EventBoard::kMaxEvents));
  EXPECT_EQ(events.first().toObject()["number"].toInt(), 21);
  EXPECT_EQ(events.last().toObject()["file"].toString(), QString("e%1.avi").arg(total - 1));
}

}  // namespace
