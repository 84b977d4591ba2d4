#pragma once
// Counts the full-size pictures a set of decoders holds (their reference
// pictures, the ones being decoded, and those waiting to be output), so that
// a pool of decoders can keep their sum within a budget at any picture size
// and thread count. Each decoder is counted through the buffers it gets
// (get_buffer2): a picture is held from the moment the decoder asks for its
// buffer until the last reference to it is gone.
//
// A decoder's watch is also its DecoderErrorWatch (the decoder's opaque
// pointer), so one decoder can be watched for both. Thread-safe: decoder
// threads count while any thread reads.

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>

#include "batch/scan/decoder_error_watch.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace batch {

class HeldPictures {
 public:
  class DecoderWatch;

  HeldPictures() = default;
  HeldPictures(const HeldPictures&) = delete;
  HeldPictures& operator=(const HeldPictures&) = delete;

  // Watches decoder (not open yet; its get_buffer2 as it should be, which
  // stays in use): its errors and its pictures. The watch must outlive the
  // decoder and every picture it gave, and this must outlive the watch.
  std::unique_ptr<DecoderWatch> Watch(AVCodecContext* decoder);

  int Held() const { return held_.load(std::memory_order_acquire); }
  int Peak() const { return peak_.load(std::memory_order_acquire); }

 private:
  friend class DecoderWatch;
  void Add(int pictures);

  std::atomic<int> held_{0};
  std::atomic<int> peak_{0};
};

class HeldPictures::DecoderWatch final : public DecoderErrorWatch {
 public:
  // The most pictures this decoder has held at once.
  int Peak() const { return peak_.load(std::memory_order_acquire); }
  int Held() const { return held_.load(std::memory_order_acquire); }

 private:
  friend class HeldPictures;
  DecoderWatch(HeldPictures& all, int (*previous)(AVCodecContext*, AVFrame*, int)) : all_(all), previous_(previous) {}
  static int GetBuffer(AVCodecContext* decoder, AVFrame* frame, int flags);
  static void Release(void* opaque, std::uint8_t* data);
  void Add(int pictures);

  HeldPictures& all_;
  int (*previous_)(AVCodecContext*, AVFrame*, int);
  std::atomic<int> held_{0};
  std::atomic<int> peak_{0};
};

}  // namespace batch
