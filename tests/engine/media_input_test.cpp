// Opening an input through the media core with its options: the name rule
// and the stop flag, the streams read beside the video and what the packet
// observer sees of them, and the decoder's configuration before it opens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/synthetic_video.h"
#include "media/decode_loop.h"
#include "media/media_input.h"

namespace {

namespace fs = std::filesystem;
using video::VideoError;
using video::media::AvFramePtr;
using video::media::AvPacketPtr;
using video::media::DecodeLoop;
using video::media::DecoderOptions;
using video::media::InputNames;
using video::media::InputOptions;
using video::media::MediaInput;
using video::media::OtherStreams;

// Makes one ten-frame clip with sound in a folder of its own and opens it through MediaInput::Open
// under differing options. SetUpTestSuite writes the clip once, the tests only read it, and
// TearDownTestSuite removes the folder. The checks go step by step deeper: the result of the open
// alone, then packets pulled by ReadVideoPacket and seen by the observer, then a frame decoded by
// DecodeLoop, which draws its packets from the same input.
constexpr int kFrames = 10;

class MediaInputOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process number keeps two runs on one machine out of each other's folder.
    dir_ = fs::temp_directory_path() / ("media_input_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    test::SyntheticSpec spec;
    spec.path = (dir_ / "take:1.avi").string();  // a colon, as a camera's time of day puts in a name
    spec.frameCount = kFrames;
    // Without a sound stream the observer test would have nothing to discard or read.
    spec.withAudio = true;
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo(spec, test::PaintIndex, &error)) << error;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Clip() { return (dir_ / "take:1.avi").string(); }
  static fs::path dir_;
};

fs::path MediaInputOptions::dir_;

TEST_F(MediaInputOptions, NamesAndTheStopFlag) {
  const std::atomic<bool> stopped{true};
  struct Case {
    const char* name;
    std::string path;  // relative to the test's folder
    InputNames names;
    const std::atomic<bool>* stop;
    VideoError error;
    // FFmpeg's own code is compared too, because NotAVideo alone cannot tell an unknown protocol
    // from a stop.
    int code;
  } cases[] = {
      {"a colon in a file's name is no protocol", "take:1.avi", InputNames::FilesOnly, nullptr, VideoError::None, 0},
      {"taken as a URL, it names one", "take:1.avi", InputNames::AnyUrl, nullptr, VideoError::NotAVideo,
       AVERROR_PROTOCOL_NOT_FOUND},
      {"a URL of another protocol is a file's name", "data:,x", InputNames::FilesOnly, nullptr,
       VideoError::FileMissing, AVERROR(ENOENT)},
      {"stopped before the open", "take:1.avi", InputNames::FilesOnly, &stopped, VideoError::NotAVideo, AVERROR_EXIT},
  };
  // The working directory belongs to the whole process, so it is put back after the loop; the loop
  // uses EXPECT, which does not leave the test early.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);  // relative names: an absolute one never looks like a URL
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputOptions options;
    options.names = c.names;
    options.stop = c.stop;
    const MediaInput::OpenResult opened = MediaInput::Open(c.path, options, DecoderOptions{});
    EXPECT_EQ(opened.error, c.error) << opened.detail;
    EXPECT_EQ(opened.code, c.code) << opened.detail;
    EXPECT_EQ(opened.input != nullptr, c.error == VideoError::None);
  }
  fs::current_path(before);
}

TEST_F(MediaInputOptions, TheObserverSeesTheStreamsRead) {
  for (const OtherStreams others : {OtherStreams::Discarded, OtherStreams::AudioRead}) {
    SCOPED_TRACE(others == OtherStreams::Discarded ? "discarded" : "audio read");
    // Declared before the input that holds the callback, so the reference the callback captures
    // outlives it.
    std::map<AVMediaType, int> observed;
    InputOptions options;
    options.otherStreams = others;
    options.packetObserver = [&](const AVFormatContext& format, const AVPacket& packet) {
      ++observed[format.streams[packet.stream_index]->codecpar->codec_type];
    };
    MediaInput::OpenResult opened = MediaInput::Open(Clip(), options, DecoderOptions{});
    ASSERT_TRUE(opened.input) << opened.detail;
    AvPacketPtr packet(av_packet_alloc());
    int videoPackets = 0;
    // An error ends this loop just as the end of the file does; the frame count below tells the
    // two apart.
    while (opened.input->ReadVideoPacket(packet.get()) == 0) {
      EXPECT_EQ(packet->stream_index, opened.input->StreamIndex());
      ++videoPackets;
      av_packet_unref(packet.get());
    }
    EXPECT_EQ(videoPackets, kFrames);
    EXPECT_EQ(observed[AVMEDIA_TYPE_VIDEO], kFrames);
    if (others == OtherStreams::AudioRead) {
      EXPECT_GT(observed[AVMEDIA_TYPE_AUDIO], 0);
    } else {
      // count() looks the key up without adding it, so this proves that no audio packet reached
      // the observer.
      EXPECT_EQ(observed.count(AVMEDIA_TYPE_AUDIO), 0u);
    }
  }
}

TEST_F(MediaInputOptions, ConfigureSetsTheDecoderBeforeItOpens) {
  DecoderOptions options;
  options.threads = 1;
  // If this callback were not called, its own checks would pass unnoticed; the frame size at the
  // end shows that it ran.
  options.configure = [](const AVCodec& codec, AVCodecContext* decoder) {
    EXPECT_EQ(codec.id, AV_CODEC_ID_MJPEG);
    EXPECT_EQ(decoder->width, 64);  // the stream's parameters are there
    // lowres counts halvings, so 1 turns a width of 64 into 32.
    decoder->lowres = 1;
  };
  InputOptions names;
  names.names = InputNames::FilesOnly;
  MediaInput::OpenResult opened = MediaInput::Open(Clip(), names, options);
  ASSERT_TRUE(opened.input) << opened.detail;
  MediaInput* input = opened.input.get();
  // The loop borrows the decoder and the input, so opened has to outlive it.
  DecodeLoop loop(input->Decoder(), [input](AVPacket* packet) { return input->ReadVideoPacket(packet); });
  AvFramePtr frame(av_frame_alloc());
  ASSERT_EQ(loop.Next(frame.get()), DecodeLoop::Status::Frame);
  EXPECT_EQ(frame->width, 32);  // decoded at half size: the option held
  EXPECT_EQ(frame->height, 24);
}

// The one opener for what is not a file probed for its format: a demuxer
// named with its options, and a deadline that cuts off an open left waiting.
TEST(OpenInput, ANamedDemuxerTakesItsOptions) {
  const fs::path raw = fs::temp_directory_path() / ("open_input_raw_" + std::to_string(getpid()));
  {
    std::FILE* file = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string pixels(8 * 4 * 3, '\x40');  // three grey 8 x 4 pictures
    std::fwrite(pixels.data(), 1, pixels.size(), file);
    std::fclose(file);
  }
  struct Case {
    const char* name;
    std::string input;
    std::string format;
    std::vector<std::pair<std::string, std::string>> settings;
    int width;  // of the first stream; 0: the open fails
  } cases[] = {
      {"a graph, no file", "testsrc2=size=32x16:rate=5", "lavfi", {}, 32},
      {"raw pictures take their size from the options", raw.string(), "rawvideo",
       {{"video_size", "8x4"}, {"pixel_format", "gray"}}, 8},
      {"an unknown demuxer", raw.string(), "no-such-demuxer", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputOptions options;
    options.format = c.format;
    options.settings = c.settings;
    video::media::AvInputPtr input;
    const video::media::InputOpening opening =
        video::media::OpenInput(c.input, options, video::media::StreamInfo::Read, &input);
    if (c.width == 0) {
      EXPECT_EQ(opening.code, AVERROR_DEMUXER_NOT_FOUND);
      EXPECT_FALSE(input);
      continue;
    }
    ASSERT_EQ(opening.code, 0) << video::media::AvErrorText(opening.code);
    ASSERT_GE(input->nb_streams, 1u);
    EXPECT_EQ(input->streams[0]->codecpar->width, c.width);
  }
  fs::remove(raw);
}

TEST(OpenInput, TheDeadlineCutsOffAServerThatNeverAnswers) {
  // A listening socket that takes the connection and says nothing: the
  // HTTP open waits for its answer until the deadline (or the stop flag).
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(server, 4), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  for (const bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "the stop flag" : "the time limit");
    const std::atomic<bool> stopped{byStop};
    video::media::InputDeadline deadline(&stopped);
    InputOptions options;
    options.deadline = &deadline;
    options.stepLimitMs = byStop ? 600000 : 200;  // the stop alone must end the first
    video::media::AvInputPtr input;
    const video::media::InputOpening opening =
        video::media::OpenInput(url, options, video::media::StreamInfo::Read, &input);
    EXPECT_EQ(opening.code, AVERROR_EXIT) << video::media::AvErrorText(opening.code);
    EXPECT_EQ(opening.failedAt, video::media::OpenStep::Open);
    EXPECT_FALSE(input);
  }
  close(server);
}

}  // namespace
