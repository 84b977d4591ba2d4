#include "batch/job/find_recording_start.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFileInfo>
#include <cmath>

#include "batch/common/regular_file.h"
#include "media/av_owned.h"

namespace batch {

RecordingStart FindRecordingStart(const std::string& path, const QString& namePattern, double durationSeconds) {
  RecordingStart start;
  // A named pipe or a device would block the open, and has no file time.
  if (!NotARegularFile(path).empty()) return start;
  {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) >= 0) {
      video::media::AvInputPtr input(raw);
      if (const AVDictionaryEntry* tag = av_dict_get(input->metadata, "creation_time", nullptr, 0)) {
        const QDateTime time = TimeFromContainerTag(tag->value);
        if (time.isValid()) return {StartSource::Container, time.toMSecsSinceEpoch()};
      }
    }
  }
  const QFileInfo info(QString::fromStdString(path));
  QDateTime named;
  if (TimeFromName(info.fileName(), namePattern.isEmpty() ? QString(kDefaultNameTimePattern) : namePattern, &named))
    return {StartSource::FileName, named.toMSecsSinceEpoch()};
  const QDateTime modified = info.lastModified();
  if (modified.isValid()) {
    const double seconds = std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 0.0;
    return {StartSource::FileTime, modified.toMSecsSinceEpoch() - std::llround(seconds * 1000.0)};
  }
  return start;
}

}  // namespace batch
