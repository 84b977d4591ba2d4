// The writer's copied streams: a source's packets go into AVI, Matroska and
// MP4 unchanged (data, order, key frames, times), AVI refuses the codecs
// whose pictures it cannot order, and a file whose writer dies after a
// refresh holds every packet written before it.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/packet_signatures.h"
#include "tests/support/synthetic_video.h"
#include "media/encode_mux_writer.h"

namespace {

using video::media::AvPacketPtr;
using video::media::Container;
using video::media::EncodeMuxWriter;
using video::media::WhenFull;

struct Source {
  const char* name;
  test::SyntheticSpec::Codec codec;
  const char* extension;  // of the file it is read from
};

const Source kSources[] = {
    {"mjpeg_avi", test::SyntheticSpec::Codec::Mjpeg, ".avi"},
    {"h264_bframes_mkv", test::SyntheticSpec::Codec::H264BFrames, ".mkv"},
    {"h264_bframes_ts", test::SyntheticSpec::Codec::H264BFrames, ".ts"},
    {"mpeg4_avi", test::SyntheticSpec::Codec::Mpeg4, ".avi"},
};

std::string MakeSource(const QTemporaryDir& dir, const Source& source, int frames) {
  const std::string ts = std::string(source.extension) == ".ts" ? ".mkv" : source.extension;
  test::SyntheticSpec spec{.path = dir.filePath(QString("src_") + source.name).toStdString() + ts,
                           .width = 96, .height = 64, .frameCount = frames, .codec = source.codec, .container = {}};
  std::string error;
  if (!test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) return {};
  if (ts == source.extension) return spec.path;
  const std::string remuxed = dir.filePath(QString("src_") + source.name).toStdString() + source.extension;
  return test::Remux(spec.path, remuxed, &error) ? remuxed : std::string{};
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

struct Copy {
  bool opened = false;
  std::string detail;
  std::unique_ptr<EncodeMuxWriter> writer;
  int packets = 0;
};

// Copies the source's video packets into `path`; with `refreshEvery` > 0
// the writer refreshes after so many packets, and with `stopAfter` > 0 the
// writer is left open (not finished) after that many.
Copy CopyVideo(const std::string& from, const std::string& path, Container container, int refreshEvery = 0,
               int stopAfter = 0) {
  Copy copy;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, from.c_str(), nullptr, nullptr) < 0) return copy;
  std::unique_ptr<AVFormatContext, InputCloser> in(raw);
  avformat_find_stream_info(raw, nullptr);
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  std::shared_ptr<AVCodecParameters> parameters(avcodec_parameters_alloc(),
                                                [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  avcodec_parameters_copy(parameters.get(), raw->streams[video]->codecpar);
  EncodeMuxWriter::Plan plan;
  plan.path = path;
  plan.container = container;
  plan.copied.push_back({parameters, raw->streams[video]->time_base, raw->streams[video]->avg_frame_rate});
  int written = 0;  // the writer's thread
  std::atomic<bool> refreshed{false};
  plan.handler = [&, refreshEvery](EncodeMuxWriter::Item& item, EncodeMuxWriter& w) {
    if (item.kind == EncodeMuxWriter::ItemKind::Flush) {
      w.RefreshLengths();
      refreshed.store(true);
      return;
    }
    if (w.SendCopied(0, *item.packet)) ++written;
    if (refreshEvery > 0 && written % refreshEvery == 0) w.RefreshLengths();
  };
  EncodeMuxWriter::OpenResult opened = EncodeMuxWriter::Open(std::move(plan));
  copy.detail = opened.detail;
  if (!opened.writer) return copy;
  copy.opened = true;
  AvPacketPtr packet(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0 && (stopAfter <= 0 || copy.packets < stopAfter)) {
    if (packet->stream_index != video) {
      av_packet_unref(packet.get());
      continue;
    }
    EncodeMuxWriter::Item item;
    item.kind = EncodeMuxWriter::ItemKind::Encoded;
    item.packet.reset(av_packet_alloc());
    av_packet_move_ref(item.packet.get(), packet.get());
    opened.writer->Push(std::move(item), WhenFull::Wait);
    ++copy.packets;
  }
  if (stopAfter > 0) {
    // What a refresh leaves on the disk, the writer still open: the items
    // are handled in order, so every packet is in when the refresh is done.
    opened.writer->Push({EncodeMuxWriter::ItemKind::Flush, 0, nullptr, 0, nullptr}, WhenFull::Wait);
    while (!refreshed.load()) std::this_thread::yield();
    copy.writer = std::move(opened.writer);
    return copy;
  }
  EXPECT_FALSE(opened.writer->Finish().Failed()) << path;
  return copy;
}

class CopiedStream : public ::testing::TestWithParam<std::tuple<Source, Container>> {};

TEST_P(CopiedStream, HoldsTheSourcesPacketsUnchanged) {
  const auto& [source, container] = GetParam();
  QTemporaryDir dir;
  const std::string from = MakeSource(dir, source, 40);
  ASSERT_FALSE(from.empty());
  const std::string path =
      dir.filePath(QString("copy.") + video::media::ExtensionOf(container)).toStdString();
  const bool reordering = source.codec != test::SyntheticSpec::Codec::Mjpeg;
  const Copy copy = CopyVideo(from, path, container);
  if (container == Container::Avi && reordering) {
    // AVI stores no presentation times: it refuses, and leaves no file.
    EXPECT_FALSE(copy.opened);
    EXPECT_NE(copy.detail.find("cannot hold"), std::string::npos) << copy.detail;
    EXPECT_FALSE(std::filesystem::exists(path));
    return;
  }
  ASSERT_TRUE(copy.opened) << copy.detail;
  std::string error;
  const auto want = test::ReadPacketSignatures(from, "video", &error);
  const auto got = test::ReadPacketSignatures(path, "video", &error);
  ASSERT_EQ(want.size(), 40u) << error;
  ASSERT_EQ(got.size(), want.size()) << error;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "packet " << i;
    // The same spacing of presentation times (Matroska keeps milliseconds).
    EXPECT_NEAR(got[i].ptsUs - got[0].ptsUs, want[i].ptsUs - want[0].ptsUs, 1000) << "packet " << i;
  }
  EXPECT_EQ(test::ProbeVideo(path).frameCount, 40);
}

INSTANTIATE_TEST_SUITE_P(
    SourcesAndContainers, CopiedStream,
    ::testing::Combine(::testing::ValuesIn(kSources),
                       ::testing::Values(Container::Avi, Container::Matroska, Container::Mp4)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_into_" +
             video::media::ExtensionOf(std::get<1>(info.param));
    });

// A writer that dies (no trailer) right after a refresh leaves on the disk
// what a killed process leaves: a file that plays every packet written.
TEST(CopiedStreamCutOff, PlaysEveryPacketWrittenBeforeTheLastRefresh) {
  for (const Container container : {Container::Avi, Container::Matroska, Container::Mp4}) {
    for (const Source& source : {kSources[0], kSources[2]}) {
      const bool h264 = source.codec != test::SyntheticSpec::Codec::Mjpeg;
      if (container == Container::Avi && h264) continue;  // refused, as above
      SCOPED_TRACE(std::string(source.name) + " into " + video::media::ExtensionOf(container));
      QTemporaryDir dir;
      const std::string from = MakeSource(dir, source, 60);
      ASSERT_FALSE(from.empty());
      const std::string path = dir.filePath(QString("cut.") + video::media::ExtensionOf(container)).toStdString();
      Copy copy = CopyVideo(from, path, container, 7, 33);
      ASSERT_TRUE(copy.opened) << copy.detail;
      const std::string snapshot = dir.filePath("killed").toStdString() + "." + video::media::ExtensionOf(container);
      std::filesystem::copy_file(path, snapshot);
      std::string error;
      const auto want = test::ReadPacketSignatures(from, "video", &error);
      const auto got = test::ReadPacketSignatures(snapshot, "video", &error);
      ASSERT_EQ(got.size(), 33u) << error;
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "packet " << i;
      copy.writer->Finish();
    }
  }
}

}  // namespace
