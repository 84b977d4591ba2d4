// Scene clips of an MJPEG recording are requantised in the transform domain
// when the scan is reduced: the clip has the frames the pixel route (an
// --exact scan's clip) has, in the same order, each close to its picture,
// and it plays through without an error.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "batch/job/file_job.h"
#include "tests/batch/burst_video.h"
#include "media/av_owned.h"

namespace batch {
namespace {

using video::media::AvCodecContextPtr;
using video::media::AvFramePtr;
using video::media::AvInputPtr;
using video::media::AvPacketPtr;

struct ClipFrame {
  std::vector<std::uint8_t> packet;
  AvFramePtr picture;
};

std::vector<ClipFrame> ReadClip(const std::string& path) {
  std::vector<ClipFrame> frames;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return frames;
  AvInputPtr input(raw);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
  decoder->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return frames;
  AvPacketPtr packet(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    ClipFrame frame{{packet->data, packet->data + packet->size}, AvFramePtr(av_frame_alloc())};
    if (avcodec_send_packet(decoder.get(), packet.get()) < 0 ||
        avcodec_receive_frame(decoder.get(), frame.picture.get()) < 0)
      frame.picture.reset();
    frames.push_back(std::move(frame));
    av_packet_unref(packet.get());
  }
  return frames;
}

double LumaPsnr(const AVFrame& a, const AVFrame& b) {
  double squares = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const int d = a.data[0][y * a.linesize[0] + x] - b.data[0][y * b.linesize[0] + x];
      squares += d * d;
    }
  return squares == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * a.width * a.height / squares);
}

// The first clip of a scene splice; its start frame in *start.
std::string SpliceFirstClip(const std::string& path, ScanDecoding decoding, const std::string& folder,
                            std::int64_t* start) {
  JobSettings job;
  job.detector.kind = DetectorKind::Scene;
  job.detector.decoding = decoding;
  job.splice.dropMode = DropMode::Threshold;
  job.splice.dropValue = 2;
  job.output = ClipOutput::Reencode;
  FileProgress progress;
  const std::atomic<bool> cancel{false};
  const FileResult result = RunFileJob(path, folder, job, progress, cancel);
  EXPECT_EQ(result.status, FileResult::Status::Complete) << result.message;
  if (result.events.empty()) return {};
  *start = result.events.front().record.startFrame;
  return folder + "/" + ClipFileName(*start, ClipOutput::Reencode, path);
}

TEST(MjpegClips, ReducedScansRequantiseTheClipsCloseToThePixelRoute) {
  QTemporaryDir dir;
  const std::string burst = dir.filePath("burst.avi").toStdString();
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({burst, 80, {{30, 40}}}, &error)) << error;
  // A camera's quantiser, coarser than the clip writer's: the values move.
  const std::string camera = dir.filePath("camera.avi").toStdString();
  const std::string make = "ffmpeg -v error -y -i '" + burst + "' -c:v mjpeg -q:v 4 -pix_fmt yuvj420p '" + camera + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  std::int64_t exactStart = -1;
  std::int64_t reducedStart = -1;
  const std::string pixelClip = SpliceFirstClip(camera, ScanDecoding::Exact, dir.filePath("exact").toStdString(),
                                                &exactStart);
  const std::string requantised = SpliceFirstClip(camera, ScanDecoding::Reduced,
                                                  dir.filePath("reduced").toStdString(), &reducedStart);
  ASSERT_EQ(reducedStart, exactStart);
  const std::vector<ClipFrame> expected = ReadClip(pixelClip);
  const std::vector<ClipFrame> got = ReadClip(requantised);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(test_support::StripIndices(requantised), test_support::StripIndices(pixelClip));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_NE(got[i].picture, nullptr);
    ASSERT_NE(expected[i].picture, nullptr);
    // Other bytes: not the pixel route's encode, which this splice would
    // have given had it fallen back.
    EXPECT_NE(got[i].packet, expected[i].packet);
    EXPECT_GE(LumaPsnr(*got[i].picture, *expected[i].picture), 40.0);
  }
  // Huffman tables made for each picture keep the clip no larger than the
  // pixel route's, whose encoder makes them too.
  const auto requantisedBytes = std::filesystem::file_size(requantised);
  const auto pixelBytes = std::filesystem::file_size(pixelClip);
  std::printf("clip size: requantised %ju bytes, pixel route %ju bytes\n", static_cast<std::uintmax_t>(requantisedBytes),
              static_cast<std::uintmax_t>(pixelBytes));
  EXPECT_LE(requantisedBytes, pixelBytes);
  const std::string play = "ffmpeg -v error -xerror -i '" + requantised + "' -f null - 2>'" + requantised + ".log'";
  EXPECT_EQ(std::system(play.c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(requantised + ".log"), 0u);
}

}  // namespace
}  // namespace batch
