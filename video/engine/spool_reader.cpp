#include "video/engine/spool_reader.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <unistd.h>

namespace video::engine {
namespace {

constexpr std::int64_t kNoPts = AV_NOPTS_VALUE;

VideoError ErrorOfOpen(int code) {
  if (code == AVERROR(ENOENT)) return VideoError::FileMissing;
  if (code == AVERROR(EACCES) || code == AVERROR(EISDIR) || code == AVERROR(EPERM))
    return VideoError::FileNotReadable;
  return VideoError::NotAVideo;
}

// Checked before FFmpeg sees the path, so each case gets its own code.
VideoError CheckPath(const std::string& path, std::string* detail) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    *detail = path + ": no such file";
    return VideoError::FileMissing;
  }
  if (fs::is_directory(status)) {
    *detail = path + " is a folder";
    return VideoError::FileNotReadable;
  }
  if (::access(path.c_str(), R_OK) != 0) {
    *detail = path + ": " + std::strerror(errno);
    return VideoError::FileNotReadable;
  }
  if (fs::is_regular_file(status) && fs::file_size(path, ec) == 0) {
    *detail = path + " is empty";
    return VideoError::NotAVideo;
  }
  return VideoError::None;
}

}  // namespace

SpoolReader::~SpoolReader() = default;

SpoolReader::OpenResult SpoolReader::Open(const std::string& path, const Options& options) {
  OpenResult result;
  result.error = CheckPath(path, &result.detail);
  if (result.error != VideoError::None) return result;

  std::unique_ptr<SpoolReader> reader(new SpoolReader);
  reader->path_ = path;
  reader->options_ = options;
  auto fail = [&](VideoError error, const std::string& why) {
    result.error = error;
    result.detail = path + ": " + why;
    return std::move(result);
  };

  AVFormatContext* raw = nullptr;
  int code = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (code < 0) return fail(ErrorOfOpen(code), AvErrorText(code));
  reader->format_.reset(raw);
  code = avformat_find_stream_info(raw, nullptr);
  if (code < 0) return fail(VideoError::NotAVideo, "no stream information: " + AvErrorText(code));

  const AVCodec* codec = nullptr;
  reader->stream_ = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (reader->stream_ == AVERROR_DECODER_NOT_FOUND) return fail(VideoError::NoDecoder, "no decoder for its video");
  if (reader->stream_ < 0) return fail(VideoError::NotAVideo, "no video stream");
  AVStream* stream = raw->streams[reader->stream_];
  // A cover picture beside audio is not a video.
  if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return fail(VideoError::NotAVideo, "no video stream");
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (static_cast<int>(i) != reader->stream_) raw->streams[i]->discard = AVDISCARD_ALL;

  reader->decoder_.reset(avcodec_alloc_context3(codec));
  if (!reader->decoder_) return fail(VideoError::OutOfMemory, "no decoder context");
  avcodec_parameters_to_context(reader->decoder_.get(), stream->codecpar);
  reader->decoder_->pkt_timebase = stream->time_base;
  reader->decoder_->thread_count = options.decodeThreads;
  reader->decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  code = avcodec_open2(reader->decoder_.get(), codec, nullptr);
  if (code < 0) return fail(VideoError::NoDecoder, "cannot open the decoder: " + AvErrorText(code));
  reader->packet_.reset(av_packet_alloc());

  std::string why;
  if (!reader->BuildIndex(&why)) return fail(VideoError::NotAVideo, why);

  const int frameBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(stream->codecpar->format),
                                                  std::max(1, stream->codecpar->width),
                                                  std::max(1, stream->codecpar->height), 1);
  if (frameBytes > 0)
    reader->cacheLimit_ = std::clamp<std::size_t>(options.cacheBytes / frameBytes, 2, 32);

  // A file whose first frame does not decode is not a spool.
  VideoError error = VideoError::None;
  if (!reader->ReadFrame(0, &error)) return fail(VideoError::DecodeFailed, "its first frame cannot be decoded");
  result.reader = std::move(reader);
  result.error = VideoError::None;
  return result;
}

int SpoolReader::Width() const { return decoder_->width; }
int SpoolReader::Height() const { return decoder_->height; }

double SpoolReader::FramesPerSecond() const {
  const AVRational rate = av_guess_frame_rate(format_.get(), format_->streams[stream_], nullptr);
  return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
}

bool SpoolReader::BuildIndex(std::string* detail) {
  if (!IndexFromDemuxer() && !IndexFromPackets()) {
    *detail = "cannot read its packets";
    return false;
  }
  if (packets_.empty()) {
    *detail = "no video frames";
    return false;
  }
  FinishIndex();
  return true;
}

// AVI keeps an index of every chunk; when it is there and within the file,
// it is the whole frame index without reading any data.
bool SpoolReader::IndexFromDemuxer() {
  if (std::strcmp(format_->iformat->name, "avi") != 0) return false;
  AVStream* stream = format_->streams[stream_];
  const int count = avformat_index_get_entries_count(stream);
  // Without its index chunk (a recording cut short) the demuxer lists only
  // the packets it has met so far; the header's frame count tells.
  if (count <= 0 || stream->nb_frames <= 0 || count < stream->nb_frames) return false;
  const std::int64_t fileBytes = avio_size(format_->pb);
  packets_.reserve(count);
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry == nullptr) break;
    if (fileBytes > 0 && entry->pos + entry->size > fileBytes) break;  // cut off: the rest is missing
    if (entry->size == 0) continue;  // an empty chunk carries no picture
    packets_.push_back({kNoPts, entry->timestamp, (entry->flags & AVINDEX_KEYFRAME) != 0});
  }
  byPts_ = false;
  return true;
}

bool SpoolReader::IndexFromPackets() {
  packets_.clear();
  bool allPts = true;
  AVPacket* packet = packet_.get();
  while (av_read_frame(format_.get(), packet) >= 0) {
    if (packet->stream_index == stream_ && packet->size > 0 &&
        !(packet->flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT))) {
      packets_.push_back({packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
      if (packet->pts == kNoPts) allPts = false;
    }
    av_packet_unref(packet);
  }
  byPts_ = allPts;
  positioned_ = false;  // the demuxer is at the end; the first read seeks
  return true;
}

void SpoolReader::FinishIndex() {
  const std::size_t count = packets_.size();
  std::vector<std::pair<std::int32_t, std::size_t>> keys;  // frame index, packet
  if (byPts_) {
    framePts_.resize(count);
    for (std::size_t i = 0; i < count; ++i) framePts_[i] = packets_[i].pts;
    std::sort(framePts_.begin(), framePts_.end());
    if (std::adjacent_find(framePts_.begin(), framePts_.end()) != framePts_.end()) byPts_ = false;
  }
  if (byPts_) {
    for (std::size_t i = 0; i < count; ++i)
      if (packets_[i].key) keys.emplace_back(IndexOfPts(packets_[i].pts), i);
  } else {
    // Without presentation times the file order is the presentation order
    // (true for intra-only codecs and closed groups of pictures).
    framePts_.resize(count);
    std::iota(framePts_.begin(), framePts_.end(), 0);
    for (std::size_t i = 0; i < count; ++i)
      if (packets_[i].key) keys.emplace_back(static_cast<std::int32_t>(i), i);
  }
  // Some files flag no key frame at all; decoding can always start at the
  // very first packet.
  if (keys.empty() || keys.front().second != 0) keys.emplace_back(byPts_ ? IndexOfPts(packets_[0].pts) : 0, 0);
  std::sort(keys.begin(), keys.end());
  for (const auto& [frame, packet] : keys) {
    keyFrames_.push_back(frame);
    keyPackets_.push_back(packet);
  }
}

std::int32_t SpoolReader::IndexOfPts(std::int64_t pts) const {
  const auto it = std::lower_bound(framePts_.begin(), framePts_.end(), pts);
  if (it == framePts_.end() || *it != pts) return -1;
  return static_cast<std::int32_t>(it - framePts_.begin());
}

std::int32_t SpoolReader::KeyFrameAtOrBefore(std::int32_t index) const {
  const auto it = std::upper_bound(keyFrames_.begin(), keyFrames_.end(), index);
  return static_cast<std::int32_t>(it - keyFrames_.begin()) - 1;  // -1: none
}

bool SpoolReader::SeekToKeyFrame(std::int32_t key) {
  if (key < 0) return SeekToStart();
  ++seeks_;
  const Packet& packet = packets_[keyPackets_[key]];
  const std::int64_t ts = packet.dts != kNoPts ? packet.dts : packet.pts;
  // Backward: the demuxer lands on this key frame or an earlier one, never
  // after it; decoding forward from there reaches the target either way.
  if (ts == kNoPts || av_seek_frame(format_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return SeekToStart();
  avcodec_flush_buffers(decoder_.get());
  draining_ = finished_ = false;
  positioned_ = true;
  nextIndex_ = keyFrames_[key];
  seekFloor_ = keyFrames_[key];
  resync_ = true;
  return true;
}

bool SpoolReader::SeekToStart() {
  ++seeks_;
  const Packet& first = packets_.front();
  const std::int64_t ts = first.dts != kNoPts ? first.dts : first.pts;
  int code = ts == kNoPts ? -1 : av_seek_frame(format_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD);
  if (code < 0) code = avformat_seek_file(format_.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
  if (code < 0) return false;
  avcodec_flush_buffers(decoder_.get());
  draining_ = finished_ = false;
  positioned_ = true;
  nextIndex_ = 0;
  seekFloor_ = 0;
  resync_ = true;
  return true;
}

AvFramePtr SpoolReader::DecodeNext(std::int32_t* index, VideoError* error) {
  AvFramePtr frame(av_frame_alloc());
  AVPacket* packet = packet_.get();
  for (;;) {
    int code = avcodec_receive_frame(decoder_.get(), frame.get());
    if (code == 0) {
      std::int32_t found = nextIndex_;
      if (byPts_) {
        const std::int64_t pts = frame->pts != kNoPts ? frame->pts : frame->best_effort_timestamp;
        found = IndexOfPts(pts);
        if (found < 0) {  // a picture the index does not list (cut off, or dropped by the file)
          av_frame_unref(frame.get());
          continue;
        }
      }
      nextIndex_ = found + 1;
      *index = found;
      return frame;
    }
    if (code == AVERROR_EOF) {
      finished_ = true;
      *error = VideoError::EndOfSource;
      return nullptr;
    }
    if (code != AVERROR(EAGAIN)) {
      *error = VideoError::DecodeFailed;
      return nullptr;
    }
    if (draining_) {  // cannot happen with a conforming decoder; do not spin
      finished_ = true;
      *error = VideoError::EndOfSource;
      return nullptr;
    }
    code = av_read_frame(format_.get(), packet);
    if (code < 0) {
      draining_ = true;
      avcodec_send_packet(decoder_.get(), nullptr);
      continue;
    }
    if (packet->stream_index != stream_ || packet->size == 0) {
      av_packet_unref(packet);
      continue;
    }
    if (resync_) {
      resync_ = false;
      // Counting needs to know where the demuxer really landed.
      if (!byPts_ && packet->dts != kNoPts) {
        const auto it = std::lower_bound(packets_.begin(), packets_.end(), packet->dts,
                                         [](const Packet& p, std::int64_t dts) { return p.dts < dts; });
        if (it != packets_.end() && it->dts == packet->dts) {
          nextIndex_ = static_cast<std::int32_t>(it - packets_.begin());
          seekFloor_ = std::min(seekFloor_, nextIndex_);
        }
      }
    }
    code = avcodec_send_packet(decoder_.get(), packet);
    av_packet_unref(packet);
    // A damaged packet loses its picture only; the stream goes on. When
    // counting, the lost picture still takes its place in the order.
    if (code < 0 && code != AVERROR(EAGAIN) && !byPts_) ++nextIndex_;
  }
}

void SpoolReader::Remember(std::int32_t index, const AVFrame& frame) {
  for (const Cached& c : cache_)
    if (c.index == index) return;
  AvFramePtr copy(av_frame_clone(&frame));
  if (!copy) return;
  cache_.push_back({index, std::move(copy)});
  while (cache_.size() > cacheLimit_) cache_.pop_front();
}

AvFramePtr SpoolReader::FromCache(std::int32_t index) const {
  for (const Cached& c : recent_)
    if (c.frame && c.index == index) return AvFramePtr(av_frame_clone(c.frame.get()));
  for (const Cached& c : cache_)
    if (c.index == index) return AvFramePtr(av_frame_clone(c.frame.get()));
  return nullptr;
}

AvFramePtr SpoolReader::ReadFrame(std::int32_t index, VideoError* error) {
  if (index < 0 || index >= FrameCount()) {
    *error = VideoError::EndOfSource;
    return nullptr;
  }
  if (AvFramePtr cached = FromCache(index)) return cached;

  // Decode on from where the decoder is, unless the target lies behind it or
  // a key frame ahead of the decoder is clearly closer to the target (a seek
  // costs about as much as decoding a couple of frames). Frames served from
  // the cache leave the decoder a little behind; it catches up without
  // seeking.
  constexpr std::int32_t kSeekCostFrames = 2;
  const std::int32_t key = KeyFrameAtOrBefore(index);
  const bool onward = positioned_ && !finished_ && index >= nextIndex_ &&
                      (key < 0 || keyFrames_[key] <= nextIndex_ + kSeekCostFrames);
  std::int32_t seekedTo = onward ? -2 : key;  // -2: no seek made
  if (!onward && !SeekToKeyFrame(key)) {
    *error = VideoError::SeekFailed;
    return nullptr;
  }
  for (;;) {
    std::int32_t found = -1;
    AvFramePtr frame = DecodeNext(&found, error);
    if (!frame) {
      if (*error == VideoError::EndOfSource) *error = VideoError::DecodeFailed;  // listed, but not there
      return nullptr;
    }
    if (found >= FrameCount()) continue;
    // Frames met on the way to a target after a seek are what the next steps
    // back ask for. Plain forward reading keeps only the last two frames:
    // holding more would make the decoder cycle through cold buffers.
    if (seekedTo != -2 && found >= seekFloor_) Remember(found, *frame);
    if (found == index) {
      recent_[1] = std::move(recent_[0]);
      recent_[0] = {found, AvFramePtr(av_frame_clone(frame.get()))};
      return frame;
    }
    if (found > index) {
      // Passed the target without seeing it. After a seek the demuxer may
      // have landed late: try once from the key frame before. Otherwise the
      // picture itself is broken.
      if (seekedTo < 0 || !SeekToKeyFrame(seekedTo - 1)) {
        *error = VideoError::DecodeFailed;
        return nullptr;
      }
      seekedTo = -1;
    }
  }
}

}  // namespace video::engine
