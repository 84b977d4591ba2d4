#include "headless/live_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include "media/frame_convert.h"

namespace headless {
namespace {

using Ns = std::chrono::nanoseconds;

std::int64_t Since0(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<Ns>(t.time_since_epoch()).count();
}

// The size a picture is shown at: within the bounds, its shape kept, never
// enlarged, even sides (the encoder's 4:2:0 wants them).
std::pair<int, int> ShownSize(int width, int height, int maxWidth, int maxHeight) {
  const double scale = std::min({1.0, static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height});
  const int w = std::max(2, static_cast<int>(std::lround(width * scale)) & ~1);
  const int h = std::max(2, static_cast<int>(std::lround(height * scale)) & ~1);
  return {w, h};
}

// Shrinks into full-range 4:2:0 and encodes with FFmpeg's MJPEG encoder;
// the scaler and the encoder stay open while the picture keeps its size.
class JpegMaker {
 public:
  explicit JpegMaker(LivePictureSettings settings) : settings_(settings) {}
  ~JpegMaker() { sws_freeContext(scaler_); }

  bool Make(const AVFrame& frame, LiveJpeg* out) {
    if (frame.width <= 0 || frame.height <= 0 || frame.format < 0) return false;
    const auto [w, h] = ShownSize(frame.width, frame.height, settings_.maxWidth, settings_.maxHeight);
    const auto format = static_cast<AVPixelFormat>(frame.format);
    SwsContext* scaler = sws_getCachedContext(scaler_, frame.width, frame.height, video::media::PlainFormat(format), w, h,
                                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) return false;
    if (scaler != scaler_) {
      // JPEG keeps full-range samples: the range is told to the scaler, not
      // implied by the deprecated yuvj formats.
      scaler_ = scaler;
      const bool fullIn = frame.color_range == AVCOL_RANGE_JPEG || format != video::media::PlainFormat(format);
      const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
      sws_setColorspaceDetails(scaler_, coefficients, fullIn ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    if (!encoder_ || encoder_->width != w || encoder_->height != h) {
      if (!OpenEncoder(w, h)) return false;
    }
    if (av_frame_make_writable(shrunk_.get()) < 0) return false;
    sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, shrunk_->data, shrunk_->linesize);
    shrunk_->pts = pts_++;
    shrunk_->quality = encoder_->global_quality;
    if (avcodec_send_frame(encoder_.get(), shrunk_.get()) < 0) return false;
    const video::media::AvPacketPtr packet(av_packet_alloc());
    if (!packet || avcodec_receive_packet(encoder_.get(), packet.get()) < 0) return false;
    out->width = w;
    out->height = h;
    out->bytes.assign(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
    return true;
  }

 private:
  bool OpenEncoder(int w, int h) {
    encoder_.reset();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) return false;
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return false;
    encoder_->width = w;
    encoder_->height = h;
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_->color_range = AVCOL_RANGE_JPEG;
    encoder_->time_base = {1, 25};
    encoder_->thread_count = 1;  // one small picture at a time: threads would only add latency
    encoder_->flags |= AV_CODEC_FLAG_QSCALE;
    encoder_->global_quality = FF_QP2LAMBDA * std::clamp(settings_.quality, 2, 31);
    if (avcodec_open2(encoder_.get(), codec, nullptr) < 0) {
      encoder_.reset();
      return false;
    }
    shrunk_.reset(av_frame_alloc());
    if (!shrunk_) return false;
    shrunk_->width = w;
    shrunk_->height = h;
    shrunk_->format = AV_PIX_FMT_YUV420P;
    shrunk_->color_range = AVCOL_RANGE_JPEG;
    return av_frame_get_buffer(shrunk_.get(), 0) >= 0;
  }

  LivePictureSettings settings_;
  SwsContext* scaler_ = nullptr;
  video::media::AvCodecContextPtr encoder_;
  video::media::AvFramePtr shrunk_;
  std::int64_t pts_ = 0;
};

}  // namespace

LivePicture::Encoder MakeLiveJpegEncoder(const LivePictureSettings& settings) {
  auto maker = std::make_shared<JpegMaker>(settings);
  return [maker](const AVFrame& frame, LiveJpeg* out) { return maker->Make(frame, out); };
}

LivePicture::LivePicture(LivePictureSettings settings, Clock clock, Encoder encoder)
    : settings_(settings),
      clock_(std::move(clock)),
      encoder_(encoder ? std::move(encoder) : MakeLiveJpegEncoder(settings)),
      thumbnails_(MakeLiveJpegEncoder([&] {
        LivePictureSettings small = settings;
        small.maxWidth = settings.thumbnailWidth;
        small.maxHeight = settings.thumbnailHeight;
        return small;
      }())),
      worker_([this] { Work(); }) {}

LivePicture::~LivePicture() {
  Shut();
  worker_.join();
}

void LivePicture::Shut() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  pictureCame_.notify_all();
  jpegMade_.notify_all();
}

bool LivePicture::Wanted(std::chrono::steady_clock::time_point now) const {
  return viewers_.load(std::memory_order_relaxed) > 0 || keepMaking_.load(std::memory_order_relaxed) ||
         Since0(now) < stillWantedUntilNs_.load(std::memory_order_relaxed);
}

void LivePicture::Offer(const AVFrame& frame) {
  const auto now = clock_();
  if (!Wanted(now) || now < nextOffer_) return;
  const auto interval = std::chrono::duration_cast<Ns>(
      std::chrono::duration<double>(settings_.framesPerSecond > 0 ? 1.0 / settings_.framesPerSecond : 0.0));
  nextOffer_ = now + interval;
  offered_.fetch_add(1, std::memory_order_relaxed);
  video::media::AvFramePtr reference(av_frame_alloc());
  if (!reference || av_frame_ref(reference.get(), &frame) < 0) return;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // busy: this picture is dropped
    std::swap(pending_, reference);
  }
  pictureCame_.notify_one();
  // `reference` now holds the picture the encoder did not get to; it is let
  // go here, outside the lock.
}

void LivePicture::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    pictureCame_.wait(lock, [this] { return stopping_ || pending_; });
    if (stopping_) return;
    video::media::AvFramePtr frame = std::move(pending_);
    lock.unlock();
    auto jpeg = std::make_shared<LiveJpeg>();
    const bool made = encoder_(*frame, jpeg.get());
    if (made && keepMaking_.load(std::memory_order_relaxed)) {
      LiveJpeg small;
      if (thumbnails_(*frame, &small)) jpeg->thumbnail = std::move(small.bytes);
    }
    frame.reset();
    lock.lock();
    if (!made) continue;
    jpeg->number = latest_ ? latest_->number + 1 : 1;
    latest_ = jpeg;
    latestAt_ = clock_();
    made_.fetch_add(1, std::memory_order_relaxed);
    jpegMade_.notify_all();
    if (listener_) {
      const Listener listener = listener_;
      lock.unlock();
      listener(jpeg);
      lock.lock();
    }
  }
}

void LivePicture::SetListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::shared_ptr<const LiveJpeg> LivePicture::Next(std::int64_t after, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  jpegMade_.wait_for(lock, wait, [&] { return stopping_ || (latest_ && latest_->number > after); });
  if (stopping_ || !latest_ || latest_->number <= after) return nullptr;
  return latest_;
}

std::shared_ptr<const LiveJpeg> LivePicture::Still(std::chrono::milliseconds wait) {
  const auto now = clock_();
  stillWantedUntilNs_.store(Since0(now + wait + std::chrono::seconds(1)));
  std::int64_t after = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return nullptr;
    if (latest_ && now - latestAt_ <= std::chrono::seconds(1)) return latest_;
    if (latest_) after = latest_->number;
  }
  return Next(after, wait);
}

std::shared_ptr<const LiveJpeg> LivePicture::Latest() {
  std::lock_guard lock(mutex_);
  return stopping_ ? nullptr : latest_;
}

bool LivePicture::AddViewer(int limit) {
  int now = viewers_.load();
  do {
    if (now >= limit) return false;
  } while (!viewers_.compare_exchange_weak(now, now + 1));
  return true;
}

void LivePicture::RemoveViewer() { viewers_.fetch_sub(1); }

}  // namespace headless
