#include "media/packet_muxer.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>  // SEEK_SET and friends
#include <cstring>

#include "media/file_output.h"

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

}  // namespace

MuxFormat MuxFormat::Growing(Container container, AviIndex index) {
  MuxFormat format;
  format.container_ = container;
  format.aviIndex_ = index;
  return format;
}

MuxFormat MuxFormat::Clip(const std::string& fileName) {
  MuxFormat format;
  format.clipName_ = fileName;
  return format;
}

void PacketMuxer::IoDeleter::operator()(AVIOContext* c) const {
  av_freep(&c->buffer);
  avio_context_free(&c);
}

void PacketMuxer::OutputDeleter::operator()(AVFormatContext* c) const {
  c->pb = nullptr;  // the muxer's own AVIO context, freed by IoDeleter
  avformat_free_context(c);
}

std::unique_ptr<PacketMuxer> PacketMuxer::Create(const MuxFormat& format, int* averror) {
  std::unique_ptr<PacketMuxer> muxer(new PacketMuxer(format));
  AVFormatContext* raw = nullptr;
  const int code = format.IsGrowing()
                       ? avformat_alloc_output_context2(&raw, nullptr, MuxerName(*format.container_), nullptr)
                       : avformat_alloc_output_context2(&raw, nullptr, nullptr, format.clipName_.c_str());
  if (code < 0 || raw == nullptr) {
    *averror = code < 0 ? code : AVERROR_MUXER_NOT_FOUND;
    return nullptr;
  }
  muxer->output_.reset(raw);
  muxer->growingAvi_ = format.IsGrowing() && *format.container_ == Container::Avi;
  // A clip's times begin at zero whatever the source's were.
  if (!format.IsGrowing()) raw->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;
  *averror = 0;
  return muxer;
}

PacketMuxer::~PacketMuxer() { Close(); }

bool PacketMuxer::WantsGlobalHeader() const { return (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

void PacketMuxer::SetMaxInterleaveDeltaUs(std::int64_t deltaUs) {
  if (deltaUs >= 0) output_->max_interleave_delta = deltaUs;
}

int PacketMuxer::AddStream(const AVCodecParameters& parameters, AVRational timeBase, AVRational frameRate) {
  AVStream* stream = avformat_new_stream(output_.get(), nullptr);
  if (stream == nullptr) return AVERROR(ENOMEM);
  stream->time_base = timeBase;
  const bool video = parameters.codec_type == AVMEDIA_TYPE_VIDEO;
  if (video) stream->avg_frame_rate = frameRate;
  if (const int code = avcodec_parameters_copy(stream->codecpar, &parameters); code < 0) return code;
  videoStreams_.push_back(video);
  return stream->index;
}

int PacketMuxer::AddEncoderStream(const AVCodecContext& encoder) {
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  if (parameters == nullptr) return AVERROR(ENOMEM);
  const std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> owned(
      parameters, [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  if (const int code = avcodec_parameters_from_context(parameters, &encoder); code < 0) return code;
  return AddStream(*parameters, encoder.time_base, encoder.framerate);
}

int PacketMuxer::Begin(const std::string& path, std::shared_ptr<OutputSink> sink, Step* step) {
  Step ignored = Step::CreateFile;
  if (step == nullptr) step = &ignored;
  *step = Step::CreateFile;
  sink_ = std::move(sink);
  if (!sink_) {
    int code = 0;
    sink_ = FileOutput::Create(path, &code);
    if (!sink_) return code;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  io_.reset(buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &PacketMuxer::WriteBytes,
                                        &PacketMuxer::Seek)
                   : nullptr);
  if (!io_) {
    av_free(buffer);
    *step = Step::OutputBuffer;
    return AVERROR(ENOMEM);
  }
  output_->pb = io_.get();
  output_->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  if (format_.IsGrowing()) {
    if (growingAvi_ && format_.aviIndex_ == MuxFormat::AviIndex::WhileWriting) ReserveAviIndexes();
    options = CrashSafeMuxerOptions(*format_.container_);
  } else {
    // The muxer knows its file by name: MP4's faststart reads it back to
    // move the index to the front.
    av_freep(&output_->url);
    output_->url = av_strdup(path.c_str());
    const char* name = output_->oformat->name;
    if (std::strcmp(name, "mp4") == 0 || std::strcmp(name, "mov") == 0)
      av_dict_set(&options, "movflags", "+faststart", 0);
  }
  *step = Step::WriteHeader;
  int code = avformat_write_header(output_.get(), &options);
  av_dict_free(&options);
  if (code >= 0) {
    avio_flush(output_->pb);
    code = output_->pb->error;
  }
  if (code < 0) return code;
  wholeBytes_ = fileBytes_.load();
  if (growingAvi_ && !lengths_.HeaderDone()) {
    *step = Step::AviHeader;
    return AVERROR_INVALIDDATA;
  }
  return 0;
}

// One standard index per stream; audio chunks come about as often as
// pictures, so each stream gets the same room.
void PacketMuxer::ReserveAviIndexes() {
  const AVCodecParameters& video = *output_->streams[0]->codecpar;
  const std::int64_t pixels = std::max<std::int64_t>(std::int64_t{video.width} * video.height, 1);
  const std::int64_t perSegment = kSegmentBytes / std::max<std::int64_t>(pixels / kPixelsPerByte, 1);
  const int streams = static_cast<int>(output_->nb_streams);
  const int most = (kMaxIndexBytes / streams - 32) / 8;
  const int entries = static_cast<int>(
      std::clamp<std::int64_t>(std::min(perSegment, pixels / 8), kMinIndexEntries, most));
  const std::vector<int> reserved(static_cast<std::size_t>(streams), entries);
  lengths_.ReserveIndexes(reserved);
  output_->metadata_header_padding = AviLengthPatcher::PaddingBytes(reserved);
}

void PacketMuxer::Discard() {
  std::shared_ptr<OutputSink> sink = sink_;
  Close();
  if (sink) sink->Discard();
}

int PacketMuxer::Write(AVPacket& packet) {
  const bool video = videoStreams_[static_cast<std::size_t>(packet.stream_index)];
  if (growingAvi_) lengths_.Announce(packet.stream_index, (packet.flags & AV_PKT_FLAG_KEY) != 0);
  // The muxer takes the packet's reference, also on failure.
  const int written = av_interleaved_write_frame(output_.get(), &packet);
  if (written < 0) return written;
  if (output_->pb->error < 0) return output_->pb->error;
  if (video) ++videoPacketsMuxed_;
  return 0;
}

int PacketMuxer::Flush() {
  avio_flush(output_->pb);
  return std::min(output_->pb->error, 0);
}

int PacketMuxer::Refresh() {
  if (!growingAvi_) {
    // A null packet makes the muxer close its cluster or fragment now.
    if (const int flushed = av_write_frame(output_.get(), nullptr); flushed < 0) return flushed;
  }
  if (const int flushed = Flush(); flushed < 0) return flushed;
  if (growingAvi_) {
    lengths_.Patch(*sink_, AviLengthPatcher::Moment::WhileWriting, AudioBlockAlign());
  } else {
    wholeBytes_ = fileBytes_.load();
    wholePictures_ = videoPacketsMuxed_;
  }
  return 0;
}

int PacketMuxer::Finish() {
  if (const int trailer = av_write_trailer(output_.get()); trailer < 0) return trailer;
  if (const int flushed = Flush(); flushed < 0) return flushed;
  if (growingAvi_) {
    lengths_.Finished(*sink_);
    if (lengths_.Ready()) picturesInFile_ = lengths_.VideoPictures();
  } else {
    picturesInFile_ = videoPacketsMuxed_;
  }
  return 0;
}

void PacketMuxer::CutBack() {
  if (growingAvi_) {
    // The muxer cannot finish a file whose writes fail; the header is
    // patched in place instead, up to the last whole frame.
    lengths_.Patch(*sink_, AviLengthPatcher::Moment::AfterFailure, AudioBlockAlign());
    if (lengths_.Ready()) picturesInFile_ = lengths_.VideoPictures();
  } else if (wholeBytes_ >= 0) {
    // The muxer's last cluster or fragment may be torn: the file ends
    // where the last refresh left it whole.
    sink_->Truncate(wholeBytes_);
    picturesInFile_ = wholePictures_;
  }
}

void PacketMuxer::Close() {
  output_.reset();
  io_.reset();
  sink_.reset();  // closes the file
}

std::int64_t PacketMuxer::PicturesOnDisk() const {
  if (!growingAvi_) return wholePictures_;
  return lengths_.Ready() ? lengths_.VideoPictures() : 0;
}

int PacketMuxer::AudioBlockAlign() const {
  return output_->nb_streams > 1 && output_->streams[1]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
             ? output_->streams[1]->codecpar->block_align
             : 0;
}

int PacketMuxer::WriteBytes(void* opaque, std::uint8_t* data, int size) {
  auto* m = static_cast<PacketMuxer*>(opaque);
  const int status = m->sink_->WriteAt(m->position_, data, size);
  if (status < 0) return status;
  if (m->growingAvi_) m->lengths_.Written(m->position_, data, size);
  m->position_ += size;
  if (m->position_ > m->fileBytes_.load()) m->fileBytes_.store(m->position_);
  return size;
}

std::int64_t PacketMuxer::Seek(void* opaque, std::int64_t offset, int whence) {
  auto* m = static_cast<PacketMuxer*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return m->fileBytes_.load();
    case SEEK_SET: m->position_ = offset; break;
    case SEEK_CUR: m->position_ += offset; break;
    case SEEK_END: m->position_ = m->fileBytes_.load() + offset; break;
    default: return AVERROR(EINVAL);
  }
  return m->position_;
}

}  // namespace video::media
