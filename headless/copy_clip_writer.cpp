#include "headless/copy_clip_writer.h"

#include <QFile>
#include <chrono>
#include <cmath>
#include <thread>

namespace headless {

using video::VideoError;
using video::engine::capture::FrameKind;
using video::media::AvPacketPtr;
using video::engine::capture::RecordingPlan;
using video::media::Container;
using video::media::EncodeMuxWriter;

namespace {
constexpr std::size_t kMaxQueuedPackets = 512;
constexpr std::int64_t kMaxQueuedBytes = 64LL << 20;
constexpr std::int64_t kRefreshIntervalUs = 500'000;
constexpr std::int64_t kMaxInterleaveDeltaUs = 500'000;
constexpr AVRational kMicroseconds{1, 1'000'000};
}  // namespace

std::unique_ptr<ClipWriter> CopyClipWriter::Create(const RecordingPlan& plan, VideoError* error, QString* detail) {
  std::unique_ptr<CopyClipWriter> self(new CopyClipWriter(plan));
  EncodeMuxWriter::Plan out;
  out.path = QFile::encodeName(plan.fileName).toStdString();
  out.sink = plan.sink;
  out.container = plan.container;
  const int fps = plan.framesPerSecond > 0 ? plan.framesPerSecond : 25;
  const bool avi = plan.container == Container::Avi;
  out.copied.push_back({plan.copyVideo, avi ? AVRational{1, fps} : kMicroseconds, AVRational{fps, 1}});
  self->withAudio_ = plan.copyAudio != nullptr && video::media::HoldsCopiedStream(plan.container, *plan.copyAudio);
  if (self->withAudio_) out.copied.push_back({plan.copyAudio, kMicroseconds, AVRational{0, 1}});
  out.maxItems = kMaxQueuedPackets;
  out.maxBytes = kMaxQueuedBytes;
  out.maxInterleaveDeltaUs = kMaxInterleaveDeltaUs;
  out.indexWhileWriting = true;
  CopyClipWriter* raw = self.get();
  out.handler = [raw](EncodeMuxWriter::Item& item, EncodeMuxWriter& w) { raw->Handle(item, w); };
  out.onFailure = [raw](const video::media::WriteFailure& failure) {
    raw->error_.store(failure.code);
    if (raw->plan_.onFailure) raw->plan_.onFailure(failure.code);
  };
  if (!plan.copyVideo) {
    *error = VideoError::EncoderFailed;
    *detail = "no stream to copy";
    if (plan.sink) plan.sink->Discard();
    return nullptr;
  }
  EncodeMuxWriter::OpenResult opened = EncodeMuxWriter::Open(std::move(out));
  if (!opened.writer) {
    *error = opened.failure.code;
    *detail = QString::fromStdString(opened.detail);
    return nullptr;
  }
  self->writer_ = std::move(opened.writer);
  return self;
}

CopyClipWriter::~CopyClipWriter() { Finish(); }

void CopyClipWriter::PushPacket(video::media::AvPacketPtr packet, FrameKind kind) {
  if (!packet) return;
  const bool video = kind == FrameKind::Video;
  if (!video && !withAudio_) return;
  if (video) ++pushed_;
  EncodeMuxWriter::Item item;
  item.kind = EncodeMuxWriter::ItemKind::Encoded;
  item.stream = video ? 0 : 1;
  item.stampUs = packet->dts;
  item.packet = std::move(packet);
  // A live source never waits for the disk: a full queue drops the packet.
  if (writer_->Push(std::move(item), video::media::WhenFull::Drop) != EncodeMuxWriter::Pushed::Queued && video)
    dropped_.fetch_add(1);
}

void CopyClipWriter::Handle(EncodeMuxWriter::Item& item, EncodeMuxWriter& writer) {
  const bool video = item.stream == 0;
  if (writer.Failed() || !item.packet) {
    if (video) dropped_.fetch_add(1);
    return;
  }
  if (headerBytes_ < 0) headerBytes_ = writer.FileBytes();
  AVPacket& packet = *item.packet;
  if (video && plan_.container == Container::Avi) {
    // AVI's times are its frame rate's slots; a picture that comes early
    // takes the next free one.
    const int fps = plan_.framesPerSecond > 0 ? plan_.framesPerSecond : 25;
    const std::int64_t slot = std::max(lastSlot_ + 1, static_cast<std::int64_t>(std::llround(packet.dts * fps / 1e6)));
    lastSlot_ = slot;
    packet.pts = packet.dts = slot;
    packet.duration = 0;
  } else if (video) {
    // A source without decoding times (RTSP gives presentation times only)
    // may hand over a reordered picture's time as its dts: the muxer takes
    // only rising ones.
    if (lastDtsUs_ != AV_NOPTS_VALUE && packet.dts <= lastDtsUs_) packet.dts = lastDtsUs_ + 1;
    if (packet.pts < packet.dts) packet.pts = packet.dts;
    lastDtsUs_ = packet.dts;
  }
  if (!writer.SendCopied(item.stream, packet)) {
    if (video) dropped_.fetch_add(1);
    return;
  }
  if (!video) return;
  written_.fetch_add(1);
  if (!firstPictureOnDisk_) {
    if (writer.RefreshLengths() && writer.FileBytes() > headerBytes_) {
      firstPictureOnDisk_ = true;
      lastRefreshUs_ = item.stampUs;
      if (plan_.onFirstPictureOnDisk) plan_.onFirstPictureOnDisk();
    }
    return;
  }
  if (item.stampUs - lastRefreshUs_ >= kRefreshIntervalUs || item.stampUs < lastRefreshUs_) {
    lastRefreshUs_ = item.stampUs;
    if (writer.RefreshLengths() && plan_.onRefreshed) plan_.onRefreshed(writer.PicturesOnDisk());
  }
}

void CopyClipWriter::WaitForRoom(int maxQueued) {
  // As the encoding writer's: a short poll for a source that can wait.
  using Clock = std::chrono::steady_clock;
  std::int64_t done = written_.load() + dropped_.load();
  auto lastProgress = Clock::now();
  while (pushed_ - done > maxQueued && Error() == VideoError::None &&
         Clock::now() - lastProgress < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::int64_t now = written_.load() + dropped_.load();
    if (now != done) lastProgress = Clock::now();
    done = now;
  }
}

VideoError CopyClipWriter::Finish() {
  if (!writer_) return error_.load();
  const video::media::WriteFailure failure = writer_->Finish();
  if (failure.Failed() && error_.load() == VideoError::None) error_.store(failure.code);
  // What the file holds: a full disk may have left fewer than were written.
  if (writer_->PicturesInFile() >= 0 && writer_->PicturesInFile() < written_.load()) {
    dropped_.fetch_add(written_.load() - writer_->PicturesInFile());
    written_.store(writer_->PicturesInFile());
  }
  return error_.load();
}

}  // namespace headless
