#include "batch/parallel_intra_decoder.h"

namespace batch {

bool ParallelIntraDecoder::Suits(const AVCodec& codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.id);
  if (descriptor == nullptr || !(descriptor->props & AV_CODEC_PROP_INTRA_ONLY)) return false;
  return !(codec.capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_DELAY));
}

std::unique_ptr<ParallelIntraDecoder> ParallelIntraDecoder::Open(const AVCodec& codec,
                                                                 const AVCodecParameters& parameters,
                                                                 AVRational packetTimeBase,
                                                                 const DecoderTuning& tuning, int threads,
                                                                 std::string* error) {
  std::unique_ptr<ParallelIntraDecoder> pool(new ParallelIntraDecoder);
  DecoderTuning single = tuning;
  single.decoderThreads = 1;
  for (int i = 0; i < std::max(threads, 1); ++i) {
    CodecContext decoder(avcodec_alloc_context3(&codec));
    if (!decoder) {
      *error = "out of memory";
      return nullptr;
    }
    avcodec_parameters_to_context(decoder.get(), &parameters);
    ApplyTuning(single, codec, decoder.get());
    decoder->pkt_timebase = packetTimeBase;
    const int opened = avcodec_open2(decoder.get(), &codec, nullptr);
    if (opened < 0) {
      *error = std::string("cannot open the ") + codec.name + " decoder: " + AvErrorText(opened);
      return nullptr;
    }
    pool->decoders_.push_back(std::move(decoder));
  }
  // Two pictures per worker keep each busy while the reader collects.
  pool->capacity_ = pool->decoders_.size() * 2;
  for (CodecContext& decoder : pool->decoders_)
    pool->workers_.emplace_back([p = pool.get(), d = decoder.get()] { p->Work(d); });
  return pool;
}

ParallelIntraDecoder::~ParallelIntraDecoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workWaiting_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

int ParallelIntraDecoder::Send(const AVPacket* packet) {
  std::lock_guard lock(mutex_);
  if (flushing_) return AVERROR_EOF;
  if (packet == nullptr) {
    flushing_ = true;
    return 0;
  }
  if (static_cast<std::size_t>(nextIn_ - nextOut_) >= capacity_) return AVERROR(EAGAIN);
  PacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), packet) < 0) return AVERROR(ENOMEM);
  pending_.emplace(nextIn_, std::move(copy));
  results_[nextIn_];
  ++nextIn_;
  workWaiting_.notify_one();
  return 0;
}

int ParallelIntraDecoder::Receive(AVFrame* frame) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (nextOut_ == nextIn_) return flushing_ ? AVERROR_EOF : AVERROR(EAGAIN);
    auto it = results_.find(nextOut_);
    if (it->second.done) {
      Result result = std::move(it->second);
      results_.erase(it);
      ++nextOut_;
      if (result.error != 0) return result.error;
      if (!result.frame) continue;  // a packet without a picture, as one decoder would skip it
      av_frame_move_ref(frame, result.frame.get());
      return 0;
    }
    // The oldest is still being decoded: take more packets while there is room.
    if (!flushing_ && static_cast<std::size_t>(nextIn_ - nextOut_) < capacity_) return AVERROR(EAGAIN);
    resultReady_.wait(lock);
  }
}

void ParallelIntraDecoder::Work(AVCodecContext* decoder) {
  for (;;) {
    std::int64_t sequence = 0;
    PacketPtr packet;
    {
      std::unique_lock lock(mutex_);
      workWaiting_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      auto first = pending_.begin();
      sequence = first->first;
      packet = std::move(first->second);
      pending_.erase(first);
    }
    Result result;
    result.error = avcodec_send_packet(decoder, packet.get());
    if (result.error == 0) {
      FramePtr frame(av_frame_alloc());
      const int received = frame ? avcodec_receive_frame(decoder, frame.get()) : AVERROR(ENOMEM);
      if (received == 0) {
        result.frame = std::move(frame);
      } else if (received != AVERROR(EAGAIN)) {
        result.error = received;
      }
    }
    result.done = true;
    {
      std::lock_guard lock(mutex_);
      results_[sequence] = std::move(result);
    }
    resultReady_.notify_all();
  }
}

}  // namespace batch
