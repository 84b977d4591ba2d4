#include "video/engine/spool_reader.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "media/decode_loop.h"
#include "media/media_input.h"

namespace video::engine {
namespace {

constexpr std::int64_t kNoPts = AV_NOPTS_VALUE;
// How many packets after a key frame may be leading pictures of its group.
constexpr std::size_t kLeadingWindow = 32;
// No codec makes a picture to start decoding from in fewer bytes; the
// placeholders of packed MPEG-4 B-frames (a few bytes, "not coded") are
// flagged key frames by some AVI writers.
constexpr int kMinKeyBytes = 16;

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

SpoolReader::SpoolReader() = default;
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

  media::MediaInput::OpenResult opened = media::MediaInput::Open(path, media::DecoderOptions{options.decodeThreads});
  if (!opened.input) return fail(opened.error, opened.detail);
  reader->input_ = std::move(opened.input);
  reader->stream_ = reader->input_->StreamIndex();
  reader->pending_.reset(av_packet_alloc());
  if (!reader->pending_) return fail(VideoError::OutOfMemory, "out of memory");
  SpoolReader* self = reader.get();
  reader->loop_ = std::make_unique<media::DecodeLoop>(reader->input_->Decoder(),
                                                      [self](AVPacket* packet) { return self->NextPacket(packet); });

  std::string why;
  if (!reader->BuildIndex(&why)) return fail(VideoError::NotAVideo, why);

  const AVCodecParameters* parameters = reader->input_->Stream()->codecpar;
  const int frameBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(parameters->format),
                                                  std::max(1, parameters->width), std::max(1, parameters->height), 1);
  if (frameBytes > 0)
    reader->cacheLimit_ = std::clamp<std::size_t>(options.cacheBytes / frameBytes, 2, 32);

  // A file whose first frame does not decode is not a spool.
  VideoError error = VideoError::None;
  if (!reader->ReadFrame(0, &error)) return fail(VideoError::DecodeFailed, "its first frame cannot be decoded");
  result.reader = std::move(reader);
  result.error = VideoError::None;
  return result;
}

int SpoolReader::Width() const { return input_->Decoder()->width; }
int SpoolReader::Height() const { return input_->Decoder()->height; }
double SpoolReader::FramesPerSecond() const { return input_->FramesPerSecond(); }

bool SpoolReader::BuildIndex(std::string* detail) {
  if (!IndexFromDemuxer()) IndexFromPackets();
  if (std::none_of(packets_.begin(), packets_.end(), [](const Packet& p) { return p.picture; })) {
    *detail = "no video frames";
    return false;
  }
  FillMissingTimes();
  ChooseIdentity();
  FinishIndex();
  return frameCount_ > 0;
}

// AVI keeps an index of every chunk; when it is there and within the file,
// it is the whole frame index without reading any data.
bool SpoolReader::IndexFromDemuxer() {
  AVFormatContext* format = input_->Format();
  if (std::strcmp(format->iformat->name, "avi") != 0) return false;
  AVStream* stream = input_->Stream();
  const int count = avformat_index_get_entries_count(stream);
  // Without its index chunk (a recording cut short) the demuxer lists only
  // the packets it has met so far; the header's frame count tells.
  if (count <= 0 || stream->nb_frames <= 0 || count < stream->nb_frames) return false;
  const std::int64_t fileBytes = avio_size(format->pb);
  packets_.reserve(count);
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry == nullptr) break;
    if (fileBytes > 0 && entry->pos + entry->size > fileBytes) break;  // cut off: the rest is missing
    if (entry->size == 0) continue;  // an empty chunk carries no picture
    Packet packet{kNoPts, entry->timestamp, entry->pos};
    packet.key = (entry->flags & AVINDEX_KEYFRAME) != 0 && entry->size >= kMinKeyBytes;
    packets_.push_back(packet);
  }
  return !packets_.empty();
}

void SpoolReader::IndexFromPackets() {
  packets_.clear();
  AVPacket* packet = pending_.get();
  // A read error ends the index where it happens: what comes before it is
  // the spool (a file cut short or damaged at that place).
  while (input_->ReadVideoPacket(packet) >= 0) {
    if (packet->size > 0) {
      Packet entry{packet->pts, packet->dts, packet->pos};
      entry.key = (packet->flags & AV_PKT_FLAG_KEY) != 0 && packet->size >= kMinKeyBytes;
      entry.picture = !(packet->flags & AV_PKT_FLAG_DISCARD);
      packets_.push_back(entry);
    }
    av_packet_unref(packet);
  }
  positioned_ = false;  // the demuxer is at the end; the first read seeks
}

// MPEG-1/2 and MPEG-4 part 2 reorder by one reference picture: B-frames are
// shown at their decode time, and a reference picture when the next one is
// decoded. Program streams store a presentation time only at the start of
// each of their packets, so many reference pictures come without one; this
// rule gives it back. Nothing is guessed for other codecs or containers.
void SpoolReader::FillMissingTimes() {
  const char* container = input_->Format()->iformat->name;
  if (std::strcmp(container, "mpeg") != 0 && std::strcmp(container, "mpegts") != 0) return;
  const AVCodecID codec = input_->Stream()->codecpar->codec_id;
  if (codec != AV_CODEC_ID_MPEG1VIDEO && codec != AV_CODEC_ID_MPEG2VIDEO && codec != AV_CODEC_ID_MPEG4) return;
  bool someTimes = false;
  for (const Packet& p : packets_) {
    if (p.dts == kNoPts) return;
    someTimes = someTimes || p.pts != kNoPts;
  }
  if (!someTimes) return;
  const auto isReference = [](const Packet& p) { return p.pts == kNoPts || p.pts != p.dts; };
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  for (const Packet& p : packets_) latest = std::max({latest, p.pts, p.dts});
  for (std::size_t i = 0; i < packets_.size(); ++i) {
    if (packets_[i].pts != kNoPts) continue;
    std::size_t next = i + 1;
    while (next < packets_.size() && !isReference(packets_[next])) ++next;
    packets_[i].pts = next < packets_.size() ? packets_[next].dts : latest + 1;
  }
}

void SpoolReader::ChooseIdentity() {
  identity_ = Identity::ByTime;
  if (input_->Format()->iformat->flags & AVFMT_NOTIMESTAMPS) identity_ = Identity::ByCount;
  std::vector<std::int64_t> times;
  bool decodeOrder = true;  // times rise with every packet
  for (const Packet& p : packets_) {
    if (!p.picture) continue;
    if (p.pts == kNoPts) {
      identity_ = Identity::ByCount;
      break;
    }
    if (!times.empty() && p.pts <= times.back()) decodeOrder = false;
    times.push_back(p.pts);
  }
  if (identity_ == Identity::ByCount) return;
  std::sort(times.begin(), times.end());
  if (std::adjacent_find(times.begin(), times.end()) != times.end()) identity_ = Identity::ByCount;
  // Times in decode order on a stream whose decoder reorders are decode
  // times written as presentation times (pts = dts): they say nothing about
  // the order on screen.
  if (decodeOrder && input_->Stream()->codecpar->video_delay > 0) identity_ = Identity::ByCount;
}

void SpoolReader::FinishIndex() {
  const std::size_t count = packets_.size();
  // Decoding can always start at the very first packet, even in a file that
  // flags no key frame.
  packets_.front().key = true;

  if (identity_ == Identity::ByTime) {
    std::vector<std::pair<std::int64_t, std::int32_t>> order;  // time, packet
    for (std::size_t i = 0; i < count; ++i)
      if (packets_[i].picture) order.emplace_back(packets_[i].pts, static_cast<std::int32_t>(i));
    std::sort(order.begin(), order.end());
    for (std::size_t rank = 0; rank < order.size(); ++rank)
      packets_[order[rank].second].frame = static_cast<std::int32_t>(rank);
    frameCount_ = static_cast<std::int32_t>(order.size());
    // A key frame's place: its own picture's; for one that is not shown (cut
    // by an edit list) the first shown picture of its group.
    for (std::size_t i = 0; i < count; ++i) {
      if (!packets_[i].key) continue;
      std::int32_t frame = std::numeric_limits<std::int32_t>::max();
      for (std::size_t j = i; j < count && (j == i || !packets_[j].key); ++j)
        if (packets_[j].picture) {
          frame = packets_[i].picture ? packets_[i].frame : std::min(frame, packets_[j].frame);
          if (packets_[i].picture) break;
        }
      if (frame != std::numeric_limits<std::int32_t>::max())
        keys_.push_back({frame, static_cast<std::int32_t>(i), frame, true});
    }
  } else {
    // A key frame's place is the number of frames before it in decode order
    // plus its leading pictures: those decoded after it but shown before (an
    // open group). Their number is known from presentation times when the
    // key frame has one, is 0 for a decoder that does not reorder, and is
    // otherwise learnt when decoding first passes the key frame; until then
    // decoding never starts there.
    const bool reorders = input_->Stream()->codecpar->video_delay > 0;
    std::int32_t pictures = 0;  // frames before packet i in decode order
    for (std::size_t i = 0; i < count; ++i) {
      const Packet& key = packets_[i];
      if (key.key) {
        std::int32_t leading = 0;
        bool known = !reorders || i == 0;
        if (key.pts != kNoPts && reorders) {
          known = true;
          for (std::size_t j = i + 1; j < count && j <= i + kLeadingWindow && !packets_[j].key; ++j) {
            const Packet& p = packets_[j];
            if (p.picture && p.pts != kNoPts && p.pts < key.pts) ++leading;
          }
        }
        keys_.push_back({pictures + leading, static_cast<std::int32_t>(i), pictures, known});
      }
      if (key.picture) ++pictures;
    }
    frameCount_ = pictures;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (packets_[i].pos >= 0) byPos_.emplace_back(packets_[i].pos, static_cast<std::int32_t>(i));
    if (packets_[i].dts == kNoPts || (i > 0 && packets_[i].dts <= packets_[i - 1].dts)) dtsAscending_ = false;
  }
  std::sort(byPos_.begin(), byPos_.end());
}

std::int32_t SpoolReader::Identify(const AVPacket& packet) {
  const auto size = static_cast<std::int32_t>(packets_.size());
  const bool followsOn = nextPacket_ >= 0 && nextPacket_ < size;
  std::int32_t found = -1;
  if (packet.pos >= 0) {
    if (followsOn && packets_[nextPacket_].pos == packet.pos) {
      found = nextPacket_;
    } else {
      const auto it = std::lower_bound(byPos_.begin(), byPos_.end(), std::make_pair(packet.pos, std::int32_t{-1}));
      if (it != byPos_.end() && it->first == packet.pos) found = it->second;
    }
  } else if (followsOn) {
    // A packet without a position (one of several in a program stream's
    // packet) follows the one before it; its decode time is only FFmpeg's
    // guess, which depends on where reading started.
    found = nextPacket_;
  }
  if (found < 0 && packet.dts != kNoPts && dtsAscending_) {
    const auto it = std::lower_bound(packets_.begin(), packets_.end(), packet.dts,
                                     [](const Packet& p, std::int64_t dts) { return p.dts < dts; });
    if (it != packets_.end() && it->dts == packet.dts) found = static_cast<std::int32_t>(it - packets_.begin());
  }
  nextPacket_ = found >= 0 ? found + 1 : -1;
  return found;
}

int SpoolReader::NextPacket(AVPacket* packet) {
  for (;;) {
    std::int32_t tag = -1;
    if (pendingTag_ != -2) {
      av_packet_move_ref(packet, pending_.get());
      tag = pendingTag_;
      pendingTag_ = -2;
    } else {
      const int code = input_->ReadVideoPacket(packet);
      if (code < 0) return code;
      if (packet->size == 0) {
        av_packet_unref(packet);
        continue;
      }
      tag = Identify(*packet);
    }
    if (skipToKey_) {
      // Pictures before the first key frame after a seek would be made from
      // missing references; counting starts only at a key frame whose place
      // is known.
      const bool start = tag >= 0 && packets_[tag].key &&
                         (identity_ == Identity::ByTime || KeyOfPacket(tag).known);
      if (!start) {
        av_packet_unref(packet);
        continue;
      }
      skipToKey_ = false;
      // The decoder was flushed before this packet: nothing sent earlier is
      // still on its way out, so the count can be set here.
      if (identity_ == Identity::ByCount) lastIndex_ = KeyOfPacket(tag).frame - 1;
      startKey_ = packets_[tag].picture ? tag : -1;
    }
    input_->Decoder()->reordered_opaque = tag;
    return 0;
  }
}

std::int32_t SpoolReader::IndexOf(const AVFrame& frame) {
  const std::int64_t tag = frame.reordered_opaque;
  if (tag < 0 || tag >= static_cast<std::int64_t>(packets_.size())) return -1;
  const Packet& packet = packets_[tag];
  if (!packet.picture) return -1;
  if (identity_ == Identity::ByTime) return packet.frame;

  // Counting. Frame threads keep many packets in flight, so nothing known
  // when a packet was sent says where a delivered picture stands: only the
  // picture's own packet and the pictures delivered before it do. The
  // decoder delivers in presentation order, so a picture whose group's key
  // frame has not been shown yet is one of that key frame's leading
  // pictures.
  const auto at = static_cast<std::int32_t>(tag);
  if (packet.key) {
    Key& key = KeyOfPacket(at);
    if (!key.known && at != startKey_) {
      key.frame = key.before + (leadingKey_ == at ? leadingSeen_ : 0);
      key.known = true;
    }
    shownKey_ = std::max(shownKey_, at);
    if (at == startKey_) startKey_ = -1;
    lastIndex_ = key.frame;
    return lastIndex_;
  }
  const Key* group = GroupOf(at);
  if (group != nullptr && group->packet > shownKey_) {
    // A leading picture: made from references before the key frame, so it
    // cannot be made when decoding started there.
    if (group->packet == startKey_) return -1;
    if (leadingKey_ != group->packet) {
      leadingKey_ = group->packet;
      leadingSeen_ = 0;
    }
    if (group->known && leadingSeen_ >= group->frame - group->before) {
      // Past the key frame's known leading pictures: its own picture was
      // lost, and this one follows it.
      shownKey_ = group->packet;
      lastIndex_ = group->frame;
    } else {
      ++leadingSeen_;
    }
  }
  return ++lastIndex_;
}

const SpoolReader::Key* SpoolReader::GroupOf(std::int32_t packet) const {
  auto it = std::upper_bound(keys_.begin(), keys_.end(), packet,
                             [](std::int32_t p, const Key& key) { return p < key.packet; });
  while (it != keys_.begin()) {
    --it;
    if (packets_[it->packet].picture) return &*it;
  }
  return nullptr;
}

SpoolReader::Key& SpoolReader::KeyOfPacket(std::int32_t packet) {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), packet,
                                   [](const Key& key, std::int32_t p) { return key.packet < p; });
  assert(it != keys_.end() && it->packet == packet);  // counting lists every key packet
  return *it;
}

std::int32_t SpoolReader::KeyAtOrBefore(std::int32_t index) const {
  const auto it = std::upper_bound(keys_.begin(), keys_.end(), index,
                                   [](std::int32_t i, const Key& key) { return i < key.frame; });
  auto key = static_cast<std::int32_t>(it - keys_.begin()) - 1;
  while (key > 0 && !keys_[key].known) --key;
  return std::max<std::int32_t>(key, 0);
}

bool SpoolReader::Landed(std::int32_t target, Landing landing) {
  nextPacket_ = -1;  // unknown: found by position
  pendingTag_ = -2;
  av_packet_unref(pending_.get());
  // Where some packets have no position of their own (several pictures in
  // one program stream packet), the first one after a seek may be the tail
  // of a picture cut by the seek: the next packet with a position is where
  // reading is known again.
  const bool settle = landing == Landing::AfterSeek && byPos_.size() < packets_.size();
  bool passedFirst = false;
  for (;;) {
    if (input_->ReadVideoPacket(pending_.get()) < 0) return false;
    if (pending_->size > 0) {
      if (!settle || (passedFirst && pending_->pos >= 0)) break;
      passedFirst = true;
    }
    av_packet_unref(pending_.get());
  }
  const std::int32_t tag = Identify(*pending_);
  if (tag < 0 || tag > target) {
    av_packet_unref(pending_.get());
    return false;
  }
  pendingTag_ = tag;
  return true;
}

bool SpoolReader::SeekToKey(std::int32_t key) {
  ++seeks_;
  const Packet& target = packets_[keys_[key].packet];
  AVFormatContext* format = input_->Format();
  bool landed = false;
  // By time: the demuxer lands on this key frame or an earlier one; where it
  // lands late, a key frame further back is tried.
  for (std::int32_t back = key; !landed && back >= 0 && back >= key - 2; --back) {
    const Packet& from = packets_[keys_[back].packet];
    const std::int64_t ts = from.dts != kNoPts ? from.dts : from.pts;
    if (!(format->iformat->flags & AVFMT_NOTIMESTAMPS) && ts != kNoPts &&
        av_seek_frame(format, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0)
      landed = Landed(keys_[key].packet, Landing::AfterSeek);
  }
  // By bytes, where times do not lead there (raw streams, a demuxer that
  // lands late).
  if (!landed && target.pos >= 0 && !(format->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
      av_seek_frame(format, stream_, target.pos, AVSEEK_FLAG_BYTE) >= 0)
    landed = Landed(keys_[key].packet, Landing::AfterSeek);
  // From the start of a freshly opened file, which always works.
  if (!landed) {
    std::string why;
    if (!input_->Reopen(&why)) return false;
    landed = Landed(keys_[key].packet, Landing::AtStart);
  }
  if (!landed) return false;
  loop_->Restart();
  skipToKey_ = true;
  positioned_ = true;
  finished_ = false;
  nextIndex_ = keys_[key].frame;
  seekFloor_ = keys_[key].frame;
  shownKey_ = -1;
  startKey_ = -1;
  leadingKey_ = -1;
  leadingSeen_ = 0;
  return true;
}

AvFramePtr SpoolReader::DecodeNext(std::int32_t* index, VideoError* error) {
  AvFramePtr frame(av_frame_alloc());
  if (!frame) {
    *error = VideoError::OutOfMemory;
    return nullptr;
  }
  for (;;) {
    const media::DecodeLoop::Status status = loop_->Next(frame.get());
    if (status == media::DecodeLoop::Status::Frame) {
      const std::int32_t found = IndexOf(*frame);
      if (found < seekFloor_ || found >= frameCount_) continue;
      nextIndex_ = found + 1;
      *index = found;
      return frame;
    }
    finished_ = true;
    *error = status == media::DecodeLoop::Status::End ? VideoError::EndOfSource : VideoError::DecodeFailed;
    return nullptr;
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
  const std::int32_t key = KeyAtOrBefore(index);
  const bool onward = positioned_ && !finished_ && index >= nextIndex_ &&
                      keys_[key].frame <= nextIndex_ + kSeekCostFrames;
  if (onward) return DecodeTo(index, Route::Onward, error);
  if (!SeekToKey(key)) return SeekFailed(error);
  AvFramePtr frame = DecodeTo(index, Route::AfterSeek, error);
  // A decoder started at a key frame of an open group may hold back the
  // pictures after it (H.264 at a recovery point, up to the end of the
  // file): decoding from the group before makes them.
  const std::int32_t earlier = key > 0 ? KeyAtOrBefore(keys_[key].frame - 1) : key;
  if (frame || earlier == key || *error != VideoError::DecodeFailed) return frame;
  if (!SeekToKey(earlier)) return SeekFailed(error);
  return DecodeTo(index, Route::AfterSeek, error);
}

AvFramePtr SpoolReader::SeekFailed(VideoError* error) {
  positioned_ = false;
  *error = VideoError::SeekFailed;
  return nullptr;
}

AvFramePtr SpoolReader::DecodeTo(std::int32_t index, Route route, VideoError* error) {
  for (;;) {
    std::int32_t found = -1;
    AvFramePtr frame = DecodeNext(&found, error);
    if (!frame) {
      if (*error == VideoError::EndOfSource) *error = VideoError::DecodeFailed;  // listed, but not there
      return nullptr;
    }
    // Frames met on the way to a target after a seek are what the next steps
    // back ask for. Plain forward reading keeps only the last two frames:
    // holding more would make the decoder cycle through cold buffers.
    if (route == Route::AfterSeek || found > index) Remember(found, *frame);
    if (found == index) {
      recent_[1] = std::move(recent_[0]);
      recent_[0] = {found, AvFramePtr(av_frame_clone(frame.get()))};
      return frame;
    }
    // Passed the target: its picture cannot be made (damaged data). The
    // frame met instead stays cached for the read that asks for it.
    if (found > index) {
      *error = VideoError::DecodeFailed;
      return nullptr;
    }
  }
}

}  // namespace video::engine
