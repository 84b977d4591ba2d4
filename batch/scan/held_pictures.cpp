#include "batch/scan/held_pictures.h"

#include <new>

namespace batch {

namespace {

void RaisePeak(std::atomic<int>& peak, int now) {
  int seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_acq_rel)) {
  }
}

// What a counted buffer keeps: the decoder's own buffer, and whom to tell
// when it goes.
struct Counted {
  AVBufferRef* original;
  HeldPictures::DecoderWatch* watch;
};

}  // namespace

std::unique_ptr<HeldPictures::DecoderWatch> HeldPictures::Watch(AVCodecContext* decoder) {
  auto* previous = decoder->get_buffer2 != nullptr ? decoder->get_buffer2 : avcodec_default_get_buffer2;
  std::unique_ptr<DecoderWatch> watch(new DecoderWatch(*this, previous));
  watch->DecoderErrorWatch::Watch(decoder);
  decoder->get_buffer2 = DecoderWatch::GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // The count is atomic: frame threads may call it at once. Saying so keeps
  // FFmpeg from warning of every decoder with frame threads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
  return watch;
}

void HeldPictures::Add(int pictures) {
  const int now = held_.fetch_add(pictures, std::memory_order_acq_rel) + pictures;
  RaisePeak(peak_, now);
}

void HeldPictures::DecoderWatch::Add(int pictures) {
  const int now = held_.fetch_add(pictures, std::memory_order_acq_rel) + pictures;
  RaisePeak(peak_, now);
  all_.Add(pictures);
}

int HeldPictures::DecoderWatch::GetBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  // Every decoder given a get_buffer2 here has this watch as its opaque
  // (FFmpeg copies both to the contexts of its threads).
  auto* watch = static_cast<DecoderWatch*>(static_cast<DecoderErrorWatch*>(decoder->opaque));
  const int made = watch->previous_(decoder, frame, flags);
  if (made < 0 || frame->buf[0] == nullptr) return made;
  // The picture's first buffer is wrapped: the wrapper goes when the last
  // reference to the picture goes, and then gives the decoder's buffer back.
  auto* counted = new (std::nothrow) Counted{frame->buf[0], watch};
  if (counted == nullptr) return made;  // uncounted rather than undecoded
  AVBufferRef* wrapper = av_buffer_create(frame->buf[0]->data, frame->buf[0]->size, Release, counted, 0);
  if (wrapper == nullptr) {
    delete counted;
    return made;
  }
  frame->buf[0] = wrapper;
  watch->Add(1);
  return made;
}

void HeldPictures::DecoderWatch::Release(void* opaque, std::uint8_t*) {
  auto* counted = static_cast<Counted*>(opaque);
  counted->watch->Add(-1);
  av_buffer_unref(&counted->original);
  delete counted;
}

}  // namespace batch
