#pragma once
// A source that FFmpeg opens by URL: a network stream (RTSP, HTTP MJPEG,
// MPEG-TS over HTTP or UDP, ...) or a video file.
//
// Pictures are stamped from the stream's own timestamps where it has them,
// so a stream that arrives in bursts keeps its timing and a file read faster
// than real time keeps its frame rate. A timestamp that goes back or jumps
// by more than ten seconds continues the clock one frame on. A live stream
// without timestamps of its own (MJPEG over HTTP, raw H.264) is stamped with
// each packet's arrival on the monotonic clock, smoothed over the jitter of
// the reading (a stall of two seconds or more stays a gap); a file without
// them, one frame period after the picture before.
//
// The frame rate is the one asked for (OpenRequest's framesPerSecond, when
// above 0), else the one the stream's timestamps show, else, for a live
// stream without timestamps, the one measured over its first seconds (the
// usual camera rate it is within 8 % of, else the rounded measure; Open then
// takes that long; the packets read meanwhile are decoded afterwards, none
// is lost), else the one the container states, else 25.
//
// Packets: asked for them (OpenRequest::delivery), Read hands over the
// video stream's packets as they came, and the sound's where the stream has
// some, with pts and dts on the pictures' clock (the stream's times moved
// onto it, or for a stream without times the smoothed arrival); with
// pictures as well, each packet's pictures follow it, decoded for a
// detector only (reduced: MJPEG at half size from 1280 pixels across, and
// no loop filter for the codecs that have one).
//
// The stream is read on a thread of the device's own into a small queue,
// so Read waits at most its time-out (Timeout when nothing came). Every
// blocking FFmpeg call is cut off after `stallLimitMs` without data, and at
// once when `stop` turns true; either ends the stream (Gone, once the
// packets and pictures read before are out). Close stops the thread.

#include <atomic>
#include <deque>
#include <memory>

#include "capture/capture_device.h"

namespace video::media {
class DecodeLoop;
class InputDeadline;
class PacketDecoder;
}  // namespace video::media

namespace video::engine::capture {

class PacketReadAhead;

class StreamDevice : public video::engine::capture::CaptureDevice {
 public:
  StreamDevice(QString url, const std::atomic<bool>& stop, int stallLimitMs = 5000);
  ~StreamDevice() override;

  // The URL without its password: the name every message shows.
  QString Name() const override { return shownName_; }
  std::vector<video::engine::capture::FormatOption> Formats() const override { return {}; }
  std::vector<video::engine::capture::ControlInfo> Controls() const override { return {}; }
  bool SetControl(int, int) override { return false; }
  std::vector<video::engine::capture::AudioInputOption> AudioInputs() const override { return {}; }

  // The video and, where the stream has sound that decodes, its sound
  // (OpenResult::hasAudio, with its rate and channels), stamped on the
  // pictures' clock; the request's format is ignored (the stream decides)
  // but for its frame rate.
  video::engine::capture::OpenResult Open(const video::engine::capture::OpenRequest& request) override;
  // Gone at the end of the stream or file, when it stalls, or on stop.
  video::engine::capture::ReadStatus Read(int timeoutMs,
                                          video::engine::capture::DeviceFrame& out) override;
  void Close() override;

 private:
  struct EarlyPacket {
    video::media::AvPacketPtr packet;
    std::int64_t arrivalUs;
  };
  // Starts the reading thread and the decoding behind it, once Open has
  // read what it needs on its own.
  void StartReading();
  int FramesPerSecond(const AVStream& stream, int asked);
  void OpenSound();
  void DecodeSound(const AVPacket& packet, std::int64_t arrivalUs);
  // Reads the stream for a while and keeps what it read; 0 when too few
  // pictures came to tell.
  int MeasureRate();
  // The next packet into packet_ (of the video or the sound): first those
  // kept while measuring, then the reading thread's, waiting until
  // readDeadlineUs_. 0, AVERROR(EAGAIN) when none came in time, or what
  // ended the stream.
  int NextPacket();
  // The picture decoding loop's reader: the next video packet; sound read
  // meanwhile is decoded aside, and ends the wait so that it goes out first.
  int ReadForPictures(AVPacket* packet);
  std::int64_t StampUs(const AVFrame& frame);
  // The smoothed arrival of the packet sent last (a live stream without times).
  std::int64_t ArrivalStampUs();
  // The next picture's time on the clock from the stream's time `pts`
  // (AV_NOPTS_VALUE: one period on).
  std::int64_t StampOnClock(std::int64_t pts);
  // Read for the packet deliveries.
  video::engine::capture::ReadStatus ReadPackets(video::engine::capture::DeviceFrame& out);
  // Moves packet_ (a video packet) onto the pictures' clock.
  void StampPacket(AVPacket& packet);
  // Demuxers leave out the decoding time of a stream's first pictures when
  // pictures are reordered (MKV does), and a presentation time in its place
  // would set the clock ahead of the pictures after them. The time is
  // guessed as FFmpeg's own tools do: the reorder delay's periods before
  // the first picture, then one period a picture.
  void GuessMissingDts(AVPacket& packet);
  bool OpenPictureDecoder(const AVStream& stream, video::engine::capture::Delivery delivery);

  QString url_;
  QString shownName_;
  const std::atomic<bool>& stop_;
  int stallLimitMs_;
  // The input's waits: cut off after the stall limit, on stop and on Close.
  std::unique_ptr<video::media::InputDeadline> deadline_;
  video::media::AvInputPtr input_;
  video::media::AvCodecContextPtr decoder_;
  std::int64_t readDeadlineUs_ = 0;  // when the Read under way gives up waiting
  video::media::AvPacketPtr packet_;
  int stream_ = -1;
  AVRational timeBase_{1, 1};
  std::int64_t periodUs_ = 40000;
  std::int64_t lastPts_ = AV_NOPTS_VALUE;
  std::int64_t lastDts_ = AV_NOPTS_VALUE;  // the last picture's decoding time, known or guessed
  int reorderDelay_ = 0;                   // pictures a decoder holds back to reorder
  std::int64_t lastUs_ = 0;
  bool draining_ = false;
  bool timed_ = true;   // the container carries the source's own timestamps
  bool live_ = false;   // a network stream, not a file
  std::int64_t sentArrivalUs_ = 0;  // when the last packet sent to the decoder arrived
  std::int64_t arrivals_ = 0;       // pictures stamped by their arrival
  double arrivalPeriodUs_ = 0;      // the period the arrivals show now
  std::deque<EarlyPacket> early_;
  int audioStream_ = -1;
  video::media::AvCodecContextPtr audioDecoder_;
  AVRational audioTimeBase_{1, 1};
  std::deque<video::engine::capture::DeviceFrame> sound_;  // decoded, not yet read
  video::engine::capture::Delivery delivery_ = video::engine::capture::Delivery::Pictures;
  std::deque<video::engine::capture::DeviceFrame> pending_;  // packets' pictures, not yet read
  // The stream's times plus this are the pictures' clock, once a picture with
  // a time has come.
  std::int64_t clockOffsetUs_ = 0;
  bool clockKnown_ = false;
  // Behind the decoders above; made by StartReading.
  std::unique_ptr<video::media::DecodeLoop> pictures_;            // Delivery::Pictures
  std::unique_ptr<video::media::PacketDecoder> packetPictures_;   // pictures beside the packets
  std::unique_ptr<video::media::PacketDecoder> soundPackets_;
  // Reads the input on a thread of its own from the end of Open to Close;
  // destroyed first.
  std::unique_ptr<PacketReadAhead> readAhead_;
};

}  // namespace video::engine::capture
