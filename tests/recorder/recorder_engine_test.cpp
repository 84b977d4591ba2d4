// The recorder on the real engine, offscreen: the built-in test pattern is
// chosen through scripted driver dialogs, recorded, read back with
// libavformat, and played in the window to its end.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "recorder/error_code_text.h"
#include "recorder_test_support.h"
#include "tests/support/guarded_fifo.h"
#include "video/engine/capture/scripted_capture_dialogs.h"
#include "capture/test_pattern_device.h"
#include "video/engine/video_engine.h"

namespace recorder {
namespace {

using test::Button;
using test::Describe;
using test::WaitFor;

struct FileFacts {
  bool opened = false;
  int videoPackets = 0;
  int decodedFrames = 0;
  std::int64_t headerFrames = 0;  // from the index the finished file carries
  double framesPerSecond = 0;
  int width = 0;
};

// Reads every packet of the first video stream and decodes them all.
FileFacts ReadBack(const QString& path) {
  FileFacts facts;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return facts;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
      raw, [](AVFormatContext* c) { avformat_close_input(&c); });
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return facts;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return facts;
  AVStream* stream = input->streams[index];
  facts.opened = true;
  facts.headerFrames = stream->nb_frames;
  facts.framesPerSecond = av_q2d(av_guess_frame_rate(input.get(), stream, nullptr));
  facts.width = stream->codecpar->width;

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  if (!codec || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return facts;
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  const auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) ++facts.decodedFrames;
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // Empty packets keep real time in AVI (skipped frames); they decode to nothing.
    if (packet->stream_index == index && packet->size > 0) {
      ++facts.videoPackets;
      if (avcodec_send_packet(decoder.get(), packet.get()) == 0) drain();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return facts;
}

// A window on the real engine whose "&Choose Camera" picks the test pattern.
struct RealRecorder {
  video::engine::VideoEngine engine;
  std::unique_ptr<RecorderWindow> window;

  RealRecorder() {
    auto dialogs = std::make_unique<video::engine::capture::ScriptedCaptureDialogs>();
    dialogs->sourceName = video::engine::capture::TestPatternDevice::kName;
    engine.SetCaptureDialogs(std::move(dialogs));
    window = std::make_unique<RecorderWindow>(engine, "no-skin-here.skf");
    window->show();
  }
  ~RealRecorder() { window.reset(); }  // the window goes before the engine, as in the program

  void Click(const char* name) {
    QPushButton* button = Button(*window, name);
    ASSERT_TRUE(button->isEnabled()) << name << " in " << Describe(window->EnabledSet()).toStdString()
                                     << "; status: " << window->StatusText().toStdString();
    button->click();
  }
  void SetText(const char* box, const QString& text) { window->findChild<QLineEdit*>(box)->setText(text); }
  QString State() const { return Describe(window->EnabledSet()); }
};

void RunFor(int ms) {
  WaitFor([] { return false; }, ms);
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RecorderOnEngine, RecordsTheTestPatternBesideEarlierTakesAndPlaysTheFileToItsEnd) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString old = folder.filePath("take.avi");
  const QString take = folder.filePath("take-2.avi");
  {  // an earlier take: neither Choose Camera nor Start may touch it
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video");
  }

  RealRecorder r;
  r.SetText("txtOutputFilename", old);
  r.Click("SetDriver");
  ASSERT_EQ(r.State(), "Camera chosen") << r.window->StatusText().toStdString();
  EXPECT_EQ(r.window->StatusText(), "Status");
  EXPECT_EQ(Contents(old), "not a video");

  r.Click("Start");
  ASSERT_EQ(r.State(), "Recording") << r.window->StatusText().toStdString();
  EXPECT_TRUE(r.window->StatusText().startsWith("Recording take-2.avi: 0:00:0"))
      << r.window->StatusText().toStdString();
  // The figures come once a second while recording.
  EXPECT_TRUE(WaitFor([&] { return r.window->StatusText().startsWith("Recording take-2.avi: 0:00:02"); },
                      8000))
      << r.window->StatusText().toStdString();
  RunFor(500);
  r.Click("cmdStop");
  ASSERT_EQ(r.State(), "Idle") << r.window->StatusText().toStdString();
  EXPECT_TRUE(r.engine.VideoArea()->isHidden());
  EXPECT_TRUE(r.window->StatusText().startsWith("Recorded take-2.avi: 0:00:0"))
      << r.window->StatusText().toStdString();
  EXPECT_TRUE(r.window->StatusText().endsWith(" MB, 0 frames dropped")) << r.window->StatusText().toStdString();
  EXPECT_EQ(Contents(old), "not a video");

  // The next take, as a user makes it: the camera chosen again, Start again.
  r.Click("SetDriver");
  r.Click("Start");
  ASSERT_EQ(r.State(), "Recording") << r.window->StatusText().toStdString();
  RunFor(1000);
  r.Click("cmdStop");
  EXPECT_TRUE(r.window->StatusText().startsWith("Recorded take-3.avi")) << r.window->StatusText().toStdString();
  EXPECT_EQ(Contents(old), "not a video");
  EXPECT_GT(QFileInfo(folder.filePath("take-3.avi")).size(), 0);

  const FileFacts recorded = ReadBack(take);
  ASSERT_TRUE(recorded.opened);
  ASSERT_GT(recorded.framesPerSecond, 0);
  // Three seconds in real time, give or take the start and a busy machine.
  EXPECT_GE(recorded.videoPackets, recorded.framesPerSecond * 2);
  EXPECT_LE(recorded.videoPackets, recorded.framesPerSecond * 5);
  EXPECT_EQ(recorded.decodedFrames, recorded.videoPackets);

  r.SetText("txtInputFilename", take);
  r.Click("cmdInitfromfile");
  ASSERT_EQ(r.State(), "File loaded") << r.window->StatusText().toStdString();
  EXPECT_FALSE(r.engine.VideoArea()->isHidden());
  r.Click("cmdStartPb");
  ASSERT_EQ(r.State(), "Playing") << r.window->StatusText().toStdString();
  EXPECT_TRUE(WaitFor([&] { return r.State() == "Stopped"; }, 15000))
      << r.State().toStdString() << "; status: " << r.window->StatusText().toStdString();

  r.Click("cmdClose");
  EXPECT_EQ(r.State(), "Idle") << r.window->StatusText().toStdString();
  EXPECT_TRUE(r.engine.VideoArea()->isHidden());
}

// Opening a FIFO for writing waits for a reader: on the window's thread it
// would freeze the window. Start refuses it at once and the window goes on.
TEST(RecorderOnEngine, AFifoInTheRecordBoxIsRefusedAtOnce) {
  QTemporaryDir folder;
  const ::test::GuardedFifo fifo(folder.filePath("pipe.avi").toStdString());
  ASSERT_TRUE(fifo.Made());
  RealRecorder r;
  r.SetText("txtOutputFilename", QString::fromStdString(fifo.Path()));
  r.Click("SetDriver");
  ASSERT_EQ(r.State(), "Camera chosen") << r.window->StatusText().toStdString();
  QElapsedTimer clock;
  clock.start();
  r.Click("Start");
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_FALSE(fifo.ReaderWasNeeded()) << "Start opened the FIFO";
  EXPECT_EQ(r.State(), "Camera chosen") << r.window->StatusText().toStdString();
  EXPECT_TRUE(r.window->StatusText().startsWith("Save Movie Init: ")) << r.window->StatusText().toStdString();
  // The window answers: a file named next records.
  r.SetText("txtOutputFilename", folder.filePath("take.avi"));
  r.Click("Start");
  EXPECT_EQ(r.State(), "Recording") << r.window->StatusText().toStdString();
  r.Click("cmdStop");
  EXPECT_EQ(r.State(), "Idle") << r.window->StatusText().toStdString();
}

TEST(RecorderOnEngine, ClosingTheProgramWhileRecordingFinishesTheFile) {
  QTemporaryDir folder;
  const QString take = folder.filePath("unstopped.avi");
  {
    RealRecorder r;
    r.SetText("txtOutputFilename", take);
    r.Click("SetDriver");
    r.Click("Start");
    ASSERT_EQ(r.State(), "Recording") << r.window->StatusText().toStdString();
    RunFor(1500);
    r.window->close();
  }  // the window, then the engine, as when the program ends

  const FileFacts recorded = ReadBack(take);
  ASSERT_TRUE(recorded.opened);
  EXPECT_GT(recorded.videoPackets, 0);
  // A file left unfinished has no frame count in its header.
  EXPECT_GT(recorded.headerFrames, 0);
  EXPECT_EQ(recorded.decodedFrames, recorded.videoPackets);
}

// A small file system of its own (tmpfs; needs root, as in CI), unmounted
// at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const QString& size) {
    mounted_ = folder_.isValid() &&
               QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder_.path()}) == 0;
  }
  ~SmallDisk() {
    if (mounted_) QProcess::execute("umount", {folder_.path()});
  }
  bool Mounted() const { return mounted_; }
  QString FilePath(const QString& name) const { return folder_.filePath(name); }

 private:
  QTemporaryDir folder_;
  bool mounted_ = false;
};

TEST(RecorderOnEngine, AFullDiskEndsTheRecordingAtOnceAndKeepsEveryWholeFrame) {
  SmallDisk disk("3m");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (not root?)";
  const QString take = disk.FilePath("take.avi");
  RealRecorder r;
  r.SetText("txtOutputFilename", take);
  r.Click("SetDriver");
  r.Click("Start");
  ASSERT_EQ(r.State(), "Recording") << r.window->StatusText().toStdString();
  // No Stop: the recording ends by itself, as after a Stop.
  ASSERT_TRUE(WaitFor([&] { return r.State() == "Idle"; }, 20000))
      << r.State().toStdString() << "; status: " << r.window->StatusText().toStdString();
  EXPECT_TRUE(r.engine.VideoArea()->isHidden());
  const QString status = r.window->StatusText();
  EXPECT_TRUE(status.startsWith(ErrorCodeText(31) + " Recording ended; take.avi keeps 0:00:0")) << status.toStdString();

  const FileFacts recorded = ReadBack(take);
  ASSERT_TRUE(recorded.opened);
  EXPECT_GT(recorded.videoPackets, 10);
  EXPECT_EQ(recorded.headerFrames, recorded.videoPackets);
  EXPECT_EQ(recorded.decodedFrames, recorded.videoPackets);

  // A Start on the full disk fails and leaves no file behind.
  {
    QFile filler(disk.FilePath("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(4096, 'x')) == 4096) {
    }
  }
  r.Click("SetDriver");
  r.Click("Start");
  EXPECT_EQ(r.State(), "Camera chosen");
  EXPECT_EQ(r.window->StatusText(), ErrorCodeText(31));
  EXPECT_FALSE(QFileInfo::exists(disk.FilePath("take-2.avi")));
}

TEST(RecorderOnEngine, AFileTheEngineCannotPlayAsksForAValidOne) {
  QTemporaryDir folder;
  const QString notVideo = folder.filePath("notes.avi");
  QFile file(notVideo);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("plain text, not a video");
  file.close();

  const struct {
    const char* name;
    QString path;
  } cases[] = {{"not a video", notVideo}, {"missing", folder.filePath("missing.avi")}, {"folder", folder.path()},
               {"empty box", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealRecorder r;
    r.SetText("txtInputFilename", c.path);
    r.Click("cmdInitfromfile");
    EXPECT_EQ(r.State(), "Idle");
    EXPECT_EQ(r.window->StatusText(), "Please choose a valid file");
    EXPECT_TRUE(r.engine.VideoArea()->isHidden());
  }
}

}  // namespace
}  // namespace recorder
