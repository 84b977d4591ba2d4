#pragma once
// Counts the errors (and concealments) a decoder reports in FFmpeg's log
// while it decodes.
//
// With frame threads a picture is handed on (referenced for output) while
// its own thread may still be concealing its damage, so its
// decode_error_flags say nothing certain; the decoder's log does: every
// damaged slice, every concealment is reported there, by the thread that
// decoded it, before that thread's work is collected. The watch knows a
// decoder by its opaque pointer, which FFmpeg copies to the contexts of its
// threads when the decoder is opened: Watch() comes before avcodec_open2,
// and the decoder's opaque is not to be set by others.
//
// Messages are passed on to FFmpeg's default log output. Thread-safe: the
// count is read on the caller's thread while decoder threads add to it.

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace batch {

class DecoderErrorWatch {
 public:
  DecoderErrorWatch();
  ~DecoderErrorWatch();
  DecoderErrorWatch(const DecoderErrorWatch&) = delete;
  DecoderErrorWatch& operator=(const DecoderErrorWatch&) = delete;

  // Counts the errors of decoder (not open yet) from now until this is
  // destroyed. Messages logged after that are not counted.
  void Watch(AVCodecContext* decoder) { decoder->opaque = this; }
  // Messages of the information level or above so far: a decoder says
  // nothing there about a clean stream, and reports its concealment there.
  std::int64_t Errors() const { return errors_.load(std::memory_order_acquire); }
  void Count() { errors_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<std::int64_t> errors_{0};
};

}  // namespace batch
