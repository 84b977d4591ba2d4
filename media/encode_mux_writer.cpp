#include "media/encode_mux_writer.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdio>  // SEEK_SET and friends

#include "media/file_output.h"
#include "media/frame_convert.h"

namespace video::media {
namespace {

constexpr int kIoBufferBytes = 64 << 10;
// A header chunk above 1 MB makes FFmpeg's AVI reader give up on the
// header, so all reserved indexes share less than that.
constexpr int kMaxIndexBytes = 999'000;
// A segment is 1 GiB; the index of one is sized for pictures of at least
// one byte in twelve pixels (lossless and MJPEG pictures are far larger),
// but never takes more bytes than a picture has pixels: small pictures
// take days to fill a segment, and their files stay small. A segment with
// more chunks than its index has room for lists the first ones.
constexpr std::int64_t kSegmentBytes = 1LL << 30;
constexpr int kPixelsPerByte = 12;
constexpr int kMinIndexEntries = 1024;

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

void EncodeMuxWriter::IoDeleter::operator()(AVIOContext* c) const {
  av_freep(&c->buffer);
  avio_context_free(&c);
}

void EncodeMuxWriter::OutputDeleter::operator()(AVFormatContext* c) const {
  c->pb = nullptr;  // the writer's own AVIO context, freed by IoDeleter
  avformat_free_context(c);
}

EncodeMuxWriter::EncodeMuxWriter(Plan plan) : plan_(std::move(plan)), encoders_(std::move(plan_.encoders)) {}

EncodeMuxWriter::OpenResult EncodeMuxWriter::Open(Plan plan) {
  OpenResult result;
  std::unique_ptr<EncodeMuxWriter> writer(new EncodeMuxWriter(std::move(plan)));
  const std::string why = writer->OpenFile(&result.failure);
  if (result.failure.Failed()) {
    result.detail = writer->plan_.path + ": " + why;
    writer->output_.reset();
    writer->io_.reset();
    if (writer->sink_) writer->sink_->Discard();
    writer->sink_.reset();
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
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, MuxerName(plan_.container), nullptr) < 0 || raw == nullptr)
    return fail(VideoError::EncoderFailed, 0, std::string("no ") + MuxerName(plan_.container) + " muxer");
  output_.reset(raw);
  if (plan_.maxInterleaveDeltaUs >= 0) output_->max_interleave_delta = plan_.maxInterleaveDeltaUs;

  for (const AvCodecContextPtr& encoder : encoders_) {
    if (!encoder || !avcodec_is_open(encoder.get())) return fail(VideoError::EncoderFailed, 0, "an encoder is not open");
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (parameters == nullptr) return fail(VideoError::OutOfMemory, AVERROR(ENOMEM), "no stream");
    const std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> owned(
        parameters, [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    const int code = avcodec_parameters_from_context(parameters, encoder.get());
    if (code < 0) return fail(VideoError::EncoderFailed, code, "cannot describe a stream: " + AvErrorText(code));
    const AVRational rate = encoder->codec_type == AVMEDIA_TYPE_VIDEO ? encoder->framerate : AVRational{0, 1};
    if (std::string why = AddStream(*parameters, encoder->time_base, rate, failure); failure->Failed()) return why;
  }
  for (const CopiedStream& copied : plan_.copied) {
    if (!copied.parameters) return fail(VideoError::EncoderFailed, 0, "a copied stream has no parameters");
    if (!HoldsCopiedStream(plan_.container, *copied.parameters)) {
      const AVCodecDescriptor* codec = avcodec_descriptor_get(copied.parameters->codec_id);
      return fail(VideoError::FormatRefused, 0,
                  std::string(MuxerName(plan_.container)) + " cannot hold the source's " +
                      (codec ? codec->name : "unknown") + " stream as it is");
    }
    if (std::string why = AddStream(*copied.parameters, copied.timeBase, copied.frameRate, failure);
        failure->Failed())
      return why;
    // The source's tag may mean nothing in this container: the muxer picks its own.
    streams_.back()->codecpar->codec_tag = 0;
  }

  sink_ = plan_.sink;
  if (!sink_) {
    int code = 0;
    sink_ = FileOutput::Create(plan_.path, &code);
    if (!sink_) return fail(WriteFailureOf(code).code, code, "cannot create the file: " + AvErrorText(code));
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  io_.reset(buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &EncodeMuxWriter::WriteBytes,
                                        &EncodeMuxWriter::Seek)
                   : nullptr);
  if (!io_) {
    av_free(buffer);
    return fail(VideoError::OutOfMemory, AVERROR(ENOMEM), "no memory for the output buffer");
  }
  output_->pb = io_.get();
  output_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (plan_.indexWhileWriting && Avi()) ReserveIndexes();
  AVDictionary* options = CrashSafeMuxerOptions(plan_.container);
  int code = avformat_write_header(raw, &options);
  av_dict_free(&options);
  if (code >= 0) {
    avio_flush(output_->pb);
    code = output_->pb->error;
  }
  if (code < 0) return fail(WriteFailureOf(code).code, code, "cannot write the header: " + AvErrorText(code));
  wholeBytes_ = fileBytes_.load();
  if (Avi() && !lengths_.HeaderDone()) return fail(VideoError::EncoderFailed, 0, "the AVI header has no movi list");
  packet_.reset(av_packet_alloc());
  if (!packet_) return fail(VideoError::OutOfMemory, AVERROR(ENOMEM), "no packet");
  return {};
}

std::string EncodeMuxWriter::AddStream(const AVCodecParameters& parameters, AVRational timeBase,
                                       AVRational frameRate, WriteFailure* failure) {
  AVStream* stream = avformat_new_stream(output_.get(), nullptr);
  if (stream == nullptr) {
    *failure = {VideoError::OutOfMemory, AVERROR(ENOMEM)};
    return "no stream";
  }
  stream->time_base = timeBase;
  if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) stream->avg_frame_rate = frameRate;
  const int code = avcodec_parameters_copy(stream->codecpar, &parameters);
  if (code < 0) {
    *failure = {VideoError::EncoderFailed, code};
    return "cannot describe a stream: " + AvErrorText(code);
  }
  streams_.push_back(stream);
  inTimeBases_.push_back(timeBase);
  videoStreams_.push_back(parameters.codec_type == AVMEDIA_TYPE_VIDEO);
  lastPackets_.emplace_back();
  nextPts_.push_back(0);
  return {};
}

// One standard index per stream; audio chunks come about as often as
// pictures, so each stream gets the same room.
void EncodeMuxWriter::ReserveIndexes() {
  const AVCodecParameters& video = *streams_[0]->codecpar;
  const std::int64_t pixels = std::max<std::int64_t>(std::int64_t{video.width} * video.height, 1);
  const std::int64_t perSegment = kSegmentBytes / std::max<std::int64_t>(pixels / kPixelsPerByte, 1);
  const int streams = static_cast<int>(streams_.size());
  const int most = (kMaxIndexBytes / streams - 32) / 8;
  const int entries = static_cast<int>(
      std::clamp<std::int64_t>(std::min(perSegment, pixels / 8), kMinIndexEntries, most));
  const std::vector<int> reserved(static_cast<std::size_t>(streams), entries);
  lengths_.ReserveIndexes(reserved);
  output_->metadata_header_padding = AviLengthPatcher::PaddingBytes(reserved);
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
  if (Failed() || item.stream < 0 || item.stream >= static_cast<int>(streams_.size())) return;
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
    av_packet_rescale_ts(packet_.get(), encoder->time_base, streams_[stream]->time_base);
    if (!WritePacket(stream, *packet_)) return false;
  }
}

bool EncodeMuxWriter::SendPacket(int stream, AVPacket& packet) {
  if (Failed()) return false;
  av_packet_rescale_ts(&packet, inTimeBases_[stream], streams_[stream]->time_base);
  packet.flags |= AV_PKT_FLAG_KEY;  // only intra codecs take packets made elsewhere
  return WritePacket(stream, packet);
}

bool EncodeMuxWriter::SendCopied(int stream, AVPacket& packet) {
  if (Failed()) {
    av_packet_unref(&packet);
    return false;
  }
  av_packet_rescale_ts(&packet, inTimeBases_[stream], streams_[stream]->time_base);
  packet.pos = -1;
  packet.duration = av_rescale_q(packet.duration, inTimeBases_[stream], streams_[stream]->time_base);
  return WritePacket(stream, packet);
}

bool EncodeMuxWriter::WritePacket(int stream, AVPacket& packet) {
  packet.stream_index = streams_[stream]->index;
  if (videoStreams_[stream]) {
    if (!lastPackets_[stream]) lastPackets_[stream].reset(av_packet_alloc());
    if (lastPackets_[stream]) {
      av_packet_unref(lastPackets_[stream].get());
      if (av_packet_ref(lastPackets_[stream].get(), &packet) < 0) lastPackets_[stream].reset();
    }
  }
  return Mux(packet);
}

bool EncodeMuxWriter::Mux(AVPacket& packet) {
  const bool video = videoStreams_[packet.stream_index];
  if (Avi()) lengths_.Announce(packet.stream_index, (packet.flags & AV_PKT_FLAG_KEY) != 0);
  // The muxer takes the packet's reference, also on failure.
  const int written = av_interleaved_write_frame(output_.get(), &packet);
  if (written < 0 || output_->pb->error < 0) {
    Fail(WriteFailureOf(written < 0 ? written : output_->pb->error));
    return false;
  }
  if (video) ++videoPacketsMuxed_;
  return true;
}

bool EncodeMuxWriter::RepeatLast(int stream, std::int64_t pts) {
  if (Failed() || !lastPackets_[stream] || lastPackets_[stream]->size <= 0) return false;
  AvPacketPtr copy(av_packet_clone(lastPackets_[stream].get()));
  if (!copy) return Fail({VideoError::OutOfMemory, AVERROR(ENOMEM)}), false;
  copy->pts = copy->dts = av_rescale_q(pts, inTimeBases_[stream], streams_[stream]->time_base);
  copy->stream_index = streams_[stream]->index;
  return Mux(*copy);
}

bool EncodeMuxWriter::FlushToSink() {
  if (Failed()) return false;
  avio_flush(output_->pb);
  if (output_->pb->error < 0) {
    Fail(WriteFailureOf(output_->pb->error));
    return false;
  }
  return true;
}

bool EncodeMuxWriter::RefreshLengths() {
  if (!Avi() && !Failed()) {
    // A null packet makes the muxer close its cluster or fragment now.
    const int flushed = av_write_frame(output_.get(), nullptr);
    if (flushed < 0) return Fail(WriteFailureOf(flushed)), false;
  }
  if (!FlushToSink()) return false;
  if (Avi()) {
    lengths_.Patch(*sink_, AviLengthPatcher::Moment::WhileWriting, AudioBlockAlign());
  } else {
    wholeBytes_ = fileBytes_.load();
    wholePictures_ = videoPacketsMuxed_;
  }
  return true;
}

std::int64_t EncodeMuxWriter::PicturesOnDisk() const {
  if (!Avi()) return wholePictures_;
  return lengths_.Ready() ? lengths_.VideoPictures() : 0;
}

int EncodeMuxWriter::AudioBlockAlign() const {
  return streams_.size() > 1 && streams_[1]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
             ? streams_[1]->codecpar->block_align
             : 0;
}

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

std::int64_t EncodeMuxWriter::FileBytes() const { return fileBytes_.load(); }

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
  if (!Failed()) {
    const int trailer = av_write_trailer(output_.get());
    if (trailer < 0) Fail(WriteFailureOf(trailer));
    if (FlushToSink() && Avi()) lengths_.Finished(*sink_);
  }
  if (Avi()) {
    // After a failure the muxer cannot finish a file whose writes fail; the
    // header is patched in place instead, up to the last whole frame.
    if (Failed()) lengths_.Patch(*sink_, AviLengthPatcher::Moment::AfterFailure, AudioBlockAlign());
    if (lengths_.Ready()) picturesInFile_.store(lengths_.VideoPictures());
  } else if (Failed() && wholeBytes_ >= 0) {
    // The muxer's last cluster or fragment may be torn: the file ends
    // where the last refresh left it whole.
    sink_->Truncate(wholeBytes_);
    picturesInFile_.store(wholePictures_);
  } else {
    picturesInFile_.store(videoPacketsMuxed_);
  }
  output_.reset();
  io_.reset();
  sink_.reset();  // closes the file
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

int EncodeMuxWriter::WriteBytes(void* opaque, std::uint8_t* data, int size) {
  auto* w = static_cast<EncodeMuxWriter*>(opaque);
  const int status = w->sink_->WriteAt(w->position_, data, size);
  if (status < 0) return status;
  if (w->Avi()) w->lengths_.Written(w->position_, data, size);
  w->position_ += size;
  if (w->position_ > w->fileBytes_.load()) w->fileBytes_.store(w->position_);
  return size;
}

std::int64_t EncodeMuxWriter::Seek(void* opaque, std::int64_t offset, int whence) {
  auto* w = static_cast<EncodeMuxWriter*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return w->fileBytes_.load();
    case SEEK_SET: w->position_ = offset; break;
    case SEEK_CUR: w->position_ += offset; break;
    case SEEK_END: w->position_ = w->fileBytes_.load() + offset; break;
    default: return AVERROR(EINVAL);
  }
  return w->position_;
}

}  // namespace video::media
