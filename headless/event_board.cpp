#include "headless/event_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

#include "headless/review_page.h"
#include "headless/web_server.h"

namespace headless {
namespace {

// A time of day with its offset from UTC, as people and programs read it.
QString TimeText(const QDateTime& t) {
  const QDateTime local = t.toLocalTime();
  return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString PicturePath(std::int64_t number, const char* which) {
  return QString("/events/%1/%2.jpg").arg(number).arg(which);
}

// A path in the folder as a link from its root, each part percent-encoded.
// The bytes of an event's peak picture, read beneath the folder as the web
// face serves its files (no link, no hidden name, nothing outside it);
// empty when it cannot be read or is larger than a picture would be.
std::string PeakPictureBytes(const QString& folder, const QString& file) {
  constexpr std::size_t kMaxBytes = 8 << 20;
  const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {};
  const int fd = OpenInFolder(dir, file.toStdString());
  ::close(dir);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxBytes) {
      bytes.clear();
      break;
    }
  }
  ::close(fd);
  return bytes;
}

QString LinkTo(const QString& file) {
  return '/' + QString::fromUtf8(file.toUtf8().toPercentEncoding("/._-~"));
}

std::string Thumbnail(const std::shared_ptr<const LiveJpeg>& jpeg) {
  if (!jpeg) return {};
  return jpeg->thumbnail.empty() ? jpeg->bytes : jpeg->thumbnail;
}

}  // namespace

EventBoard::EventBoard(QString folder, QString camera) : folder_(std::move(folder)), camera_(std::move(camera)) {}

void EventBoard::Started(const QDateTime& start, const QString& file) {
  std::lock_guard lock(mutex_);
  Entry entry;
  entry.number = nextNumber_++;
  entry.start = start;
  entry.file = file;
  entries_.push_back(std::move(entry));
  while (entries_.size() > kMaxEvents) entries_.pop_front();
  ++changes_;
}

void EventBoard::Seen(const std::shared_ptr<const LiveJpeg>& jpeg) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend() && !it->end.isValid(); ++it) {
    if (!it->first) it->first = jpeg;
    it->last = jpeg;
  }
}

bool EventBoard::EventRunning() const {
  std::lock_guard lock(mutex_);
  return !entries_.empty() && !entries_.back().end.isValid() && entries_.back().kind == Kind::Motion;
}

void EventBoard::Finished(Kind kind, const QDateTime& start, const QDateTime& end, const QString& file,
                          std::int64_t frames, double peakPercent, const QString& peakPicture) {
  std::lock_guard lock(mutex_);
  Entry* entry = nullptr;
  if (kind == Kind::Motion) {
    // The event that began this file; by start time, since the file may
    // have been given another name when it was finished.
    for (auto it = entries_.rbegin(); it != entries_.rend() && !entry; ++it)
      if (!it->end.isValid() && it->start == start) entry = &*it;
  }
  if (!entry) {
    Entry fresh;
    fresh.number = nextNumber_++;
    fresh.start = start;
    entries_.push_back(std::move(fresh));
    entry = &entries_.back();
  }
  entry->kind = kind;
  entry->end = end.isValid() ? end : start;
  entry->file = file;
  entry->frames = frames;
  entry->peakPercent = peakPercent;
  entry->peakPicture = peakPicture;
  while (entries_.size() > kMaxEvents) entries_.pop_front();
  ++changes_;
}

std::string EventBoard::EventsJson() const {
  std::lock_guard lock(mutex_);
  QJsonArray events;
  for (const Entry& e : entries_) {
    QJsonObject o;
    o["number"] = static_cast<qint64>(e.number);
    o["kind"] = e.kind == Kind::Motion ? "motion" : "recording";
    o["start"] = TimeText(e.start);
    o["start_time_of_day"] = e.start.toLocalTime().toString("HH:mm:ss.zzz");
    o["running"] = !e.end.isValid();
    if (e.end.isValid()) {
      o["end"] = TimeText(e.end);
      o["end_time_of_day"] = e.end.toLocalTime().toString("HH:mm:ss.zzz");
      o["seconds"] = e.start.msecsTo(e.end) / 1000.0;
      o["frames"] = static_cast<qint64>(e.frames);
      o["clip"] = LinkTo(e.file);
      if (e.peakPercent >= 0) o["peak"] = e.peakPercent;
    }
    o["file"] = e.file;
    QJsonObject pictures;
    if (e.first) pictures["first"] = PicturePath(e.number, "first");
    if (e.last && e.end.isValid()) pictures["last"] = PicturePath(e.number, "last");
    if (!e.peakPicture.isEmpty()) pictures["peak"] = LinkTo(e.peakPicture);
    o["pictures"] = pictures;
    events.append(o);
  }
  QJsonObject root;
  root["camera"] = camera_;
  root["events"] = events;
  return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

std::string EventBoard::ReviewPage() {
  std::vector<ReviewEntry> finished;
  std::int64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    if (pageMadeAt_ == changes_) return page_;
    version = changes_;
    for (const Entry& e : entries_) {
      if (!e.end.isValid()) continue;
      finished.push_back(
          {e.start, e.end, e.file, e.frames, Thumbnail(e.first), Thumbnail(e.last), e.peakPercent, e.peakPicture, {}});
    }
  }
  // Made outside the lock: the recording never waits for a page.
  for (ReviewEntry& entry : finished)
    if (!entry.peakPicture.isEmpty()) entry.peakJpeg = PeakPictureBytes(folder_, entry.peakPicture);
  std::string page = ReviewPageHtml(finished, camera_, folder_);
  std::lock_guard lock(mutex_);
  if (version > pageMadeAt_) {  // a page of a later state may have been kept meanwhile
    pageMadeAt_ = version;
    page_ = page;
  }
  return page;
}

const EventBoard::Entry* EventBoard::Find(std::int64_t number) const {
  for (const Entry& e : entries_)
    if (e.number == number) return &e;
  return nullptr;
}

std::optional<std::string> EventBoard::PictureOf(std::int64_t number, Picture which) const {
  std::lock_guard lock(mutex_);
  const Entry* e = Find(number);
  if (!e) return std::nullopt;
  const auto& picture = which == Picture::First ? e->first : e->last;
  if (!picture || (which == Picture::Last && !e->end.isValid())) return std::nullopt;
  return picture->bytes;
}

}  // namespace headless
