#include "capture/fake_capture_device.h"
#include "capture/capture_clock.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <thread>

namespace video::engine::capture {
namespace {

// A grey ramp with a bright bar that moves one step per picture.
void Paint(AVFrame& frame, std::int64_t index) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const bool planarYuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3 &&
                         (desc->flags & AV_PIX_FMT_FLAG_PLANAR);
  if (planarYuv) {
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        frame.data[0][y * frame.linesize[0] + x] =
            static_cast<std::uint8_t>(((x + index * 4) % frame.width) == 0 ? 235 : 16 + (x * 200) / frame.width);
    const int chromaH = AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h);
    for (int p = 1; p <= 2; ++p)
      for (int y = 0; y < chromaH; ++y)
        std::fill_n(frame.data[p] + y * frame.linesize[p], AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w), 128);
  } else {
    // Packed formats: a moving ramp over every byte is picture enough.
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.linesize[0]; ++x)
        frame.data[0][y * frame.linesize[0] + x] = static_cast<std::uint8_t>(x + index * 4);
  }
}

}  // namespace

FakeCaptureDevice::FakeCaptureDevice(FakeDeviceScript script, std::shared_ptr<FakeDeviceLog> log)
    : script_(std::move(script)), log_(std::move(log)), controls_(script_.controls) {}

std::vector<ControlInfo> FakeCaptureDevice::Controls() const {
  std::lock_guard lock(controlMutex_);
  return controls_;
}

bool FakeCaptureDevice::SetControl(int id, int value) {
  std::lock_guard lock(controlMutex_);
  auto it = std::find_if(controls_.begin(), controls_.end(), [id](auto& c) { return c.id == id; });
  if (it == controls_.end() || it->inactive || value < it->minimum || value > it->maximum) return false;
  it->value = value;
  std::lock_guard logLock(log_->mutex);
  log_->setControls.emplace_back(id, value);
  return true;
}

OpenResult FakeCaptureDevice::Open(const OpenRequest& request) {
  {
    std::lock_guard lock(log_->mutex);
    log_->opens.push_back(request);
  }
  OpenResult result;
  if (script_.openError != VideoError::None || gone_) {
    result.error = gone_ ? VideoError::DeviceGone : script_.openError;
    result.detail = "scripted failure";
    return result;
  }
  if (script_.formats.empty()) {
    result.error = VideoError::FormatRefused;
    return result;
  }
  // Like a driver: an unknown pixel format is refused, a size or rate it
  // does not have becomes the nearest it has.
  const VideoFormat& wanted = request.format;
  auto format = std::find_if(script_.formats.begin(), script_.formats.end(),
                             [&](const FormatOption& f) { return f.pixelFormat == wanted.pixelFormat; });
  if (wanted.pixelFormat.isEmpty()) format = script_.formats.begin();
  if (format == script_.formats.end()) {
    result.error = VideoError::FormatRefused;
    result.detail = "pixel format not offered: " + wanted.pixelFormat;
    return result;
  }
  // Nothing asked: the first size and rate, as a driver's defaults.
  QSize size = format->sizes.empty() ? QSize(320, 240) : format->sizes.front();
  for (const QSize& s : format->sizes)
    if (wanted.width > 0 && wanted.height > 0)
    if (std::abs(s.width() - wanted.width) + std::abs(s.height() - wanted.height) <
        std::abs(size.width() - wanted.width) + std::abs(size.height() - wanted.height))
      size = s;
  int fps = format->framesPerSecond.empty() ? 25 : format->framesPerSecond.front();
  for (int r : format->framesPerSecond)
    if (wanted.framesPerSecond > 0 && std::abs(r - wanted.framesPerSecond) < std::abs(fps - wanted.framesPerSecond)) fps = r;
  format_ = VideoFormat{format->pixelFormat, size.width(), size.height(), fps};
  pixels_ = av_get_pix_fmt(format_.pixelFormat.toUtf8().constData());
  if (pixels_ == AV_PIX_FMT_NONE) pixels_ = AV_PIX_FMT_YUVJ420P;  // "mjpeg": decoded pictures
  open_ = true;
  startUs_ = NowUs();
  sent_ = 0;
  {
    std::lock_guard lock(log_->mutex);
    log_->delivered.push_back(format_);
  }
  result.format = format_;
  return result;
}

ReadStatus FakeCaptureDevice::Read(int timeoutMs, DeviceFrame& out) {
  if (!open_) return ReadStatus::Failed;
  if (script_.silent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return ReadStatus::Timeout;
  }
  if (script_.vanishAfterFrames >= 0 && sent_ >= script_.vanishAfterFrames) {
    gone_ = true;
    return ReadStatus::Gone;
  }
  const std::int64_t captureOffsetUs = sent_ * 1'000'000 / format_.framesPerSecond;
  const std::int64_t dueUs = startUs_ + static_cast<std::int64_t>(captureOffsetUs / script_.speed);
  const std::int64_t waitUs = dueUs - NowUs();
  if (waitUs > std::int64_t(timeoutMs) * 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return ReadStatus::Timeout;
  }
  if (waitUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
  // A lost picture leaves a gap on the clock, as a real one does.
  if (script_.dropEvery > 0 && (sent_ + 1) % script_.dropEvery == 0) {
    ++sent_;
    return ReadStatus::Timeout;
  }
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  frame->format = pixels_;
  frame->width = format_.width;
  frame->height = format_.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return ReadStatus::Failed;
  Paint(*frame, sent_);
  out.kind = FrameKind::Video;
  out.frame = std::move(frame);
  out.captureUs = startUs_ + captureOffsetUs;  // the device's own clock
  ++sent_;
  std::lock_guard lock(log_->mutex);
  ++log_->picturesSent;
  return ReadStatus::Frame;
}

}  // namespace video::engine::capture
