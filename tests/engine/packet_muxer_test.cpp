// The media core's one muxer writing finished clips: a source's packets go
// unchanged into the container the clip's name names, its times begin at
// zero, an MP4 carries its index before its media (a browser plays it while
// it loads), and each way of failing says which step failed and leaves no
// file behind once discarded.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/av_owned.h"
#include "media/packet_muxer.h"
#include "tests/support/packet_signatures.h"
#include "tests/support/synthetic_video.h"

namespace {

namespace fs = std::filesystem;
using video::media::AvInputPtr;
using video::media::AvPacketPtr;
using video::media::MuxFormat;
using video::media::PacketMuxer;

constexpr int kFrames = 30;
// The source's times are moved on by this much: a clip cut from the middle
// of a recording.
constexpr std::int64_t kLateStartUs = 7'000'000;

std::string MakeSource(const QTemporaryDir& dir) {
  test::SyntheticSpec spec{.path = dir.filePath("source.mkv").toStdString(), .width = 96, .height = 64,
                           .frameCount = kFrames, .codec = test::SyntheticSpec::Codec::Mpeg4, .container = {}};
  std::string error;
  return test::WriteSyntheticVideo(spec, test::PaintIndex, &error) ? spec.path : std::string{};
}

// Copies the source's video into a clip named `clipName` at `path`; the
// muxer's error (0 when the clip is whole) and the step that failed.
struct Copied {
  int result = 0;
  PacketMuxer::Step step = PacketMuxer::Step::CreateFile;
  bool created = false;
};
Copied CopyInto(const std::string& from, const std::string& clipName, const std::string& path) {
  Copied copied;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, from.c_str(), nullptr, nullptr) < 0) return {AVERROR(ENOENT)};
  AvInputPtr in(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return {AVERROR_INVALIDDATA};
  const AVStream* source = raw->streams[0];
  std::unique_ptr<PacketMuxer> muxer = PacketMuxer::Create(MuxFormat::Clip(clipName), &copied.result);
  if (!muxer) return copied;
  copied.created = true;
  const int stream = muxer->AddStream(*source->codecpar, source->time_base, source->avg_frame_rate);
  EXPECT_EQ(stream, 0);
  muxer->Stream(stream).codecpar->codec_tag = 0;
  if ((copied.result = muxer->Begin(path, nullptr, &copied.step)) < 0) {
    muxer->Discard();
    return copied;
  }
  const std::int64_t late = av_rescale_q(kLateStartUs, AVRational{1, 1'000'000}, source->time_base);
  AvPacketPtr packet(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    packet->pts += late;
    packet->dts += late;
    av_packet_rescale_ts(packet.get(), source->time_base, muxer->TimeBase(stream));
    packet->stream_index = stream;
    packet->pos = -1;
    if ((copied.result = muxer->Write(*packet)) < 0) return copied;
  }
  copied.result = muxer->Finish();
  return copied;
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const std::uint64_t size = (std::uint64_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) |
                               bytes[at + 3];
    boxes.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (size < 8) break;  // a box to the end of the file, or one of 64-bit size: not made here
    at += size;
  }
  return boxes;
}

TEST(PacketMuxerClips, EachContainerHoldsTheSourcePacketsFromTimeZero) {
  QTemporaryDir dir;
  const std::string source = MakeSource(dir);
  ASSERT_FALSE(source.empty());
  std::string error;
  const std::vector<test::PacketSignature> expected = test::ReadPacketSignatures(source, "video", &error);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kFrames)) << error;
  struct Case {
    const char* name;
    const char* demuxer;   // what FFmpeg reads the clip as
    bool timesFromZero;    // the container keeps times of its own that a reader sees as they are
  };
  const Case cases[] = {
      {"clip.mp4", "mov,mp4,m4a,3gp,3g2,mj2", true},
      {"clip.mkv", "matroska,webm", true},
      {"clip.avi", "avi", false},    // counts frames: it keeps no times to move
      {"clip.ts", "mpegts", false},  // its muxer adds a delay of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clip is written under a temporary name; its kept name chooses the container.
    const std::string path = dir.filePath(QString(c.name) + ".part").toStdString();
    const Copied copied = CopyInto(source, c.name, path);
    ASSERT_EQ(copied.result, 0) << video::media::AvErrorText(copied.result);

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    const AvInputPtr clip(raw);
    EXPECT_STREQ(raw->iformat->name, c.demuxer);
    const std::vector<test::PacketSignature> packets = test::ReadPacketSignatures(path, "video", &error);
    EXPECT_EQ(packets, expected) << error;
    if (c.timesFromZero && !packets.empty()) {
      EXPECT_EQ(packets.front().dtsUs, 0);
    }
  }
  const std::vector<std::string> boxes = TopLevelBoxes(dir.filePath("clip.mp4.part").toStdString());
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov") - boxes.begin();
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat") - boxes.begin();
  ASSERT_LT(mdat, static_cast<std::ptrdiff_t>(boxes.size()));
  EXPECT_LT(moov, mdat) << "the index is not before the media";
}

TEST(PacketMuxerClips, AClipThatCannotBeginSaysWhereAndLeavesNoFile) {
  QTemporaryDir dir;
  const std::string source = MakeSource(dir);
  ASSERT_FALSE(source.empty());
  struct Case {
    const char* name;
    std::string clipName;
    std::string path;
    bool created;  // FFmpeg has a muxer for the name
    PacketMuxer::Step step;
  };
  const Case cases[] = {
      {"no muxer for the name", "clip.nosuchformat", dir.filePath("a.part").toStdString(), false, {}},
      {"no such folder", "clip.mkv", dir.filePath("missing/b.part").toStdString(), true,
       PacketMuxer::Step::CreateFile},
      // A sound-only container has no place for a picture stream.
      {"container refuses the codec", "clip.wav", dir.filePath("c.part").toStdString(), true,
       PacketMuxer::Step::WriteHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Copied copied = CopyInto(source, c.clipName, c.path);
    EXPECT_LT(copied.result, 0);
    EXPECT_EQ(copied.created, c.created);
    if (c.created) {
      EXPECT_EQ(copied.step, c.step);
    }
    EXPECT_FALSE(fs::exists(c.path));
  }
}

}  // namespace
