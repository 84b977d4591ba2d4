#include "batch/stream_copier.h"

#include <algorithm>
#include <vector>

#include "batch/av_handles.h"
#include "batch/media_reader.h"

namespace batch {

namespace {

struct Source {
  InputContext input;
  int video = -1;
};

bool OpenSource(const std::string& path, Source& source, std::string* error, const std::atomic<bool>* cancel) {
  if (std::string refused = RefusedInput(path); !refused.empty()) {
    *error = refused;
    return false;
  }
  int result = OpenRecordingFile(path, cancel, &source.input);
  if (result < 0) {
    *error = "cannot open: " + AvErrorText(result);
    return false;
  }
  AVFormatContext* raw = source.input.get();
  if ((result = avformat_find_stream_info(raw, nullptr)) < 0) {
    *error = "cannot read the stream information: " + AvErrorText(result);
    return false;
  }
  source.video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (source.video < 0) {
    *error = "no video stream";
    return false;
  }
  return true;
}

}  // namespace

bool CopyStretch(const std::string& inputPath, const CopyRange& range, const std::string& outputPath,
                 const std::string& containerName, std::string* error, const std::atomic<bool>* cancel) {
  Source source;
  if (!OpenSource(inputPath, source, error, cancel)) return false;
  AVFormatContext* in = source.input.get();
  const AVStream* videoIn = in->streams[source.video];

  AVFormatContext* raw = nullptr;
  int result = avformat_alloc_output_context2(&raw, nullptr, nullptr, containerName.c_str());
  if (result < 0 || raw == nullptr) {
    *error = "no container for " + containerName + ": " + AvErrorText(result);
    return false;
  }
  OutputContext out(raw);
  // Input stream index -> output stream index, -1 for streams left out.
  std::vector<int> outIndex(in->nb_streams, -1);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    if (static_cast<int>(i) != source.video && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, par) < 0) {
      *error = "out of memory";
      return false;
    }
    // The tag belongs to the source container; the muxer picks its own.
    stream->codecpar->codec_tag = 0;
    // An AVI's block alignment for AC3 (and for MP3, its frame size) would
    // make a muxer write the audio as fixed-size samples, which readers then
    // time by bytes, not by frames.
    if (par->codec_id == AV_CODEC_ID_AC3 ||
        (par->codec_id == AV_CODEC_ID_MP3 &&
         (par->block_align == 1 || par->block_align == 576 || par->block_align == 1152)))
      stream->codecpar->block_align = 0;
    stream->time_base = in->streams[i]->time_base;
    stream->avg_frame_rate = in->streams[i]->avg_frame_rate;
    stream->r_frame_rate = in->streams[i]->r_frame_rate;
    outIndex[i] = stream->index;
  }
  out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;
  if ((result = avio_open(&out->pb, outputPath.c_str(), AVIO_FLAG_WRITE)) < 0) {
    *error = "cannot create " + outputPath + ": " + AvErrorText(result);
    return false;
  }
  if ((result = avformat_write_header(out.get(), nullptr)) < 0) {
    *error = "cannot write the clip's header (the source's codecs may not fit this container): " +
             AvErrorText(result);
    return false;
  }

  // To the key frame at or before the first wanted frame. A file that
  // cannot seek is read from its start instead.
  if (av_seek_frame(in, source.video, range.firstPts, AVSEEK_FLAG_BACKWARD) < 0)
    av_seek_frame(in, source.video, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);

  PacketPtr packet(av_packet_alloc());
  // Packets from the last key frame at or before firstPts, held until it is
  // certain no later key frame still qualifies.
  std::vector<PacketPtr> held;
  bool anchored = false;  // the key frame to start from has been found and written
  std::int64_t anchorPts = 0;
  bool videoDone = false;
  const double endSeconds =
      range.endPts ? static_cast<double>(*range.endPts) * av_q2d(videoIn->time_base) : 0.0;

  // Per input stream: the last dts written and its duration, in that
  // stream's time base.
  std::vector<std::int64_t> lastDts(in->nb_streams, AV_NOPTS_VALUE);
  std::vector<std::int64_t> lastDuration(in->nb_streams, 0);
  auto write = [&](AVPacket* p) -> bool {
    const AVStream* sin = in->streams[p->stream_index];
    AVStream* sout = out->streams[outIndex[p->stream_index]];
    const std::int64_t offset = av_rescale_q(anchorPts, videoIn->time_base, sin->time_base);
    if (p->pts != AV_NOPTS_VALUE) p->pts -= offset;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= offset;
    std::int64_t& last = lastDts[p->stream_index];
    if (p->dts == AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE && p->stream_index != source.video) p->dts = p->pts;
    if (last != AV_NOPTS_VALUE && (p->dts == AV_NOPTS_VALUE || p->dts <= last)) {
      const std::int64_t next = last + std::max<std::int64_t>(1, lastDuration[p->stream_index]);
      if (p->pts != AV_NOPTS_VALUE && p->pts == p->dts) p->pts = next;
      p->dts = next;
      if (p->pts != AV_NOPTS_VALUE && p->pts < p->dts) p->pts = p->dts;
    }
    if (p->dts != AV_NOPTS_VALUE) last = p->dts;
    lastDuration[p->stream_index] = p->duration;
    av_packet_rescale_ts(p, sin->time_base, sout->time_base);
    p->stream_index = sout->index;
    p->pos = -1;
    const int written = av_interleaved_write_frame(out.get(), p);
    if (written < 0) {
      *error = "cannot write the clip: " + AvErrorText(written);
      return false;
    }
    return true;
  };
  auto seconds = [&](const AVPacket* p) {
    const std::int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    return static_cast<double>(ts) * av_q2d(in->streams[p->stream_index]->time_base);
  };

  while (av_read_frame(in, packet.get()) >= 0) {
    if (cancel != nullptr && *cancel) {
      *error = "stopped before the end";
      return false;
    }
    PacketPtr current(av_packet_clone(packet.get()));
    av_packet_unref(packet.get());
    if (!current || outIndex[current->stream_index] < 0) continue;
    const bool isVideo = current->stream_index == source.video;
    const std::int64_t pts = current->pts != AV_NOPTS_VALUE ? current->pts : current->dts;

    if (!anchored) {
      if (isVideo && (current->flags & AV_PKT_FLAG_KEY) && pts <= range.firstPts) {
        held.clear();
        anchorPts = pts;
        held.push_back(std::move(current));
        continue;
      }
      if (isVideo && pts > range.firstPts) {
        if (held.empty()) {
          // No key frame at or before the start was read: begin at the next one.
          if (!(current->flags & AV_PKT_FLAG_KEY)) continue;
          anchorPts = pts;
        }
        anchored = true;
        const double anchorSeconds = static_cast<double>(anchorPts) * av_q2d(videoIn->time_base);
        for (PacketPtr& h : held) {
          const bool heldVideo = h->stream_index == source.video;
          if (!heldVideo && seconds(h.get()) < anchorSeconds) continue;
          if (!write(h.get())) return false;
        }
        held.clear();
      } else {
        if (!held.empty()) held.push_back(std::move(current));
        continue;
      }
    }
    if (isVideo) {
      // Decode order: once a packet's dts reaches the end, every later frame
      // shows after it.
      const std::int64_t dts = current->dts != AV_NOPTS_VALUE ? current->dts : pts;
      if (range.endPts && dts >= *range.endPts) videoDone = true;
      if (videoDone) continue;
      if (pts < anchorPts) continue;  // leading frames of an open GOP
      if (!write(current.get())) return false;
    } else {
      const double at = seconds(current.get());
      if (range.endPts && at >= endSeconds) {
        if (videoDone) break;
        continue;
      }
      if (at < static_cast<double>(anchorPts) * av_q2d(videoIn->time_base)) continue;
      if (!write(current.get())) return false;
    }
  }
  if (cancel != nullptr && *cancel) {
    *error = "stopped before the end";
    return false;
  }
  if (!anchored) {
    // The stretch reaches the end of the file before a later frame showed up.
    for (PacketPtr& h : held)
      if (!write(h.get())) return false;
  }
  if ((result = av_write_trailer(out.get())) < 0) {
    *error = "cannot finish the clip: " + AvErrorText(result);
    return false;
  }
  return true;
}

}  // namespace batch
