#pragma once
// The recorder's review page: its events drawn by the batch splicer's own
// report page, one section per day, each event at its time of day, with its
// pictures and a link to its clip. This is the one place that knows how the
// batch page is called.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace headless {

struct ReviewEntry {
  QDateTime start;
  QDateTime end;
  QString file;  // the clip, relative to the folder
  std::int64_t frames = 0;
  std::string firstJpeg;  // JPEG bytes, empty when none
  std::string lastJpeg;
  double peakPercent = -1.0;  // negative: not known
  QString peakPicture;        // relative to the folder; read when the page is made
  std::string peakJpeg;       // or its bytes
};

// folder: where the clips are; the page's links are relative to it, so the
// page is to be served from the folder's root. Entries in time order.
std::string ReviewPageHtml(const std::vector<ReviewEntry>& entries, const QString& camera, const QString& folder);

}  // namespace headless
