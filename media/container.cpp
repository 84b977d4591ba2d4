#include "media/container.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cctype>

namespace video::media {

const char* MuxerName(Container container) {
  switch (container) {
    case Container::Avi: return "avi";
    case Container::Matroska: return "matroska";
    case Container::Mp4: return "mp4";
  }
  return "avi";
}

const char* ExtensionOf(Container container) {
  switch (container) {
    case Container::Avi: return "avi";
    case Container::Matroska: return "mkv";
    case Container::Mp4: return "mp4";
  }
  return "avi";
}

std::optional<Container> ContainerByName(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "avi") return Container::Avi;
  if (lower == "mkv" || lower == "matroska") return Container::Matroska;
  if (lower == "mp4") return Container::Mp4;
  return std::nullopt;
}

AVDictionary* CrashSafeMuxerOptions(Container container) {
  AVDictionary* options = nullptr;
  switch (container) {
    case Container::Avi: break;
    case Container::Matroska:
      // A cluster is handed to the file when it closes: at most a second
      // of pictures is in the muxer at any time.
      av_dict_set(&options, "cluster_time_limit", "1000", 0);
      // The cues go at the end, with the trailer. Room reserved for them at
      // the front (reserve_index_space) makes FFmpeg 5.1 fail the trailer
      // and write none once they outgrow it (MJPEG has a cue per picture).
      break;
    case Container::Mp4:
      // Fragments are cut by the writer's refreshes, each just after the
      // previous one was handed to the file: a fragment's moof then lies in
      // the first write of it, and a kill can tear only its mdat, which
      // readers take (a torn moof makes FFmpeg refuse the whole file). The
      // duration is a backstop for a writer that stops refreshing.
      av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
      av_dict_set(&options, "frag_duration", "2000000", 0);
      break;
  }
  return options;
}

bool HoldsCopiedStream(Container container, const AVCodecParameters& parameters) {
  const AVOutputFormat* muxer = av_guess_format(MuxerName(container), nullptr, nullptr);
  if (muxer == nullptr || avformat_query_codec(muxer, parameters.codec_id, FF_COMPLIANCE_NORMAL) != 1) return false;
  if (container != Container::Avi || parameters.codec_type != AVMEDIA_TYPE_VIDEO) return true;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
  return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
}

}  // namespace video::media
