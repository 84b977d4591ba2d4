#include "batch/idr_group_decoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>

#include "batch/scene_frame_analyser.h"

namespace batch {

namespace {

// Large pictures only (about 1000 pixels wide and more, for the detector's
// 160): there FFmpeg's frame threads leave a core idle. Smaller ones come
// so many a second that handing each over between threads cost what the
// groups gained (640 x 480 scanned no faster).
constexpr int kMinReduction = 6;
// Packets read ahead of the decoders, at most: a group's worth for the
// worker that comes free next, within a memory budget. Kept below the
// decode loop's count of unanswered packets (256), which tells a decoder
// that keeps failing from one that holds many packets.
constexpr std::size_t kMaxPendingPackets = 192;
constexpr std::size_t kMaxPendingBytes = 32u << 20;
// Reduced pictures a group decoded ahead of the reader may hold before its
// worker waits: half a minute of pictures at the detector's size.
constexpr std::size_t kMaxAheadOutputBytes = 8u << 20;
// Decoders side by side, at most: each holds its own reference pictures
// (several full-size frames), so many cores would cost more memory than
// they gain speed on one file.
constexpr int kMaxWorkers = 4;
// Packets of a group still being read from which it counts as long: with
// the non-reference pictures left out, several seconds of pictures.
constexpr std::size_t kLongGroupPackets = 64;
// What an output costs beyond its pixels.
constexpr std::size_t kOutputOverheadBytes = 512;

std::size_t BytesOf(const AVFrame* frame) {
  return kOutputOverheadBytes +
         (frame != nullptr ? static_cast<std::size_t>(std::max(frame->width, 0)) * std::max(frame->height, 0) : 0);
}

}  // namespace

bool IdrGroupDecoder::Suits(const AVCodec& codec, const DecoderTuning& tuning, int reductionFactor, int threads) {
  return codec.id == AV_CODEC_ID_H264 && tuning.skipNonReference && reductionFactor >= kMinReduction && threads > 1;
}

IdrGroupDecoder::IdrGroupDecoder(const AVCodecParameters& parameters, int reductionFactor)
    : nals_(parameters), factor_(std::max(reductionFactor, 1)) {}

std::unique_ptr<IdrGroupDecoder> IdrGroupDecoder::Open(const AVCodec& codec, const AVCodecParameters& parameters,
                                                       AVRational packetTimeBase, const DecoderTuning& tuning,
                                                       int reductionFactor, int threads, std::string* error) {
  std::unique_ptr<IdrGroupDecoder> pool(new IdrGroupDecoder(parameters, reductionFactor));
  auto open = [&](int decoderThreads) {
    DecoderTuning own = tuning;
    own.decoderThreads = decoderThreads;
    CodecContext decoder(avcodec_alloc_context3(&codec));
    if (!decoder) {
      *error = "out of memory";
      return CodecContext();
    }
    avcodec_parameters_to_context(decoder.get(), &parameters);
    ApplyTuning(own, codec, decoder.get());
    decoder->pkt_timebase = packetTimeBase;
    const int opened = avcodec_open2(decoder.get(), &codec, nullptr);
    if (opened < 0) {
      *error = std::string("cannot open the ") + codec.name + " decoder: " + AvErrorText(opened);
      return CodecContext();
    }
    return decoder;
  };
  for (int i = 0; i < std::clamp(threads, 1, kMaxWorkers); ++i) {
    pool->decoders_.push_back(open(1));
    if (!pool->decoders_.back()) return nullptr;
  }
  pool->lone_ = open(std::max(threads, 1));
  if (!pool->lone_) return nullptr;
  for (CodecContext& decoder : pool->decoders_)
    pool->workers_.emplace_back([p = pool.get(), d = decoder.get()] { p->Work(d); });
  return pool;
}

IdrGroupDecoder::~IdrGroupDecoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workWaiting_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::int64_t IdrGroupDecoder::GroupsStarted() const {
  std::lock_guard lock(mutex_);
  return groupsStarted_;
}

bool IdrGroupDecoder::RoomForPackets() const {
  return pendingPackets_ < kMaxPendingPackets && pendingBytes_ < kMaxPendingBytes;
}

bool IdrGroupDecoder::StartsGroup(const AVPacket& packet) { return nals_.FreshStart(packet.data, packet.size); }

int IdrGroupDecoder::SendPacket(const AVPacket* packet) {
  std::lock_guard lock(mutex_);
  if (flushing_) return AVERROR_EOF;
  if (packet == nullptr) {
    flushing_ = true;
    if (!groups_.empty()) groups_.back()->closed = true;
    workWaiting_.notify_all();
    return 0;
  }
  if (!RoomForPackets()) return AVERROR(EAGAIN);
  PacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), packet) < 0) return AVERROR(ENOMEM);
  // Packets before the first IDR form a group of their own, as a single
  // decoder would meet them with nothing to refer to either.
  if (StartsGroup(*packet) || groups_.empty()) {
    if (!groups_.empty()) groups_.back()->closed = true;
    groups_.push_back(std::make_unique<Group>());
    ++groupsStarted_;
  }
  ++pendingPackets_;
  pendingBytes_ += static_cast<std::size_t>(copy->size);
  groups_.back()->packets.push_back(std::move(copy));
  // Small pictures come thousands a second: wake no one who is busy.
  if (workersWaiting_ > 0) workWaiting_.notify_all();
  return 0;
}

int IdrGroupDecoder::ReceiveFrame(AVFrame* frame) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (groups_.empty()) return flushing_ ? AVERROR_EOF : AVERROR(EAGAIN);
    Group& front = *groups_.front();
    if (!front.outputs.empty()) {
      Output output = std::move(front.outputs.front());
      front.outputs.pop_front();
      front.outputBytes -= BytesOf(output.frame.get());
      if (output.error != 0) return output.error;
      av_frame_move_ref(frame, output.frame.get());
      return 0;
    }
    if (front.done) {
      groups_.pop_front();
      workWaiting_.notify_all();  // the group after it may be waiting for room
      continue;
    }
    // The oldest group's next picture is being decoded: read on while there is room.
    if (!flushing_ && RoomForPackets()) return AVERROR(EAGAIN);
    readerWaiting_ = true;
    outputReady_.wait(lock);
    readerWaiting_ = false;
  }
}

FramePtr IdrGroupDecoder::Reduce(const AVFrame& decoded, video::media::FrameConverter& converter,
                                 cv::Mat& grey) const {
  FramePtr reduced(av_frame_alloc());
  if (!reduced || av_frame_copy_props(reduced.get(), &decoded) < 0) return nullptr;
  reduced->format = AV_PIX_FMT_GRAY8;
  const cv::Mat luma = LumaOf(decoded, converter, grey);
  // A picture that cannot be read stays without pixels; the detector takes it as still.
  if (luma.empty() || luma.cols < factor_ || luma.rows < factor_) return reduced;
  reduced->width = luma.cols / factor_;
  reduced->height = luma.rows / factor_;
  if (av_frame_get_buffer(reduced.get(), 0) < 0) return nullptr;
  cv::Mat target(reduced->height, reduced->width, CV_8UC1, reduced->data[0],
                 static_cast<std::size_t>(reduced->linesize[0]));
  AverageBlocks(luma(cv::Rect(0, 0, reduced->width * factor_, reduced->height * factor_)), factor_, target);
  return reduced;
}

void IdrGroupDecoder::Work(AVCodecContext* own) {
  video::media::FrameConverter converter;
  cv::Mat grey;
  FramePtr decoded(av_frame_alloc());
  for (;;) {
    Group* group = nullptr;
    AVCodecContext* decoder = own;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        auto untaken = std::find_if(groups_.begin(), groups_.end(), [](const auto& g) { return !g->taken; });
        // A group is taken once the reader has found where it ends, or once
        // it is long (or fills the room for packets): then one thread would
        // hold up every group after it.
        const bool known = untaken != groups_.end() &&
                           ((*untaken)->closed || (*untaken)->packets.size() >= kLongGroupPackets || flushing_ ||
                            !RoomForPackets());
        if (known) {
          group = untaken->get();
          group->taken = true;
          if (!group->closed && !loneBusy_) {
            loneBusy_ = true;
            decoder = lone_.get();
          }
          break;
        }
        ++workersWaiting_;
        workWaiting_.wait(lock);
        --workersWaiting_;
      }
    }
    for (bool end = false; !end;) {
      PacketPtr packet;
      bool wakeReader = false;
      {
        std::unique_lock lock(mutex_);
        // A group ahead of the reader's waits once it holds its share of pictures.
        auto ready = [&] {
          const bool roomForOutput = group == groups_.front().get() || group->outputBytes < kMaxAheadOutputBytes;
          return stopping_ || (!group->packets.empty() && roomForOutput) || (group->closed && group->packets.empty());
        };
        while (!ready()) {
          ++workersWaiting_;
          workWaiting_.wait(lock);
          --workersWaiting_;
        }
        if (stopping_) return;
        if (!group->packets.empty()) {
          packet = std::move(group->packets.front());
          group->packets.pop_front();
          --pendingPackets_;
          pendingBytes_ -= static_cast<std::size_t>(packet->size);
        } else {
          end = true;  // the group is complete: drain its decoder
        }
        wakeReader = readerWaiting_;
      }
      if (wakeReader) outputReady_.notify_all();  // room for another packet
      std::vector<Output> outputs;
      // Every picture the decoder has ready; false when it failed.
      auto receiveAll = [&] {
        for (;;) {
          const int received = decoded ? avcodec_receive_frame(decoder, decoded.get()) : AVERROR(ENOMEM);
          if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
          if (received < 0) {
            outputs.push_back({nullptr, received});
            return false;
          }
          FramePtr reduced = Reduce(*decoded, converter, grey);
          av_frame_unref(decoded.get());
          outputs.push_back(reduced ? Output{std::move(reduced), 0} : Output{nullptr, AVERROR(ENOMEM)});
        }
      };
      int sent = avcodec_send_packet(decoder, packet.get());
      // A decoder that holds pictures takes the packet once they are
      // received; one that neither gives nor takes would spin.
      for (std::size_t before = outputs.size(); sent == AVERROR(EAGAIN) && receiveAll() && outputs.size() > before;
           before = outputs.size())
        sent = avcodec_send_packet(decoder, packet.get());
      if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN)) outputs.push_back({nullptr, sent});
      receiveAll();
      if (end) avcodec_flush_buffers(decoder);  // the next group starts afresh
      {
        std::lock_guard lock(mutex_);
        for (Output& output : outputs) {
          group->outputBytes += BytesOf(output.frame.get());
          group->outputs.push_back(std::move(output));
        }
        if (end) {
          group->done = true;
          if (decoder == lone_.get()) loneBusy_ = false;
        }
        wakeReader = readerWaiting_ && (end || !outputs.empty());
      }
      if (wakeReader) outputReady_.notify_all();
    }
  }
}

}  // namespace batch
