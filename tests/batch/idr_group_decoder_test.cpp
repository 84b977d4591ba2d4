// H.264 groups decoded side by side give, picture for picture, what one
// decoder gives reduced the same way; a group starts only where a fresh
// decoder can start.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>

#include "batch/scan/idr_group_decoder.h"
#include "batch/scan/media_reader.h"
#include "batch/scan/non_reference_packets.h"
#include "batch/job/scene_frame_analyser.h"
#include "tests/batch/broken_files.h"
#include "tests/support/program_run.h"

namespace batch {
namespace {

// Turns the 320 x 240 test pictures into 40 x 30.
constexpr int kFactor = 8;

struct Picture {
  std::int64_t pts = 0;
  cv::Mat reduced;
};

// Every picture of path's video stream, through decode (send, receive; a
// null packet flushes), reduced by kFactor as the scan reduces a picture.
template <typename Send, typename Receive>
std::vector<Picture> DecodeAll(const std::string& path, Send send, Receive receive, bool reduceHere) {
  video::media::AvInputPtr input;
  EXPECT_EQ(OpenRecordingFile(path, nullptr, &input), 0);
  if (!input) return {};
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  std::vector<Picture> pictures;
  video::media::AvFramePtr frame(av_frame_alloc());
  video::media::FrameConverter converter;
  cv::Mat grey;
  auto drain = [&] {
    while (receive(frame.get()) == 0) {
      cv::Mat reduced;
      if (reduceHere) {
        const cv::Mat luma = LumaOf(*frame, converter, grey);
        const cv::Size size(luma.cols / kFactor, luma.rows / kFactor);
        AverageBlocks(luma(cv::Rect(0, 0, size.width * kFactor, size.height * kFactor)), kFactor, reduced);
      } else {
        reduced = LumaOf(*frame, converter, grey).clone();
      }
      pictures.push_back({frame->best_effort_timestamp, reduced});
      av_frame_unref(frame.get());
    }
  };
  video::media::AvPacketPtr packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      while (send(packet.get()) == AVERROR(EAGAIN)) drain();
      drain();
    }
    av_packet_unref(packet.get());
  }
  send(nullptr);
  drain();
  return pictures;
}

AVCodecParameters* ParametersOf(const std::string& path, video::media::AvInputPtr* input) {
  if (OpenRecordingFile(path, nullptr, input) != 0 || avformat_find_stream_info(input->get(), nullptr) < 0) return nullptr;
  const int stream = av_find_best_stream(input->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  return stream < 0 ? nullptr : (*input)->streams[stream]->codecpar;
}

TEST(IdrGroupDecoding, GivesOneDecodersPicturesReducedAndStartsGroupsOnlyWhereADecoderCan) {
  QTemporaryDir dir;
  auto encode = [&](const char* name, QStringList options) {
    const QString path = dir.filePath(name);
    options = QStringList{"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v", "libx264",
                          "-preset", "veryfast", "-g", "12", "-bf", "3"} +
              options + QStringList{path};
    const test::ProgramRun made = test::RunProgram("ffmpeg", options, 60000);
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    return path.toStdString();
  };
  struct Case {
    std::string path;
    bool manyGroups;
  } cases[] = {
      // Parameter sets in the extradata, length prefixes, a B-pyramid.
      {encode("pyramid.mkv", {"-x264-params", "b-pyramid=normal"}), true},
      // Start codes, the parameter sets again before every IDR.
      {encode("repeated.ts", {}), true},
      // One IDR at the start, recovery points after it: one group.
      {encode("open.mkv", {"-x264-params", "keyint=100:open-gop=1"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    video::media::AvInputPtr input;
    const AVCodecParameters* parameters = ParametersOf(c.path, &input);
    ASSERT_NE(parameters, nullptr);
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    ASSERT_NE(codec, nullptr);
    const DecoderTuning tuning = TuningFor(ScanDecoding::Reduced, *codec, kFactor, 1);
    ASSERT_TRUE(IdrGroupDecoder::Suits(*codec, tuning, kFactor));

    video::media::AvCodecContextPtr single(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(single.get(), parameters);
    ApplyTuning(tuning, *codec, single.get());
    single->pkt_timebase = AVRational{1, 90000};
    ASSERT_EQ(avcodec_open2(single.get(), codec, nullptr), 0);
    const std::vector<Picture> expected = DecodeAll(
        c.path, [&](const AVPacket* p) { return avcodec_send_packet(single.get(), p); },
        [&](AVFrame* f) { return avcodec_receive_frame(single.get(), f); }, true);

    std::string error;
    std::unique_ptr<IdrGroupDecoder> groups =
        IdrGroupDecoder::Open(*codec, *parameters, AVRational{1, 90000}, tuning, kFactor, 3, &error);
    ASSERT_TRUE(groups) << error;
    const std::vector<Picture> got = DecodeAll(
        c.path, [&](const AVPacket* p) { return groups->SendPacket(p); },
        [&](AVFrame* f) { return groups->ReceiveFrame(f); }, false);

    EXPECT_EQ(groups->GroupsStarted() > 1, c.manyGroups) << groups->GroupsStarted();
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_EQ(expected.size(), 100u);
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].pts, expected[i].pts);
      ASSERT_EQ(got[i].reduced.size(), cv::Size(320 / kFactor, 240 / kFactor));
      EXPECT_EQ(cv::norm(got[i].reduced, expected[i].reduced, cv::NORM_INF), 0.0);
    }
  }
}

// A scan stopped halfway ends with the reason, and the decoders' threads
// stop with the reader, whether they are decoding, waiting for packets or
// holding pictures the reader never took.
TEST(IdrGroupDecoding, AScanStoppedHalfwayEndsAndItsDecodersStop) {
  // 25 x 20 = 500 pictures with a key frame at least every 10, so much is left to decode when the
  // scan stops.
  QTemporaryDir dir;
  const std::string path = dir.filePath("v.mkv").toStdString();
  const test::ProgramRun made = test::RunProgram(
      "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=20", "-c:v", "libx264", "-preset",
                 "ultrafast", "-g", "10", "-bf", "2", QString::fromStdString(path)},
      60000);
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  for (const int readFrames : {0, 1, 30}) {
    SCOPED_TRACE(readFrames);
    // Declared before the reader, which is given its address, so the flag outlives the reader and
    // its threads.
    std::atomic<bool> cancel{false};
    MediaReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, 2, &error, &cancel,
                            {ScanDecoding::Reduced, 40, WholeFrames::NotNeeded, PictureViewers::DetectorOnly}))
        << error;
    // Shows that the reduced scan was in fact chosen for this file.
    ASSERT_EQ(reader.Info().reducedBy, 8);
    DecodedFrame frame;
    for (int i = 0; i < readFrames; ++i) ASSERT_EQ(reader.Next(frame, &error), MediaReader::Status::Frame);
    // The reader is destroyed at the end of this pass, with the flag still unset; a thread that
    // did not stop would hang the test here.
    if (readFrames == 0) continue;  // dropped before the first picture was taken
    cancel = true;
    MediaReader::Status status = MediaReader::Status::Frame;
    // Pictures may still arrive after the flag is set. They are counted, and the total must stay
    // below 500 to show that the scan did not run to the end.
    std::int64_t more = 0;
    while ((status = reader.Next(frame, &error)) == MediaReader::Status::Frame) ++more;
    EXPECT_EQ(status, MediaReader::Status::Broken);
    EXPECT_EQ(error, "stopped before the end");
    EXPECT_LT(readFrames + more, 500);
  }
}


// In an MP4 or Matroska stream each NAL unit follows its length. A 4-byte
// length of 256 to 511 starts 00 00 01, as a start code does: such a packet
// is still read by its lengths, so a P slice is neither an IDR (a group
// would start where no decoder can) nor droppable.
TEST(IdrGroupDecoding, LengthPrefixedPacketsAreReadByTheirLengthsEvenWhenTheyLookLikeStartCodes) {
  const std::uint8_t avcC[] = {1, 0x64, 0, 0x1f, 0xff, 0xe0, 0};  // 4-byte lengths, no parameter sets
  AVCodecParameters parameters{};
  parameters.codec_id = AV_CODEC_ID_H264;
  parameters.extradata = const_cast<std::uint8_t*>(avcC);
  parameters.extradata_size = sizeof avcC;
  const NonReferencePackets nals(parameters);
  // One NAL of `length` bytes after its 4-byte length; the payload bytes
  // are 0x88, which never form a start code.
  auto packet = [](std::uint8_t header, std::size_t length) {
    std::vector<std::uint8_t> p = {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                   std::uint8_t(length), header};
    p.resize(4 + length, 0x88);
    return p;
  };
  std::vector<std::uint8_t> annexB = {0, 0, 0, 1, 0x65};  // a muxer that kept start codes
  annexB.resize(300, 0x88);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    bool idr;
    bool droppable;
  } cases[] = {
      {"P slice, length 0x185 (header byte 0x85 after 00 00 01)", packet(0x41, 0x185), false, false},
      {"P slice, length 0x101 (byte 0x01 after 00 00 01)", packet(0x41, 0x101), false, false},
      {"P slice, short", packet(0x41, 40), false, false},
      {"non-reference slice, length 0x120", packet(0x01, 0x120), false, true},
      {"IDR slice, length 0x1ff", packet(0x65, 0x1ff), true, false},
      {"start codes in a length-prefixed stream", annexB, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NonReferencePackets::Starts starts;
    const int size = static_cast<int>(c.data.size());
    ASSERT_TRUE(nals.Read(c.data.data(), size, &starts));
    EXPECT_EQ(starts.idr, c.idr);
    EXPECT_EQ(nals.Droppable(c.data.data(), size), c.droppable);
  }
}

// The reader's frames of a large H.264 picture are the same whether its
// groups are decoded side by side (2 or 16 threads) or by one decoder on
// one thread: every picture, each in its place, the same non-reference
// pictures left out. Every packet of the file begins with a NAL of 0x185
// bytes, whose length reads 00 00 01 85 (a start code and an IDR header).
TEST(IdrGroupDecoding, TheReadersFramesAreTheSameAtEveryThreadCount) {
  QTemporaryDir dir;
  const std::string encoded = dir.filePath("plain.mp4").toStdString();
  const std::string path = dir.filePath("filler.mkv").toStdString();
  std::string error;
  ASSERT_TRUE(test_support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=960x540:r=25:d=4", "-c:v", "libx264",
                                       "-preset", "veryfast", "-g", "25", "-bf", "3", encoded},
                                      &error))
      << error;
  ASSERT_TRUE(test_support::PrefixFillerNals(encoded, path, 0x185, &error)) << error;
  struct Reading {
    std::vector<std::int64_t> pts;
    std::vector<bool> standIns;
    std::vector<cv::Mat> reduced;
    std::int64_t damaged = 0;
  };
  auto read = [&](int threads) {
    Reading reading;
    MediaReader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(path, threads, &error, nullptr,
                            {ScanDecoding::Reduced, 160, WholeFrames::NotNeeded, PictureViewers::DetectorOnly}))
        << error;
    const int factor = 6;  // 960 to 160
    video::media::FrameConverter converter;
    cv::Mat grey;
    DecodedFrame frame;
    while (reader.Next(frame, &error) == MediaReader::Status::Frame) {
      EXPECT_EQ(frame.index, static_cast<std::int64_t>(reading.pts.size()));
      reading.pts.push_back(frame.pts);
      reading.standIns.push_back(frame.standIn);
      cv::Mat luma = LumaOf(*frame.frame, converter, grey).clone();
      if (reader.Info().reducedBy == 1) {
        cv::Mat reduced;
        AverageBlocks(luma(cv::Rect(0, 0, luma.cols / factor * factor, luma.rows / factor * factor)), factor, reduced);
        luma = reduced;
      }
      reading.reduced.push_back(luma);
    }
    reading.damaged = reader.Facts().damagedFrames;
    return reading;
  };
  const Reading single = read(1);
  ASSERT_EQ(single.pts.size(), 100u);
  EXPECT_EQ(single.damaged, 0);
  for (const int threads : {2, 16}) {
    SCOPED_TRACE(threads);
    const Reading got = read(threads);
    ASSERT_EQ(got.pts, single.pts);
    EXPECT_EQ(got.standIns, single.standIns);
    EXPECT_EQ(got.damaged, 0);
    for (std::size_t i = 0; i < got.reduced.size(); ++i) {
      ASSERT_EQ(got.reduced[i].size(), single.reduced[i].size()) << i;
      EXPECT_EQ(cv::norm(got.reduced[i], single.reduced[i], cv::NORM_INF), 0.0) << i;
    }
  }
}

}  // namespace
}  // namespace batch

namespace batch {
namespace {

// The decoders' full-size pictures stay within the budget at 16 threads,
// on short groups (many decoders side by side) and on one long group
// (frame threads: more packets than the decoders take ahead, so that the
// group is decoded while it is still being read), and the pictures are
// still one decoder's. Without the budget the same decoding holds more
// than it allows.
TEST(IdrGroupDecoding, FullSizePicturesHeldStayWithinTheBudgetAtSixteenThreads) {
  QTemporaryDir dir;
  auto encode = [&](const char* name, const char* keyint) {
    const QString path = dir.filePath(name);
    const test::ProgramRun made = test::RunProgram(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=10", "-c:v", "libx264", "-preset",
                   "veryfast", "-refs", "3", "-bf", "2", "-g", keyint, "-sc_threshold", "0", path},
        120000);
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    return path.toStdString();
  };
  constexpr int kBudgetPictures = 10;
  constexpr std::size_t kBudgetBytes = kBudgetPictures * 1280u * 720u * 3 / 2;
  const std::string shortGroups = encode("short.mkv", "8"), oneGroup = encode("long.mkv", "1000");
  for (const std::string& path : {shortGroups, oneGroup}) {
    SCOPED_TRACE(path);
    video::media::AvInputPtr input;
    const AVCodecParameters* parameters = ParametersOf(path, &input);
    ASSERT_NE(parameters, nullptr);
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    const DecoderTuning tuning = TuningFor(ScanDecoding::Reduced, *codec, kFactor, 16);
    auto decode = [&](std::size_t budgetBytes, int* peak, int* budget) {
      std::string error;
      std::unique_ptr<IdrGroupDecoder> groups = IdrGroupDecoder::Open(*codec, *parameters, AVRational{1, 1000}, tuning,
                                                                      kFactor, 16, &error, budgetBytes);
      EXPECT_TRUE(groups) << error;
      if (!groups) return std::vector<Picture>{};
      std::vector<Picture> got = DecodeAll(
          path, [&](const AVPacket* p) { return groups->SendPacket(p); },
          [&](AVFrame* f) { return groups->ReceiveFrame(f); }, false);
      *peak = groups->PeakHeldPictures();
      *budget = groups->PictureBudget();
      return got;
    };
    int peak = 0, budget = 0, unboundedPeak = 0, unboundedBudget = 0;
    const std::vector<Picture> bounded = decode(kBudgetBytes, &peak, &budget);
    const std::vector<Picture> unbounded = decode(std::size_t{1} << 40, &unboundedPeak, &unboundedBudget);
    EXPECT_EQ(budget, kBudgetPictures);
    EXPECT_GT(peak, 0);  // the pictures are counted at all
    EXPECT_LE(peak, budget);
    EXPECT_GT(unboundedPeak, budget);
    ASSERT_EQ(bounded.size(), 250u);
    ASSERT_EQ(unbounded.size(), bounded.size());
    for (std::size_t i = 0; i < bounded.size(); ++i) {
      EXPECT_EQ(bounded[i].pts, unbounded[i].pts) << i;
      EXPECT_EQ(cv::norm(bounded[i].reduced, unbounded[i].reduced, cv::NORM_INF), 0.0) << i;
    }
  }
}

}  // namespace
}  // namespace batch
