#include "media/encode_mux_writer.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>

#include "media/frame_convert.h"

namespace video::media {
namespace {

std::int64_t BytesOf(const AVFrame& frame) {
  const int bytes =
      frame.nb_samples > 0
          ? av_samples_get_buffer_size(nullptr, frame.ch_layout.nb_channels, frame.nb_samples,
                                       static_cast<AVSampleFormat>(frame.format), 1)
          : av_image_get_buffer_size(static_cast<AVPixelFormat>(frame.format), frame.width, frame.height, 1);
  return std::max(bytes, 0);
}

ColourRange RangeOfEncoder(const AVCodecContext& encoder) {
  return encoder.color_range == AVCOL_RANGE_JPEG || PlainFormat(encoder.pix_fmt) != encoder.pix_fmt
             ? ColourRange::Full
             : ColourRange::Limited;
}

}  // namespace

EncodeMuxWriter::EncodeMuxWriter(Plan plan) : plan_(std::move(plan)), encoders_(std::move(plan_.encoders)) {}

EncodeMuxWriter::OpenResult EncodeMuxWriter::Open(Plan plan) {
  OpenResult result;
  std::unique_ptr<EncodeMuxWriter> writer(new EncodeMuxWriter(std::move(plan)));
  const std::string why = writer->OpenFile(&result.failure);
  if (result.failure.Failed()) {
    result.detail = writer->plan_.path + ": " + why;
    if (writer->muxer_) writer->muxer_->Discard();
    writer->finished_ = true;
    return result;
  }
  writer->thread_ = std::thread([w = writer.get()] { w->Run(); });
  result.writer = std::move(writer);
  return result;
}

EncodeMuxWriter::~EncodeMuxWriter() { Finish(); }

std::string EncodeMuxWriter::OpenFile(WriteFailure* failure) {
  auto fail = [&](VideoError code, int averror, const std::string& why) {
    *failure = {code, averror};
    return why;
  };
  if (plan_.path.empty() && !plan_.sink) return fail(VideoError::NoFileName, 0, "no file name");
  if (encoders_.empty() && plan_.copied.empty()) return fail(VideoError::EncoderFailed, 0, "no stream to write");
  const MuxFormat format = MuxFormat::Growing(
      plan_.container, plan_.indexWhileWriting ? MuxFormat::AviIndex::WhileWriting : MuxFormat::AviIndex::AtTheEnd);
  int created = 0;
  muxer_ = PacketMuxer::Create(format, &created);
  if (!muxer_) return fail(VideoError::EncoderFailed, 0, std::string("no ") + MuxerName(plan_.container) + " muxer");
  muxer_->SetMaxInterleaveDeltaUs(plan_.maxInterleaveDeltaUs);

  for (const AvCodecContextPtr& encoder : encoders_) {
    if (!encoder || !avcodec_is_open(encoder.get())) return fail(VideoError::EncoderFailed, 0, "an encoder is not open");
    const int added = muxer_->AddEncoderStream(*encoder);
    if (std::string why = Added(added, encoder->time_base, failure); failure->Failed()) return why;
  }
  for (const CopiedStream& copied : plan_.copied) {
    if (!copied.parameters) return fail(VideoError::EncoderFailed, 0, "a copied stream has no parameters");
    if (!HoldsCopiedStream(plan_.container, *copied.parameters)) {
      const AVCodecDescriptor* codec = avcodec_descriptor_get(copied.parameters->codec_id);
      return fail(VideoError::FormatRefused, 0,
                  std::string(MuxerName(plan_.container)) + " cannot hold the source's " +
                      (codec ? codec->name : "unknown") + " stream as it is");
    }
    const int added = muxer_->AddStream(*copied.parameters, copied.timeBase, copied.frameRate);
    if (std::string why = Added(added, copied.timeBase, failure); failure->Failed()) return why;
    // The source's tag may mean nothing in this container: the muxer picks its own.
    muxer_->Stream(added).codecpar->codec_tag = 0;
  }

  PacketMuxer::Step step = PacketMuxer::Step::CreateFile;
  if (const int code = muxer_->Begin(plan_.path, plan_.sink, &step); code < 0) {
    switch (step) {
      case PacketMuxer::Step::CreateFile:
        return fail(WriteFailureOf(code).code, code, "cannot create the file: " + AvErrorText(code));
      case PacketMuxer::Step::OutputBuffer:
        return fail(VideoError::OutOfMemory, AVERROR(ENOMEM), "no memory for the output buffer");
      case PacketMuxer::Step::WriteHeader:
        return fail(WriteFailureOf(code).code, code, "cannot write the header: " + AvErrorText(code));
      case PacketMuxer::Step::AviHeader:
        return fail(VideoError::EncoderFailed, 0, "the AVI header has no movi list");
    }
  }
  packet_.reset(av_packet_alloc());
  if (!packet_) return fail(VideoError::OutOfMemory, AVERROR(ENOMEM), "no packet");
  return {};
}

std::string EncodeMuxWriter::Added(int added, AVRational timeBase, WriteFailure* failure) {
  if (added == AVERROR(ENOMEM)) {
    *failure = {VideoError::OutOfMemory, AVERROR(ENOMEM)};
    return "no stream";
  }
  if (added < 0) {
    *failure = {VideoError::EncoderFailed, added};
    return "cannot describe a stream: " + AvErrorText(added);
  }
  inTimeBases_.push_back(timeBase);
  lastPackets_.emplace_back();
  nextPts_.push_back(0);
  return {};
}

EncodeMuxWriter::Pushed EncodeMuxWriter::Push(Item item, WhenFull whenFull) {
  const std::int64_t bytes = item.frame ? BytesOf(*item.frame) : item.packet ? item.packet->size : 0;
  {
    std::unique_lock lock(mutex_);
    // An item larger than the byte limit still goes into an empty queue.
    const auto fits = [&] {
      return queue_.empty() || (queue_.size() < plan_.maxItems &&
                                (plan_.maxBytes <= 0 || queuedBytes_ + bytes <= plan_.maxBytes));
    };
    if (whenFull == WhenFull::Wait)
      room_.wait(lock, [&] { return stopping_ || failure_.Failed() || fits(); });
    if (stopping_) return Pushed::Closed;
    if (failure_.Failed() || !fits()) return Pushed::Dropped;
    queuedBytes_ += bytes;
    queue_.push_back(Queued{std::move(item), bytes});
  }
  wake_.notify_one();
  return Pushed::Queued;
}

void EncodeMuxWriter::Run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, and everything before it is written
    Queued queued = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= queued.bytes;
    lock.unlock();
    room_.notify_all();
    Handle(queued.item);
  }
}

void EncodeMuxWriter::Handle(Item& item) {
  if (plan_.handler) return plan_.handler(item, *this);
  if (Failed() || item.stream < 0 || item.stream >= static_cast<int>(inTimeBases_.size())) return;
  switch (item.kind) {
    case ItemKind::Frame:
      if (!item.frame || item.stream >= static_cast<int>(encoders_.size())) return;
      item.frame->pts = nextPts_[item.stream];
      if (SendFrame(item.stream, *item.frame)) ++nextPts_[item.stream];
      break;
    case ItemKind::Repeat:
      if (RepeatLast(item.stream, nextPts_[item.stream])) ++nextPts_[item.stream];
      break;
    case ItemKind::Flush: FlushToSink(); break;
    case ItemKind::Encoded:
      if (!item.packet) return;
      item.packet->pts = item.packet->dts = nextPts_[item.stream];
      if (SendPacket(item.stream, *item.packet)) ++nextPts_[item.stream];
      break;
  }
}

bool EncodeMuxWriter::SendFrame(int stream, AVFrame& frame) {
  if (Failed()) return false;
  AVCodecContext* encoder = encoders_[stream].get();
  const bool audio = encoder->codec_type == AVMEDIA_TYPE_AUDIO;
  const WriteFailure encoderFailed{audio ? VideoError::AudioFailed : VideoError::EncoderFailed, 0};
  AvFramePtr ref;
  AVFrame* toSend = &frame;
  if (!audio) {
    const ColourRange range = RangeOfEncoder(*encoder);
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const bool asItIs = frame.width == encoder->width && frame.height == encoder->height &&
                        PlainFormat(format) == PlainFormat(encoder->pix_fmt) && RangeOf(frame) == range;
    if (asItIs) {
      // A new reference: the same pictures, described as the encoder wants
      // them (a yuvj format as its plain twin), and no picture type of the
      // source's, which would force key frames on an inter codec.
      ref.reset(av_frame_clone(&frame));
      if (!ref) return Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)}), false;
    } else {
      SwsContext* scaler = scaler_.For(frame, encoder->width, encoder->height, encoder->pix_fmt, range);
      if (scaler == nullptr) return Fail(encoderFailed), false;
      if (!converted_) {
        converted_.reset(av_frame_alloc());
        if (!converted_) return Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)}), false;
        converted_->format = encoder->pix_fmt;
        converted_->width = encoder->width;
        converted_->height = encoder->height;
        if (av_frame_get_buffer(converted_.get(), 0) < 0)
          return Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)}), false;
      }
      // The encoder may still hold the previous picture (frame threads).
      if (av_frame_make_writable(converted_.get()) < 0) return Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)}), false;
      if (sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, converted_->data, converted_->linesize) !=
          encoder->height)
        return Fail(encoderFailed), false;
      ref.reset(av_frame_clone(converted_.get()));
      if (!ref) return Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)}), false;
      ref->pts = frame.pts;
      ref->quality = frame.quality;
    }
    ref->format = encoder->pix_fmt;
    ref->color_range = encoder->color_range;
    ref->pict_type = AV_PICTURE_TYPE_NONE;
    toSend = ref.get();
  }
  const int code = avcodec_send_frame(encoder, toSend);
  if (code < 0) return Fail({encoderFailed.code, code}), false;
  return Drain(stream);
}

bool EncodeMuxWriter::Drain(int stream) {
  AVCodecContext* encoder = encoders_[stream].get();
  for (;;) {
    const int status = avcodec_receive_packet(encoder, packet_.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) {
      Fail({encoder->codec_type == AVMEDIA_TYPE_AUDIO ? VideoError::AudioFailed : VideoError::EncoderFailed, status});
      return false;
    }
    av_packet_rescale_ts(packet_.get(), encoder->time_base, muxer_->TimeBase(stream));
    if (!WritePacket(stream, *packet_)) return false;
  }
}

bool EncodeMuxWriter::SendPacket(int stream, AVPacket& packet) {
  if (Failed()) return false;
  av_packet_rescale_ts(&packet, inTimeBases_[stream], muxer_->TimeBase(stream));
  packet.flags |= AV_PKT_FLAG_KEY;  // only intra codecs take packets made elsewhere
  return WritePacket(stream, packet);
}

bool EncodeMuxWriter::SendCopied(int stream, AVPacket& packet) {
  if (Failed()) {
    av_packet_unref(&packet);
    return false;
  }
  av_packet_rescale_ts(&packet, inTimeBases_[stream], muxer_->TimeBase(stream));
  packet.pos = -1;
  return WritePacket(stream, packet);
}

bool EncodeMuxWriter::WritePacket(int stream, AVPacket& packet) {
  packet.stream_index = stream;
  if (muxer_->Stream(stream).codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (!lastPackets_[stream]) lastPackets_[stream].reset(av_packet_alloc());
    if (lastPackets_[stream]) {
      av_packet_unref(lastPackets_[stream].get());
      if (av_packet_ref(lastPackets_[stream].get(), &packet) < 0) lastPackets_[stream].reset();
    }
  }
  return Mux(packet);
}

bool EncodeMuxWriter::Mux(AVPacket& packet) {
  if (const int written = muxer_->Write(packet); written < 0) {
    Fail(WriteFailureOf(written));
    return false;
  }
  return true;
}

bool EncodeMuxWriter::RepeatLast(int stream, std::int64_t pts) {
  if (Failed() || !lastPackets_[stream] || lastPackets_[stream]->size <= 0) return false;
  AvPacketPtr copy(av_packet_clone(lastPackets_[stream].get()));
  if (!copy) return Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)}), false;
  copy->pts = copy->dts = av_rescale_q(pts, inTimeBases_[stream], muxer_->TimeBase(stream));
  copy->stream_index = stream;
  return Mux(*copy);
}

bool EncodeMuxWriter::FlushToSink() {
  if (Failed()) return false;
  if (const int flushed = muxer_->Flush(); flushed < 0) {
    Fail(WriteFailureOf(flushed));
    return false;
  }
  return true;
}

bool EncodeMuxWriter::RefreshLengths() {
  if (Failed()) return false;
  if (const int refreshed = muxer_->Refresh(); refreshed < 0) {
    Fail(WriteFailureOf(refreshed));
    return false;
  }
  return true;
}

std::int64_t EncodeMuxWriter::PicturesOnDisk() const { return muxer_->PicturesOnDisk(); }

void EncodeMuxWriter::Fail(const WriteFailure& failure) {
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    if (failure_.Failed() || !failure.Failed()) return;
    failure_ = failure;
    report = !closing_;
  }
  room_.notify_all();  // a waiting Push sees the failure
  if (report && plan_.onFailure) plan_.onFailure(failure);
}

WriteFailure EncodeMuxWriter::Failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool EncodeMuxWriter::EndFile() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  for (std::size_t i = 0; i < encoders_.size() && !Failed(); ++i) {
    const int code = avcodec_send_frame(encoders_[i].get(), nullptr);
    if (code < 0 && code != AVERROR_EOF) {
      Fail({encoders_[i]->codec_type == AVMEDIA_TYPE_AUDIO ? VideoError::AudioFailed : VideoError::EncoderFailed,
            code});
      break;
    }
    Drain(static_cast<int>(i));
  }
  if (!Failed())
    if (const int finished = muxer_->Finish(); finished < 0) Fail(WriteFailureOf(finished));
  if (Failed()) muxer_->CutBack();
  picturesInFile_.store(muxer_->PicturesInFile());
  muxer_->Close();
  return !Failed();
}

WriteFailure EncodeMuxWriter::Finish() {
  std::lock_guard finishing(finishMutex_);
  if (!finished_) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
    EndFile();
    finished_ = true;
  }
  return Failure();
}

}  // namespace video::media
