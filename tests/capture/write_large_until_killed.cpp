// Writes a recording of noise pictures (which no lossless codec can shrink)
// through the recording writer as fast as the encoder goes, into the file
// named by the first argument, and prints "past" once the file holds more
// than the second argument's bytes. It then goes on writing until the
// process is killed, so the kill lands while the file grows. With a third
// argument "finish" it finishes the file there instead and prints
// "finished"; with "full" the disk is full at the second argument's bytes,
// and it prints "full N", N the frames the writer says the file holds;
// "sound" records 48 kHz stereo sound beside the pictures until killed.
// Used by the test that ends a recording beyond the first GiB within
// seconds.
extern "C" {
#include <libavutil/channel_layout.h>
}

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/support/failing_disk.h"
#include "capture/file_sink.h"
#include "capture/recording_writer.h"

namespace {

using namespace video::engine::capture;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerSecond = 25;
constexpr int kSampleRate = 48000;

// One noise picture; every frame written shares its pixels.
video::media::AvFramePtr NoisePicture() {
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  std::mt19937 random(7);
  for (AVBufferRef* buffer : frame->buf)
    if (buffer)
      for (std::size_t i = 0; i < buffer->size; ++i) buffer->data[i] = static_cast<std::uint8_t>(random());
  return frame;
}

// 40 ms of a quiet tone: the sound of one picture.
video::media::AvFramePtr Sound(std::int64_t frame) {
  video::media::AvFramePtr sound = video::media::MakeAvFrame();
  sound->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&sound->ch_layout, 2);
  sound->sample_rate = kSampleRate;
  sound->nb_samples = kSampleRate / kFramesPerSecond;
  if (av_frame_get_buffer(sound.get(), 0) < 0) return {};
  auto* samples = reinterpret_cast<std::int16_t*>(sound->data[0]);
  for (int i = 0; i < sound->nb_samples; ++i)
    samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(((frame * sound->nb_samples + i) % 100) * 20);
  return sound;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const long long pastBytes = std::atoll(argv[2]);
  const bool finish = argc > 3 && std::strcmp(argv[3], "finish") == 0;
  const bool full = argc > 3 && std::strcmp(argv[3], "full") == 0;
  const bool sound = argc > 3 && std::strcmp(argv[3], "sound") == 0;
  RecordingPlan plan;
  plan.fileName = QString::fromLocal8Bit(argv[1]);
  plan.width = kWidth;
  plan.height = kHeight;
  plan.framesPerSecond = kFramesPerSecond;
  plan.sourcePixelFormat = "yuv420p";
  plan.compression.codec = VideoCodec::UtVideo;
  plan.withAudio = sound;
  plan.sampleRate = kSampleRate;
  plan.channels = 2;
  if (full) {
    int averror = 0;
    plan.sink = std::make_shared<test::FailingDisk>(FileSink::Create(plan.fileName, &averror), pastBytes);
  }
  video::VideoError error = video::VideoError::None;
  QString detail;
  std::unique_ptr<RecordingWriter> writer = RecordingWriter::Create(plan, &error, &detail);
  const video::media::AvFramePtr noise = NoisePicture();
  if (!writer || !noise) {
    std::fprintf(stderr, "cannot record: %s\n", detail.toLocal8Bit().constData());
    return 1;
  }
  bool told = false;
  for (std::int64_t frame = 0;; ++frame) {
    video::media::AvFramePtr ref(av_frame_clone(noise.get()));
    const std::int64_t stampUs = frame * 1'000'000 / kFramesPerSecond;
    writer->Push(FrameKind::Video, std::move(ref), stampUs, WhenFull::Wait);
    if (sound) writer->Push(FrameKind::Audio, Sound(frame), stampUs, WhenFull::Wait);
    if (full && writer->Error() != video::VideoError::None) {
      writer->Finish();
      std::printf("full %lld\n", static_cast<long long>(writer->VideoFramesWritten()));
      return 0;
    }
    if (writer->Error() != video::VideoError::None) return 1;
    if (!told && writer->Stats().bytes > pastBytes) {
      if (finish) {
        const bool whole = writer->Finish() == video::VideoError::None;
        std::printf(whole ? "finished\n" : "failed\n");
        return whole ? 0 : 1;
      }
      std::printf("past\n");
      std::fflush(stdout);
      told = true;
    }
  }
}
