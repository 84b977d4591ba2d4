#include "headless/source_time.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QFile>
#include <QFileInfo>

#include "media/av_owned.h"
#include "media/media_input.h"

namespace headless {

SourceStart FileStartTime(const QString& path) {
  video::media::AvInputPtr input;
  if (video::media::OpenContainer(QFile::encodeName(path).toStdString(), {}, &input) < 0) return {};
  if (const AVDictionaryEntry* tag = av_dict_get(input->metadata, "creation_time", nullptr, 0)) {
    QDateTime created = QDateTime::fromString(QString::fromUtf8(tag->value), Qt::ISODateWithMs);
    if (created.isValid() && created.date().year() > 1970) return {created, "its creation time", "container"};
  }
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->duration <= 0) return {};
  const QDateTime modified = QFileInfo(path).lastModified();
  if (!modified.isValid()) return {};
  return {modified.addMSecs(-input->duration / 1000), "its modification time less its length", "file_time"};
}

}  // namespace headless
