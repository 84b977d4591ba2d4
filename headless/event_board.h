#pragma once
// What the web face shows of the recorder's events: the events of this run
// (the last kMaxEvents of them, with their pictures), as JSON and as the
// review page, and each event's pictures.
//
// Thread-safe. The recording thread only appends (cheap); the JSON and the
// page are made by whoever asks for them, and the page is made again only
// after something changed.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "headless/live_picture.h"

namespace headless {

class EventBoard {
 public:
  // With their pictures (two live-view JPEGs and two thumbnails, some
  // 50 KB an event), at most some 10 MB.
  static constexpr std::size_t kMaxEvents = 200;

  enum class Kind { Motion, Recording };
  enum class Picture { First, Last };

  EventBoard(QString folder, QString camera);

  // An event began; its file is named relative to the folder.
  void Started(const QDateTime& start, const QString& file);
  // A picture of the live view: the first of an event that has none, and
  // the last seen of every event still running.
  // The review page shows its thumbnail (the picture itself when it has none).
  void Seen(const std::shared_ptr<const LiveJpeg>& jpeg);
  // A file was finished: the end of the event that started it, or (when
  // recording all the time) a recording.
  // An event's peak: the highest changed share in per cent (negative: not
  // known) and its picture file, relative to the folder (empty: none).
  void Finished(Kind kind, const QDateTime& start, const QDateTime& end, const QString& file, std::int64_t frames,
                double peakPercent = -1.0, const QString& peakPicture = {});
  bool EventRunning() const;

  std::string EventsJson() const;
  std::string ReviewPage();
  // The picture of event `number` (from 1, as in the JSON); none when it is
  // not known or has no such picture.
  std::optional<std::string> PictureOf(std::int64_t number, Picture which) const;

 private:
  struct Entry {
    std::int64_t number = 0;
    Kind kind = Kind::Motion;
    QDateTime start;
    QDateTime end;  // invalid while it runs
    QString file;
    std::int64_t frames = -1;
    double peakPercent = -1.0;
    QString peakPicture;
    std::shared_ptr<const LiveJpeg> first;
    std::shared_ptr<const LiveJpeg> last;
  };
  const Entry* Find(std::int64_t number) const;

  QString folder_;
  QString camera_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::int64_t nextNumber_ = 1;
  std::int64_t changes_ = 0;
  std::int64_t pageMadeAt_ = -1;
  std::string page_;
};

}  // namespace headless
