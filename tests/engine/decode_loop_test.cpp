// The one decode loop's policy, on an MJPEG decoder fed by a scripted packet
// reader: what end of input, an empty packet, a damaged packet, "no data yet"
// and a read error each do to the frames that come out. Then, on a scripted
// decoder that holds several packets, how failures in a row and damaged
// frames are told from a decoder that has given up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "media/decode_loop.h"
#include "media/packet_decoder.h"

namespace {

using video::media::AvCodecContextPtr;
using video::media::AvFramePtr;
using video::media::AvPacketPtr;
using video::media::DecodeLoop;
using Status = DecodeLoop::Status;

// One MJPEG picture of 32 x 16 pixels, grey level `level`.
std::vector<std::uint8_t> Picture(int level) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AvCodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = 32;
  encoder->height = 16;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->time_base = {1, 25};
  EXPECT_EQ(avcodec_open2(encoder.get(), codec, nullptr), 0);
  AvFramePtr frame(av_frame_alloc());
  frame->format = encoder->pix_fmt;
  frame->width = 32;
  frame->height = 16;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < (plane ? 8 : 16); ++y)
      std::fill_n(frame->data[plane] + y * frame->linesize[plane], plane ? 16 : 32, plane ? 128 : level);
  AvPacketPtr packet(av_packet_alloc());
  EXPECT_EQ(avcodec_send_frame(encoder.get(), frame.get()), 0);
  EXPECT_EQ(avcodec_receive_packet(encoder.get(), packet.get()), 0);
  return {packet->data, packet->data + packet->size};
}

// A step of the script: a packet's bytes, or a read result without one.
struct Step {
  std::vector<std::uint8_t> bytes;
  int code = 0;  // 0: the packet; else what the read answers
};

struct LoopCase {
  const char* name;
  std::vector<Step> script;
  std::vector<Status> expected;  // what Next answers, call by call
  int broken;                    // packets lost on the way
};

std::vector<LoopCase> Cases() {
  const Step dark{Picture(40)}, light{Picture(200)};
  const Step empty{{}}, garbage{std::vector<std::uint8_t>(300, 0x5A)};
  const Step end{{}, AVERROR_EOF}, later{{}, AVERROR(EAGAIN)}, fails{{}, AVERROR(EIO)};
  return {
      {"to_the_end", {dark, light, end}, {Status::Frame, Status::Frame, Status::End, Status::End}, 0},
      {"empty_packet_is_skipped_not_the_end", {dark, empty, light, end}, {Status::Frame, Status::Frame, Status::End}, 0},
      {"damaged_packet_costs_its_picture", {dark, garbage, light, end}, {Status::Frame, Status::Frame, Status::End}, 1},
      {"no_data_yet_loses_nothing", {dark, later, light, end}, {Status::Frame, Status::Again, Status::Frame, Status::End}, 0},
      {"read_error_after_the_good_frames", {dark, light, fails},
       {Status::Frame, Status::Frame, Status::ReadFailed, Status::ReadFailed}, 0},
  };
}

class DecodeLoopPolicy : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DecodeLoopPolicy, AnswersAsTheScriptDeserves) {
  const LoopCase& c = GetParam();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
  ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
  std::size_t next = 0;
  DecodeLoop loop(decoder.get(), [&](AVPacket* packet) {
    if (next >= c.script.size()) return AVERROR_EOF;
    const Step& step = c.script[next++];
    if (step.code != 0) return step.code;
    if (av_new_packet(packet, static_cast<int>(step.bytes.size())) < 0) return AVERROR(ENOMEM);
    std::copy(step.bytes.begin(), step.bytes.end(), packet->data);
    return 0;
  });
  AvFramePtr frame(av_frame_alloc());
  std::vector<Status> answers;
  for (std::size_t i = 0; i < c.expected.size(); ++i) answers.push_back(loop.Next(frame.get()));
  EXPECT_EQ(answers, c.expected);
  EXPECT_EQ(loop.BrokenPackets(), c.broken);
  const std::int64_t frames = std::count(c.expected.begin(), c.expected.end(), Status::Frame);
  const std::int64_t packets = std::count_if(c.script.begin(), c.script.end(),
                                             [](const Step& s) { return s.code == 0 && !s.bytes.empty(); });
  EXPECT_EQ(loop.GetCounts().frames, frames);
  EXPECT_EQ(loop.GetCounts().packets, packets);
  if (c.expected.back() == Status::ReadFailed) {
    EXPECT_EQ(loop.LastCode(), AVERROR(EIO));
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, DecodeLoopPolicy, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder that holds up to `depth` packets (as frame threads or a pool of
// decoders do) and answers each with what its one byte says: 'F' a frame,
// 'D' a frame marked damaged, 'E' a decoding error, 'S' an error for ever
// (it never lets go of that packet).
class ScriptedDecoder : public video::media::FrameDecoder {
 public:
  explicit ScriptedDecoder(std::size_t depth) : depth_(depth) {}
  int SendPacket(const AVPacket* packet) override {
    if (packet == nullptr) {
      flushing_ = true;
      return 0;
    }
    if (held_.size() >= depth_) return AVERROR(EAGAIN);
    held_.push_back(static_cast<char>(packet->data[0]));
    return 0;
  }
  int ReceiveFrame(AVFrame* frame) override {
    if (held_.empty()) return flushing_ ? AVERROR_EOF : AVERROR(EAGAIN);
    if (held_.size() < depth_ && !flushing_) return AVERROR(EAGAIN);
    const char kind = held_.front();
    if (kind == 'S') return AVERROR_INVALIDDATA;
    held_.pop_front();
    if (kind == 'E') return AVERROR_INVALIDDATA;
    frame->decode_error_flags = kind == 'D' ? FF_DECODE_ERROR_CONCEALMENT_ACTIVE : 0;
    return 0;
  }
  void Flush() override { held_.clear(); }

 private:
  std::size_t depth_;
  std::deque<char> held_;
  bool flushing_ = false;
};

struct HeldCase {
  const char* name;
  std::size_t depth;
  std::string packets;  // one kind per packet
  std::vector<Status> expected;
  DecodeLoop::Counts counts;  // frames, flagged frames and broken packets are compared
};

class DecodeLoopHolding : public ::testing::TestWithParam<HeldCase> {};

TEST_P(DecodeLoopHolding, ToldFromADecoderThatGaveUp) {
  const HeldCase& c = GetParam();
  ScriptedDecoder decoder(c.depth);
  std::size_t next = 0;
  DecodeLoop loop(&decoder, [&](AVPacket* packet) {
    if (next >= c.packets.size()) return AVERROR_EOF;
    if (av_new_packet(packet, 1) < 0) return AVERROR(ENOMEM);
    packet->data[0] = static_cast<std::uint8_t>(c.packets[next++]);
    return 0;
  });
  AvFramePtr frame(av_frame_alloc());
  std::vector<Status> answers;
  for (std::size_t i = 0; i < c.expected.size(); ++i) answers.push_back(loop.Next(frame.get()));
  EXPECT_EQ(answers, c.expected);
  EXPECT_EQ(loop.GetCounts().frames, c.counts.frames);
  EXPECT_EQ(loop.GetCounts().flaggedFrames, c.counts.flaggedFrames);
  EXPECT_EQ(loop.GetCounts().brokenPackets, c.counts.brokenPackets);
}

std::vector<HeldCase> HeldCases() {
  auto counts = [](std::int64_t frames, std::int64_t flagged, std::int64_t broken) {
    DecodeLoop::Counts c;
    c.frames = frames;
    c.flaggedFrames = flagged;
    c.brokenPackets = broken;
    return c;
  };
  return {
      {"several_held_fail_in_a_row", 3, "FEEEF", {Status::Frame, Status::Frame, Status::End}, counts(2, 0, 3)},
      {"damaged_frames_are_delivered_and_counted", 1, "FDF",
       {Status::Frame, Status::Frame, Status::Frame, Status::End}, counts(3, 1, 0)},
      {"one_held_failing_again_gave_up", 1, "FSF", {Status::Frame, Status::DecodeFailed, Status::DecodeFailed},
       counts(1, 0, 1)},
      {"several_held_failing_for_ever_gave_up", 3, "FFSFF",
       {Status::Frame, Status::Frame, Status::DecodeFailed}, counts(2, 0, 3)},
  };
}

INSTANTIATE_TEST_SUITE_P(Scripts, DecodeLoopHolding, ::testing::ValuesIn(HeldCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Packets handed over one at a time: each call's answer and the packets it
// saw refused. '.' hands over the end; '+' asks again without a packet.
struct HandedCase {
  const char* name;
  std::size_t depth;
  std::string calls;
  std::vector<std::pair<Status, std::int64_t>> expected;  // status, refused
};

class PacketDecoderCalls : public ::testing::TestWithParam<HandedCase> {};

TEST_P(PacketDecoderCalls, AnswerAsTheOneLoopDoes) {
  const HandedCase& c = GetParam();
  ScriptedDecoder decoder(c.depth);
  video::media::PacketDecoder packets(&decoder);
  AvFramePtr frame(av_frame_alloc());
  AvPacketPtr packet(av_packet_alloc());
  std::vector<std::pair<Status, std::int64_t>> answers;
  for (const char call : c.calls) {
    video::media::PacketDecoder::Outcome outcome;
    if (call == '+') {
      outcome = packets.Next(frame.get());
    } else if (call == '.') {
      outcome = packets.Decode(nullptr, frame.get());
    } else {
      ASSERT_EQ(av_new_packet(packet.get(), 1), 0);
      packet->data[0] = static_cast<std::uint8_t>(call);
      outcome = packets.Decode(packet.get(), frame.get());
      av_packet_unref(packet.get());
    }
    answers.emplace_back(outcome.status, outcome.refused);
    if (outcome.refused > 0 || outcome.status == Status::DecodeFailed) {
      EXPECT_EQ(outcome.code, AVERROR_INVALIDDATA);
    }
  }
  EXPECT_EQ(answers, c.expected);
}

std::vector<HandedCase> HandedCases() {
  return {
      {"refused_packet_costs_its_picture_and_the_next_decodes", 1, "FEF.",
       {{Status::Frame, 0}, {Status::Again, 1}, {Status::Frame, 0}, {Status::End, 0}}},
      {"held_pictures_come_later_and_at_the_end", 2, "FF.+",
       {{Status::Again, 0}, {Status::Frame, 0}, {Status::Frame, 0}, {Status::End, 0}}},
      {"a_decoder_that_gave_up_starts_afresh_with_the_next_packet", 1, "SF.",
       {{Status::DecodeFailed, 1}, {Status::Frame, 0}, {Status::End, 0}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Scripts, PacketDecoderCalls, ::testing::ValuesIn(HandedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
