#include "batch/clips/clip_container.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/av_owned.h"
#include "batch/common/regular_file.h"

namespace batch {

namespace {

bool BrowserVideo(AVCodecID codec) {
  return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_VP9 ||
         codec == AV_CODEC_ID_AV1;
}

}  // namespace

std::string FittingCopyContainer(const std::string& inputPath) {
  if (!NotARegularFile(inputPath).empty()) return {};
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, inputPath.c_str(), nullptr, nullptr) < 0) return {};
  video::media::AvInputPtr input(raw);
  // A raw elementary stream has no times for its pictures: MP4 cannot place
  // them, its own container keeps it as it came.
  if (raw->iformat->flags & AVFMT_NOTIMESTAMPS) return {};
  for (const char* elementary : {"h264", "hevc", "m4v", "mpegvideo", "mjpeg", "rawvideo", "vc1", "cavsvideo", "obu"})
    if (std::strcmp(raw->iformat->name, elementary) == 0) return {};
  // Raw streams and some containers name their codecs only once read.
  if (input->nb_streams == 0 || input->streams[0]->codecpar->codec_id == AV_CODEC_ID_NONE)
    if (avformat_find_stream_info(raw, nullptr) < 0) return {};
  const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
  if (mp4 == nullptr) return {};
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0 || !BrowserVideo(raw->streams[video]->codecpar->codec_id)) return {};
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVCodecParameters* par = raw->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE) continue;
    if (avformat_query_codec(mp4, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) return {};
  }
  return "mp4";
}

bool ContainerTakes(const std::string& inputPath, const std::string& container) {
  if (!NotARegularFile(inputPath).empty()) return true;
  const AVOutputFormat* format = av_guess_format(nullptr, ("clip." + container).c_str(), nullptr);
  if (format == nullptr) return true;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, inputPath.c_str(), nullptr, nullptr) < 0) return true;
  video::media::AvInputPtr input(raw);
  if (input->nb_streams == 0 || input->streams[0]->codecpar->codec_id == AV_CODEC_ID_NONE)
    if (avformat_find_stream_info(raw, nullptr) < 0) return true;
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVCodecParameters* par = raw->streams[i]->codecpar;
    const bool copied = static_cast<int>(i) == video || (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE);
    // 0 is "cannot", a negative answer "does not know": only a clear no counts.
    if (copied && avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) == 0) return false;
  }
  return true;
}

bool KnownClipContainer(const std::string& container) {
  return container == "avi" || container == "mkv" || container == "mp4";
}

}  // namespace batch
