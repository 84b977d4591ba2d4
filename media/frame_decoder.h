#pragma once
// What a DecodeLoop drives: FFmpeg's send/receive contract behind a small
// interface, so that a decoder made of several (one per thread, for codecs
// without threads of their own) sits behind the same loop as one
// AVCodecContext does.

#include "media/av_owned.h"

namespace video::media {

class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // As avcodec_send_packet: 0 when taken (the caller keeps its own
  // reference), AVERROR(EAGAIN) when frames must be received first,
  // AVERROR_EOF after the flush, or the error of a packet it refuses. A null
  // packet starts the flush.
  virtual int SendPacket(const AVPacket* packet) = 0;
  // As avcodec_receive_frame: 0 with the next frame, AVERROR(EAGAIN) when
  // more input is wanted, AVERROR_EOF when drained, or the error one packet's
  // decoding gave.
  virtual int ReceiveFrame(AVFrame* frame) = 0;
  // As avcodec_flush_buffers: drops what the decoder holds, after a seek.
  virtual void Flush() = 0;
};

}  // namespace video::media
