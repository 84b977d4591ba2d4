#include "batch/scan/idr_group_decoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "batch/scan/steady_frame_decoder.h"
#include "media/luma_view.h"
#include "motion/picture_reduction.h"
#include "media/decode_loop.h"

namespace batch {

using motion::AverageBlocks;
using video::media::LumaOf;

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
// Full-size pictures a frame thread of a long group's decoder holds:
// measured 24 at 3 threads on a 3-reference stream with B-frames.
constexpr int kPicturesPerFrameThread = 8;
// Packets after which one decoder's reference pictures have filled up (a
// camera's stream refers to a few), so that what it holds stands for what
// each holds; a group's decoder that held more raises it when it is done.
constexpr std::size_t kLearnAfterPackets = 10;
// What a decoder was seen to hold by then may still grow: a slow moment
// (a busy machine) can keep one picture more in flight while the next is
// asked for. Each decoder is reckoned with so many more, so that the groups
// ahead never take the room it will need.
constexpr int kLearnMarginPictures = 2;

std::size_t BytesOf(const AVFrame* frame) {
  return kOutputOverheadBytes +
         (frame != nullptr ? static_cast<std::size_t>(std::max(frame->width, 0)) * std::max(frame->height, 0) : 0);
}

}  // namespace

// A group's decoder, with what it needs kept alive: the decoder itself, and
// for frame threads the watch of its errors and the steady decoder over it.
class IdrGroupDecoder::OwnDecoder final : public video::media::FrameDecoder {
 public:
  OwnDecoder(video::media::AvCodecContextPtr decoder, std::unique_ptr<HeldPictures::DecoderWatch> watch,
             std::unique_ptr<SteadyFrameDecoder> steady = nullptr)
      : watch_(std::move(watch)), decoder_(std::move(decoder)), steady_(std::move(steady)) {}
  int SendPacket(const AVPacket* packet) override {
    return steady_ ? steady_->SendPacket(packet) : avcodec_send_packet(decoder_.get(), packet);
  }
  int ReceiveFrame(AVFrame* frame) override {
    return steady_ ? steady_->ReceiveFrame(frame) : avcodec_receive_frame(decoder_.get(), frame);
  }
  void Flush() override { steady_ ? steady_->Flush() : avcodec_flush_buffers(decoder_.get()); }
  int PeakPictures() const { return watch_ ? watch_->Peak() : 0; }

 private:
  // Destroyed in reverse: the steady decoder, then the decoder, then its watch.
  std::unique_ptr<HeldPictures::DecoderWatch> watch_;
  video::media::AvCodecContextPtr decoder_;
  std::unique_ptr<SteadyFrameDecoder> steady_;
};

bool IdrGroupDecoder::Suits(const AVCodec& codec, const DecoderTuning& tuning, int reductionFactor) {
  return codec.id == AV_CODEC_ID_H264 && tuning.skipNonReference && reductionFactor >= kMinReduction;
}

IdrGroupDecoder::IdrGroupDecoder(const AVCodecParameters& parameters, int reductionFactor)
    : nals_(parameters), factor_(std::max(reductionFactor, 1)) {}

std::unique_ptr<IdrGroupDecoder> IdrGroupDecoder::Open(const AVCodec& codec, const AVCodecParameters& parameters,
                                                       AVRational packetTimeBase, const DecoderTuning& tuning,
                                                       int reductionFactor, int threads, std::string* error,
                                                       std::size_t pictureBudgetBytes) {
  std::unique_ptr<IdrGroupDecoder> pool(new IdrGroupDecoder(parameters, reductionFactor));
  std::shared_ptr<AVCodecParameters> copy(avcodec_parameters_alloc(),
                                          [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  if (!copy || avcodec_parameters_copy(copy.get(), &parameters) < 0) {
    *error = "out of memory";
    return nullptr;
  }
  pool->parameters_ = copy;
  const DecoderTuning own = tuning;
  pool->open_ = [pool = pool.get(), codec = &codec, copy, own, packetTimeBase](
                    int decoderThreads, std::unique_ptr<HeldPictures::DecoderWatch>* watch, std::string* why) {
    DecoderTuning tuned = own;
    tuned.decoderThreads = decoderThreads;
    // What a damaged picture leaves undecoded would show whatever the
    // recycled buffer last held, which depends on when the reader let go of
    // it. Frame threads give only clean pictures (SteadyFrameDecoder).
    tuned.blankPictures = decoderThreads == 1;
    video::media::AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
      *why = "out of memory";
      return video::media::AvCodecContextPtr();
    }
    avcodec_parameters_to_context(decoder.get(), copy.get());
    ApplyTuning(tuned, *codec, decoder.get());
    decoder->pkt_timebase = packetTimeBase;
    if (watch != nullptr) *watch = pool->held_.Watch(decoder.get());
    const int opened = avcodec_open2(decoder.get(), codec, nullptr);
    if (opened < 0) {
      *why = std::string("cannot open the ") + codec->name + " decoder: " + video::media::AvErrorText(opened);
      return video::media::AvCodecContextPtr();
    }
    return decoder;
  };
  // 4:2:0 at 8 bits a sample, twice that above; 4:2:2 and 4:4:4 are not
  // told apart here (the budget is a bound on cameras' 4:2:0).
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format));
  const std::size_t sampleBytes = format != nullptr && format->comp[0].depth > 8 ? 2 : 1;
  const std::size_t pictureBytes =
      std::max<std::size_t>(1, sampleBytes * static_cast<std::size_t>(std::max(parameters.width, 1)) *
                                   static_cast<std::size_t>(std::max(parameters.height, 1)) * 3 / 2);
  pool->budgetPictures_ =
      std::max<int>(kMinBudgetPictures, static_cast<int>(std::min<std::size_t>(pictureBudgetBytes / pictureBytes, 1 << 20)));
  // A long group's decoder is often the reader's own, which is never held
  // back: its frame threads are what keeps it within the budget.
  pool->loneThreads_ = std::clamp(pool->budgetPictures_ / kPicturesPerFrameThread, 1, std::max(threads, 1));
  // Both kinds open now, so that a decoder that cannot be had fails the opening.
  if (!pool->open_(1, nullptr, error) || !pool->open_(pool->loneThreads_, nullptr, error)) return nullptr;
  for (int i = 0; i < std::clamp(threads, 1, kMaxWorkers); ++i) pool->workers_.emplace_back([p = pool.get()] { p->Work(); });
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

int IdrGroupDecoder::BudgetFor(std::deque<std::unique_ptr<Group>>::const_iterator at, bool lone) const {
  const int need = lone ? loneThreads_ * kPicturesPerFrameThread : decoderPictures_;
  return at == groups_.begin() || reservedPictures_ + need <= budgetPictures_ ? std::max(need, 1) : 0;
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
  video::media::AvPacketPtr copy(av_packet_alloc());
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

video::media::AvFramePtr IdrGroupDecoder::Reduce(const AVFrame& decoded, video::media::FrameConverter& converter,
                                 cv::Mat& grey) const {
  video::media::AvFramePtr reduced(av_frame_alloc());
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

std::unique_ptr<IdrGroupDecoder::OwnDecoder> IdrGroupDecoder::GroupDecoder(bool lone) const {
  std::string ignored;
  std::unique_ptr<HeldPictures::DecoderWatch> watch;
  if (!lone || loneThreads_ == 1) {
    video::media::AvCodecContextPtr single = open_(1, &watch, &ignored);
    return single ? std::make_unique<OwnDecoder>(std::move(single), std::move(watch)) : nullptr;
  }
  video::media::AvCodecContextPtr threaded = open_(loneThreads_, &watch, &ignored);
  if (!threaded) return nullptr;
  auto steady = std::make_unique<SteadyFrameDecoder>(threaded.get(), *watch, *parameters_, [this] {
    std::string why;
    return open_(1, nullptr, &why);
  });
  return std::make_unique<OwnDecoder>(std::move(threaded), std::move(watch), std::move(steady));
}

void IdrGroupDecoder::Work() {
  video::media::FrameConverter converter;
  cv::Mat grey;
  video::media::AvFramePtr decoded(av_frame_alloc());
  while (std::optional<Taken> taken = TakeGroup()) {
    // Every group on a decoder of its own: nothing of the groups a decoder
    // met before, damaged ones included, reaches it, whichever thread takes it.
    std::unique_ptr<OwnDecoder> decoder = GroupDecoder(taken->lone);
    const bool finished = decoder && decoded ? DecodeGroup(*taken, *decoder, *decoded, converter, grey)
                                             : FailGroup(*taken);
    if (!finished) return;
    const int peak = decoder ? decoder->PeakPictures() : 0;
    decoder.reset();
    ReleaseGroup(*taken, peak);
  }
}

std::optional<IdrGroupDecoder::Taken> IdrGroupDecoder::TakeGroup() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return std::nullopt;
    auto untaken = std::find_if(groups_.begin(), groups_.end(), [](const auto& g) { return !g->taken; });
    // A group is taken once the reader has found where it ends, or once
    // it is long (or fills the room for packets): then one thread would
    // hold up every group after it.
    const bool known = untaken != groups_.end() &&
                       ((*untaken)->closed || (*untaken)->packets.size() >= kLongGroupPackets || flushing_ ||
                        !RoomForPackets());
    const bool wouldBeLone = known && !(*untaken)->closed && !loneBusy_;
    const int reserve = known ? BudgetFor(untaken, wouldBeLone) : 0;
    if (reserve > 0) {
      Taken taken{untaken->get(), wouldBeLone, reserve};
      taken.group->taken = true;
      reservedPictures_ += reserve;
      if (wouldBeLone) loneBusy_ = true;
      return taken;
    }
    ++workersWaiting_;
    workWaiting_.wait(lock);
    --workersWaiting_;
  }
}

int IdrGroupDecoder::NextPacketOf(Group& group, AVPacket* packet) {
  bool wakeReader = false;
  {
    std::unique_lock lock(mutex_);
    // A group ahead of the reader's waits once it holds its share of pictures.
    auto ready = [&] {
      const bool roomForOutput = &group == groups_.front().get() || group.outputBytes < kMaxAheadOutputBytes;
      return stopping_ || (!group.packets.empty() && roomForOutput) || (group.closed && group.packets.empty());
    };
    while (!ready()) {
      ++workersWaiting_;
      workWaiting_.wait(lock);
      --workersWaiting_;
    }
    if (stopping_) return AVERROR_EXIT;
    if (group.packets.empty()) return AVERROR_EOF;  // the group is complete: its decoder is drained
    video::media::AvPacketPtr next = std::move(group.packets.front());
    group.packets.pop_front();
    --pendingPackets_;
    pendingBytes_ -= static_cast<std::size_t>(next->size);
    if (packet != nullptr) av_packet_move_ref(packet, next.get());
    wakeReader = readerWaiting_;
  }
  if (wakeReader) outputReady_.notify_all();  // room for another packet
  return 0;
}

bool IdrGroupDecoder::DecodeGroup(Taken& taken, OwnDecoder& decoder, AVFrame& decoded,
                                  video::media::FrameConverter& converter, cv::Mat& grey) {
  using Status = video::media::DecodeLoop::Status;
  bool stopped = false;
  video::media::DecodeLoop loop(&decoder, [&](AVPacket* packet) {
    const int read = NextPacketOf(*taken.group, packet);
    stopped = read == AVERROR_EXIT;
    return read;
  });
  std::int64_t brokenSeen = 0;
  for (;;) {
    const Status status = loop.Next(&decoded);
    if (stopped) return false;
    // The loop counts a packet the decoder refused and goes on; the reader's
    // loop counts it again, in its place among the pictures, as one decoder
    // would give it.
    std::vector<Output> outputs;
    for (; brokenSeen < loop.BrokenPackets(); ++brokenSeen) outputs.push_back({nullptr, loop.LastCode()});
    if (status == Status::Frame) {
      video::media::AvFramePtr reduced = Reduce(decoded, converter, grey);
      av_frame_unref(&decoded);
      outputs.push_back(reduced ? Output{std::move(reduced), 0} : Output{nullptr, AVERROR(ENOMEM)});
    } else if (status != Status::End) {
      // The decoder gave up (out of memory, or failing without new input):
      // the rest of the group is lost with it.
      outputs.push_back({nullptr, loop.LastCode() != 0 ? loop.LastCode() : AVERROR_BUG});
      Publish(taken, std::move(outputs), false, loop.GetCounts().packets, decoder.PeakPictures());
      return DropRest(taken);
    }
    const bool end = status != Status::Frame;
    Publish(taken, std::move(outputs), end, loop.GetCounts().packets, decoder.PeakPictures());
    if (end) return true;
  }
}

bool IdrGroupDecoder::FailGroup(Taken& taken) {
  // Without a decoder (or memory for a picture) the group gives one failure,
  // which ends the reading.
  std::vector<Output> failure(1);
  failure.front().error = AVERROR(ENOMEM);
  Publish(taken, std::move(failure), false, 0, 0);
  return DropRest(taken);
}

bool IdrGroupDecoder::DropRest(Taken& taken) {
  // The packets are taken as a decoder would take them, to the group's end,
  // so that the count of those pending stays right.
  for (;;) {
    const int read = NextPacketOf(*taken.group, nullptr);
    if (read == AVERROR_EXIT) return false;
    if (read < 0) break;
  }
  Publish(taken, {}, true, 0, 0);
  return true;
}

void IdrGroupDecoder::Publish(Taken& taken, std::vector<Output> outputs, bool end, std::int64_t packetsDecoded,
                              int peakPictures) {
  bool wakeReader = false;
  bool budgetLearnt = false;
  {
    std::lock_guard lock(mutex_);
    Group* group = taken.group;
    for (Output& output : outputs) {
      group->outputBytes += BytesOf(output.frame.get());
      group->outputs.push_back(std::move(output));
    }
    if (end) {
      group->done = true;
      if (taken.lone) loneBusy_ = false;
    }
    // Once a decoder's reference pictures have filled up, what it holds
    // is known: the first guess gives way to it.
    if (!taken.lone && !firstDone_ && packetsDecoded >= static_cast<std::int64_t>(kLearnAfterPackets)) {
      decoderPictures_ = std::max(peakPictures, 1) + kLearnMarginPictures;
      // Its own share was the guess: it keeps what it was seen to hold.
      reservedPictures_ += decoderPictures_ - taken.reserved;
      taken.reserved = decoderPictures_;
      firstDone_ = budgetLearnt = true;
    }
    wakeReader = readerWaiting_ && (end || !outputs.empty());
  }
  if (wakeReader) outputReady_.notify_all();
  if (budgetLearnt) workWaiting_.notify_all();
}

void IdrGroupDecoder::ReleaseGroup(const Taken& taken, int peakPictures) {
  // The group's pictures went with its decoder: room in the budget for the next.
  {
    std::lock_guard lock(mutex_);
    // One decoder's need, learnt from the groups done (a long group's
    // frame threads are reckoned apart).
    if (!taken.lone) {
      const int seen = peakPictures + kLearnMarginPictures;
      decoderPictures_ = firstDone_ ? std::max(decoderPictures_, seen) : std::max(seen, 1);
      firstDone_ = true;
    }
    reservedPictures_ -= taken.reserved;
  }
  workWaiting_.notify_all();
}

}  // namespace batch
