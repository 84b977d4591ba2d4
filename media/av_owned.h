#pragma once
// Owning handles for FFmpeg objects, shared by every reader and writer of the
// media core. Each deleter calls the matching free function; dropping a null
// handle is always safe.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace video::media {

struct AvFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvPacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AvCodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
// For contexts opened with avformat_open_input.
struct AvInputDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// For contexts made with avformat_alloc_output_context2; closes the file too.
// Does not write a trailer: writers do that themselves before letting go.
struct AvOutputDeleter {
  void operator()(AVFormatContext* context) const {
    if (context == nullptr) return;
    if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct SwrDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using AvInputPtr = std::unique_ptr<AVFormatContext, AvInputDeleter>;
using AvOutputPtr = std::unique_ptr<AVFormatContext, AvOutputDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Null when FFmpeg is out of memory.
inline AvFramePtr MakeAvFrame() { return AvFramePtr(av_frame_alloc()); }
inline AvPacketPtr MakeAvPacket() { return AvPacketPtr(av_packet_alloc()); }

// A decoded frame several holders share at once (the analysis, a pre-roll
// buffer, a clip writer, on threads of their own); freed when the last of
// them lets go. Nobody writes to it once shared.
using AvSharedFrame = std::shared_ptr<const AVFrame>;
// A compressed picture kept beside its decoded frame, for a writer that
// decodes it again in full; freed when the last holder lets go.
using AvSharedPacket = std::shared_ptr<const AVPacket>;

inline AvSharedFrame Share(AvFramePtr frame) { return AvSharedFrame(frame.release(), AvFrameDeleter{}); }
inline AvSharedPacket Share(AvPacketPtr packet) { return AvSharedPacket(packet.release(), AvPacketDeleter{}); }

// av_err2str is a C compound literal and does not compile in C++.
inline std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace video::media
