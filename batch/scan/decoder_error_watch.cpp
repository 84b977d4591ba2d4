#include "batch/scan/decoder_error_watch.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>

extern "C" {
#include <libavutil/log.h>
}

namespace batch {

namespace {

// Error concealment reports itself at the information level ("concealing
// ... errors"), so decoders' messages count from that level up.

// FFmpeg has one log callback for the process, so the watches it feeds are
// one list for the process too.
struct Watches {
  std::mutex mutex;
  std::set<DecoderErrorWatch*> live;
};

Watches& AllWatches() {
  static Watches watches;
  return watches;
}

void CountAndLog(void* context, int level, const char* format, va_list arguments) {
  if (context != nullptr && level <= AV_LOG_INFO) {
    const AVClass* type = *static_cast<const AVClass* const*>(context);
    if (type != nullptr && type->class_name != nullptr && std::strcmp(type->class_name, "AVCodecContext") == 0) {
      auto* watch = static_cast<DecoderErrorWatch*>(static_cast<AVCodecContext*>(context)->opaque);
      Watches& watches = AllWatches();
      std::lock_guard lock(watches.mutex);
      if (watch != nullptr && watches.live.count(watch) != 0) watch->Count();
    }
  }
  av_log_default_callback(context, level, format, arguments);
}

}  // namespace

DecoderErrorWatch::DecoderErrorWatch() {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(CountAndLog); });
  Watches& watches = AllWatches();
  std::lock_guard lock(watches.mutex);
  watches.live.insert(this);
}

DecoderErrorWatch::~DecoderErrorWatch() {
  Watches& watches = AllWatches();
  std::lock_guard lock(watches.mutex);
  watches.live.erase(this);
}

}  // namespace batch
