#include "tests/support/packet_signatures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

namespace test {
namespace {

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::uint64_t Fnv(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ULL;
  return hash;
}

// The NAL units of an Annex B packet (start codes) or of a length-prefixed
// one (four bytes, as FFmpeg's MKV and MP4 muxers write them), each without
// trailing zero bytes.
std::vector<std::pair<const std::uint8_t*, std::size_t>> NalUnits(const std::uint8_t* data, std::size_t size) {
  std::vector<std::pair<const std::uint8_t*, std::size_t>> units;
  const auto add = [&](std::size_t from, std::size_t to) {
    while (to > from && data[to - 1] == 0) --to;
    if (to > from) units.emplace_back(data + from, to - from);
  };
  const bool annexB = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
  if (annexB) {
    std::size_t start = 0;
    bool inUnit = false;
    for (std::size_t i = 0; i + 2 < size; ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
        if (inUnit) add(start, i);
        start = i + 3;
        inUnit = true;
        i += 2;
      }
    }
    if (inUnit) add(start, size);
    return units;
  }
  for (std::size_t at = 0; at + 4 <= size;) {
    const std::size_t length = (std::size_t{data[at]} << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
    if (at + 4 + length > size) return {{data, size}};  // not length-prefixed after all
    add(at + 4, at + 4 + length);
    at += 4 + length;
  }
  return units;
}

}  // namespace

std::vector<PacketSignature> ReadPacketSignatures(const std::string& path, const std::string& kind,
                                                  std::string* error) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    *error = "cannot open " + path;
    return {};
  }
  std::unique_ptr<AVFormatContext, InputCloser> in(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) {
    *error = "no stream information in " + path;
    return {};
  }
  const int stream = av_find_best_stream(raw, kind == "audio" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO, -1, -1,
                                         nullptr, 0);
  if (stream < 0) {
    *error = "no " + kind + " stream in " + path;
    return {};
  }
  const AVCodecID codec = raw->streams[stream]->codecpar->codec_id;
  const bool nal = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
  const AVRational timeBase = raw->streams[stream]->time_base;
  std::vector<PacketSignature> signatures;
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == stream && packet->size > 0) {
      PacketSignature s;
      s.hash = 1469598103934665603ULL;
      if (nal) {
        for (const auto& [unit, bytes] : NalUnits(packet->data, static_cast<std::size_t>(packet->size))) {
          s.hash = Fnv(s.hash, unit, bytes);
          s.hash = Fnv(s.hash, reinterpret_cast<const std::uint8_t*>("|"), 1);
          s.bytes += static_cast<int>(bytes);
        }
      } else {
        s.hash = Fnv(s.hash, packet->data, static_cast<std::size_t>(packet->size));
        s.bytes = packet->size;
      }
      s.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      const auto us = [&](std::int64_t t) {
        return t == AV_NOPTS_VALUE ? t : av_rescale_q(t, timeBase, AVRational{1, 1'000'000});
      };
      s.ptsUs = us(packet->pts);
      s.dtsUs = us(packet->dts);
      signatures.push_back(s);
    }
    av_packet_unref(packet.get());
  }
  return signatures;
}

bool Remux(const std::string& from, const std::string& to, std::string* error) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, from.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(raw, nullptr) < 0) {
    *error = "cannot read " + from;
    if (raw) avformat_close_input(&raw);
    return false;
  }
  std::unique_ptr<AVFormatContext, InputCloser> in(raw);
  AVFormatContext* outRaw = nullptr;
  if (avformat_alloc_output_context2(&outRaw, nullptr, nullptr, to.c_str()) < 0) {
    *error = "no muxer for " + to;
    return false;
  }
  std::unique_ptr<AVFormatContext, OutputCloser> out(outRaw);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(outRaw, nullptr);
    avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar);
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[i]->time_base;
  }
  if (avio_open(&outRaw->pb, to.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(outRaw, nullptr) < 0) {
    *error = "cannot write " + to;
    return false;
  }
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base,
                         outRaw->streams[packet->stream_index]->time_base);
    packet->pos = -1;
    if (av_interleaved_write_frame(outRaw, packet.get()) < 0) {
      *error = "cannot write a packet into " + to;
      return false;
    }
  }
  if (av_write_trailer(outRaw) < 0) {
    *error = "cannot finish " + to;
    return false;
  }
  return true;
}

}  // namespace test
