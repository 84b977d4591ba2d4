// The media core's one encode-and-mux writer and its two users, the AVI
// writer (editor splices, view recordings, batch clips) and the recorder's
// writer: one mapping of write failures, what a disk that fills at a chosen
// byte leaves behind, and what the bounded queue keeps.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "tests/support/failing_disk.h"
#include "tests/support/synthetic_video.h"
#include "capture/recording_writer.h"
#include "media/avi_writer.h"
#include "media/encode_mux_writer.h"
#include "media/file_output.h"
#include "media/write_failure.h"

namespace {

using video::VideoError;
using video::media::AvCodecContextPtr;
using video::media::AvFramePtr;
using video::media::EncodeMuxWriter;
using video::media::FileOutput;
using video::media::OutputSink;
using video::media::WhenFull;
using video::media::WriteFailure;
using video::media::WriteFailureOf;

// Runs the AVI writer and RecordingWriter on sinks that fail at a chosen byte, and EncodeMuxWriter
// with handlers that hold or count its items. WriteFile turns both writers' results into one
// Outcome, so a single table of failures serves both. Each writer first makes a whole file, whose
// size places the later failures; the frame count in each damaged file's header is then compared
// with what decodes. The queue test shares a mutex, a condition variable and a list with the
// encoder thread, so its order of holding, filling and releasing matters.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 40;
// A limit no file reaches: the case without a failure still goes through FailingDisk.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

TEST(WriteFailureMapping, EveryWriteErrorHasOneCodeAndOneText) {
  struct Case {
    int averror;
    VideoError code;
    const char* text;  // the start of the message
  } cases[] = {
      {AVERROR(ENOSPC), VideoError::DiskFull, "the disk is full"},
      {AVERROR(EDQUOT), VideoError::DiskFull, "the disk is full"},
      {AVERROR(EFBIG), VideoError::DiskFull, "the disk is full"},
      {AVERROR(EACCES), VideoError::CannotWrite, "no permission to write the file"},
      {AVERROR(EPERM), VideoError::CannotWrite, "no permission to write the file"},
      {AVERROR(EROFS), VideoError::CannotWrite, "the disk is read-only"},
      {AVERROR(EIO), VideoError::CannotWrite, "cannot write the file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const WriteFailure failure = WriteFailureOf(c.averror);
    EXPECT_EQ(failure.code, c.code);
    // From position 0, rfind can match only at the start, so this is a starts-with check; the EIO
    // row ends in a colon because the rest of its message is left open.
    EXPECT_EQ(failure.Text().rfind(c.text, 0), 0u) << failure.Text();
  }
  // A real full device: the file output reports it as the same error.
  if (QFile::exists("/dev/full")) {
    int averror = 0;
    auto device = FileOutput::Create("/dev/full", &averror);
    ASSERT_TRUE(device);
    const std::uint8_t bytes[16] = {};
    // /dev/full opens like a file but answers writes with ENOSPC, and WriteAt hands that back as
    // an FFmpeg error code.
    EXPECT_EQ(WriteFailureOf(device->WriteAt(0, bytes, sizeof bytes)).code, VideoError::DiskFull);
    device->Discard();
    EXPECT_TRUE(QFile::exists("/dev/full"));  // a device node is never removed
  }
}

// Puts a failing layer over a real file, so the bytes before the limit do land on the disk and can
// be played afterwards.
std::shared_ptr<OutputSink> Disk(const std::string& path, std::int64_t limit, int averror) {
  int code = 0;
  auto file = FileOutput::Create(path, &code);
  EXPECT_TRUE(file) << path;
  return std::make_shared<test::FailingDisk>(std::move(file), limit, averror);
}

cv::Mat Picture(int index) {
  cv::Mat bgr = cv::Mat::zeros(kHeight, kWidth, CV_8UC3);
  test::PaintIndex(index, bgr);
  // A view into bgr, not a copy: filling it changes the picture's lower half. Noise compresses
  // badly, which helps the file past the 200,000 bytes the failure test asks for.
  cv::Mat noise = bgr(cv::Rect(0, kHeight / 2, kWidth, kHeight / 2));
  cv::RNG(index + 1).fill(noise, cv::RNG::NORMAL, 128, 60);  // sizeable frames, the same every run
  return bgr;
}

AvFramePtr YuvPicture(int index) {
  cv::Mat yuv;
  cv::cvtColor(Picture(index), yuv, cv::COLOR_BGR2YUV_I420);
  AvFramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame.get(), 0);
  const std::uint8_t* from = yuv.data;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? kWidth : kWidth / 2;
    const int h = plane == 0 ? kHeight : kHeight / 2;
    // The converted picture is packed without gaps, 19,200 bytes of Y and then 4,800 each of U and
    // V, while the frame's lines may be padded. So the source moves on by w and the target by
    // linesize.
    for (int y = 0; y < h; ++y, from += w) std::memcpy(frame->data[plane] + y * frame->linesize[plane], from, w);
  }
  return frame;
}

enum class User { AviWriter, RecordingWriter };

// What a run reports, whichever writer made it. The text stays empty for RecordingWriter and after
// a failed open; failureEvents stays 0 for AviWriter.
struct Outcome {
  bool opened = false;
  VideoError error = VideoError::None;  // Open's, or Finish's
  std::string text;                      // the failure's message
  int failureEvents = 0;                 // the recorder's onFailure calls
};

// With a null sink the writer has to make the file at path itself; otherwise its bytes go through
// the given sink.
Outcome WriteFile(User user, const std::string& path, std::shared_ptr<OutputSink> sink) {
  Outcome out;
  if (user == User::AviWriter) {
    auto opened = video::media::AviWriter::Open(path, kWidth, kHeight, 25, std::move(sink));
    if (!opened.writer) {
      out.error = opened.error;
      return out;
    }
    out.opened = true;
    // Each picture twice, as the editor writes splices; a failed write
    // stops the caller.
    for (int i = 0; i < kFrames; ++i)
      if (!opened.writer->Write(Picture(i)) || !opened.writer->Write(Picture(i))) break;
    opened.writer->Finish();
    // Read after Finish, so that a failure while the index is written counts as well.
    out.error = opened.writer->Error();
    out.text = opened.writer->Failure().Text();
    return out;
  }
  using namespace video::engine::capture;
  RecordingPlan plan;
  plan.fileName = QString::fromStdString(path);
  plan.width = kWidth;
  plan.height = kHeight;
  plan.framesPerSecond = 25;
  plan.sourcePixelFormat = "yuv420p";
  plan.compression.codec = VideoCodec::Mjpeg;
  plan.compression.quality = 2;
  plan.sink = std::move(sink);
  // Atomic, so the count holds whichever thread onFailure is called on.
  std::atomic<int> events{0};
  plan.onFailure = [&](VideoError) { ++events; };
  VideoError error = VideoError::None;
  QString detail;
  auto writer = RecordingWriter::Create(plan, &error, &detail);
  if (!writer) {
    out.error = error;
    return out;
  }
  out.opened = true;
  // Frame i is stamped i x 40,000 microseconds, 1/25 s apart, so frame 3 is at 120,000. Waiting on
  // a full queue loses no frame, which the exact count of a clean run depends on.
  for (int i = 0; i < kFrames && writer->Error() == VideoError::None; ++i)
    writer->Push(FrameKind::Video, YuvPicture(i), i * 40'000LL, WhenFull::Wait);
  out.error = writer->Finish();
  // Read only after Finish, when the frames still queued have had their chance to fail.
  out.failureEvents = events;
  return out;
}

// Gives the count the container states, without reading packets, so a header that was not brought
// up to date shows against the decoded count. A file that does not open or has no stream gives -1,
// which no decoded count can equal.
std::int64_t StatedFrames(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  const std::int64_t frames = raw->nb_streams > 0 ? raw->streams[0]->nb_frames : -1;
  avformat_close_input(&raw);
  return frames;
}

std::int64_t FileSize(const std::string& path) { return QFile(QString::fromStdString(path)).size(); }

TEST(WriterFailures, EachUserReportsTheFailureAndLeavesAPlayableFileOrNone) {
  enum class Where { Nowhere, Header, MidFile, AtClose };
  struct Case {
    const char* name;
    Where where;
    int averror;
    VideoError error;
  } cases[] = {
      {"no failure", Where::Nowhere, 0, VideoError::None},
      {"full at the header", Where::Header, AVERROR(ENOSPC), VideoError::DiskFull},
      {"full mid-file", Where::MidFile, AVERROR(ENOSPC), VideoError::DiskFull},
      {"quota mid-file", Where::MidFile, AVERROR(EDQUOT), VideoError::DiskFull},
      {"I/O error mid-file", Where::MidFile, AVERROR(EIO), VideoError::CannotWrite},
      {"full at close (the index)", Where::AtClose, AVERROR(ENOSPC), VideoError::DiskFull},
  };
  QTemporaryDir dir;
  for (User user : {User::AviWriter, User::RecordingWriter}) {
    const bool avi = user == User::AviWriter;
    // The whole file's size, to place the failures in it.
    const std::string whole = dir.filePath(avi ? "whole-avi.avi" : "whole-rec.avi").toStdString();
    // Measured for each writer, since the two make files of different sizes.
    ASSERT_EQ(WriteFile(user, whole, nullptr).error, VideoError::None);
    const std::int64_t size = FileSize(whole);
    // The AVI writer gets each picture twice, so it states 80 frames to the recorder's 40.
    ASSERT_EQ(StatedFrames(whole), avi ? 2 * kFrames : kFrames);
    ASSERT_GT(size, 200'000);  // several flushes of the output buffer

    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(avi ? "AviWriter, " : "RecordingWriter, ") + c.name);
      // Named by writer and row, as in 1-2.avi for the AVI writer's third case, so no case can
      // pass on a file another one left.
      const std::string path = dir.filePath(QString("%1-%2.avi").arg(avi).arg(&c - cases)).toStdString();
      // For a whole file of 300,000 bytes the limits would be 100, inside the header; 150,000,
      // among the frames; and 299,992, so that only the last 8 bytes do not fit.
      const std::int64_t limit = c.where == Where::Nowhere  ? kNoLimit
                                 : c.where == Where::Header ? 100
                                 : c.where == Where::MidFile ? size / 2
                                                             : size - 8;
      const Outcome out = WriteFile(user, path, Disk(path, limit, c.averror));
      EXPECT_EQ(out.error, c.error);
      if (avi && out.opened && c.error != VideoError::None) {
        EXPECT_EQ(out.text, WriteFailureOf(c.averror).Text());
      }
      if (c.where == Where::Header) {
        EXPECT_FALSE(out.opened);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));  // nothing left behind
        continue;
      }
      ASSERT_TRUE(out.opened);
      EXPECT_LE(FileSize(path), limit);
      // What is on the disk plays, and its header states exactly its frames.
      const std::int64_t decoded = static_cast<std::int64_t>(test::DecodeAllFrames(path).size());
      // Equal counts mean that the header was corrected to the frames that reached the disk, even
      // though the disk had no more room.
      EXPECT_EQ(StatedFrames(path), decoded);
      if (c.where == Where::MidFile) {
        // The lower bound shows that the frames before the failure were kept, the upper one that
        // the failure did cost frames.
        EXPECT_GT(decoded, 2);
        EXPECT_LT(decoded, avi ? 2 * kFrames : kFrames);
      } else {
        EXPECT_EQ(decoded, avi ? 2 * kFrames : kFrames);  // at close every frame was whole
      }
      // The recorder tells of a failure while recording once; one while
      // finishing is Finish's result.
      if (!avi) {
        EXPECT_EQ(out.failureEvents, c.where == Where::MidFile ? 1 : 0);
      }
    }
  }
}

// The encoder is opened here, before the writer's plan takes ownership of it.
AvCodecContextPtr SmallEncoder() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AvCodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = 16;
  encoder->height = 16;
  encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder->time_base = {1, 25};
  EXPECT_GE(avcodec_open2(encoder.get(), codec, nullptr), 0);
  return encoder;
}

// The samples are left unset, as the queue test looks only at stamps, counts and sizes.
AvFramePtr SmallFrame() {
  AvFramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUVJ420P;
  frame->width = 16;
  frame->height = 16;
  av_frame_get_buffer(frame.get(), 0);
  return frame;
}

TEST(EncodeMuxQueue, KeepsOrderAndHoldsNoMoreThanItsLimits) {
  QTemporaryDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> handled;
  bool held = true;  // the handler waits while true

  // Drop: with the encoder thread held on the first item, the queue takes
  // maxItems more and drops the rest at once.
  EncodeMuxWriter::Plan plan;
  plan.path = dir.filePath("drop.avi").toStdString();
  plan.encoders.push_back(SmallEncoder());
  plan.maxItems = 3;
  // Records the item before waiting, so the test can see that it was taken. The wait lets go of
  // the mutex, and once held is false later items pass straight through.
  plan.handler = [&](EncodeMuxWriter::Item& item, EncodeMuxWriter&) {
    std::unique_lock lock(mutex);
    handled.push_back(item.stampUs);
    changed.notify_all();
    changed.wait(lock, [&] { return !held; });
  };
  auto dropping = EncodeMuxWriter::Open(std::move(plan));
  ASSERT_TRUE(dropping.writer) << dropping.detail;
  auto push = [](EncodeMuxWriter& w, std::int64_t stamp, WhenFull whenFull) {
    return w.Push({EncodeMuxWriter::ItemKind::Frame, 0, SmallFrame(), stamp, nullptr}, whenFull);
  };
  ASSERT_EQ(push(*dropping.writer, 0, WhenFull::Drop), EncodeMuxWriter::Pushed::Queued);
  {
    std::unique_lock lock(mutex);
    // Item 0 must have left the queue before it is filled; otherwise it would take one of the
    // three places and item 3 would be dropped.
    changed.wait(lock, [&] { return handled.size() == 1; });
  }
  std::vector<EncodeMuxWriter::Pushed> results;
  // Stamps 1 to 3 fill the queue and 4 to 9 find it full.
  for (int i = 1; i < 10; ++i) results.push_back(push(*dropping.writer, i, WhenFull::Drop));
  const auto queued = EncodeMuxWriter::Pushed::Queued;
  const auto dropped = EncodeMuxWriter::Pushed::Dropped;
  EXPECT_EQ(results, (std::vector{queued, queued, queued, dropped, dropped, dropped, dropped, dropped, dropped}));
  {
    std::lock_guard lock(mutex);
    // Changed under the mutex, so the handler cannot test the old value and fall asleep just after
    // the notification.
    held = false;
  }
  changed.notify_all();
  // Finish lets the queued items through before it returns, so handled can then be read, and later
  // cleared, without the lock.
  EXPECT_FALSE(dropping.writer->Finish().Failed());
  EXPECT_EQ(handled, (std::vector<std::int64_t>{0, 1, 2, 3}));
  // A closed writer answers at once, even to a caller ready to wait.
  EXPECT_EQ(push(*dropping.writer, 99, WhenFull::Wait), EncodeMuxWriter::Pushed::Closed);

  // Wait, bounded by bytes: every item arrives, in order, and no more than
  // two frames' bytes are ever queued beside the one being handled.
  handled.clear();
  std::atomic<int> started{0};
  const std::string waitPath = dir.filePath("wait.avi").toStdString();
  EncodeMuxWriter::Plan waiting;
  waiting.path = waitPath;
  waiting.encoders.push_back(SmallEncoder());
  waiting.maxItems = 100;
  // Two frames make 768 bytes and fit, a third would make 1,152. The 100 items are out of reach,
  // so the bytes alone set the limit.
  waiting.maxBytes = 1000;  // a 16 x 16 4:2:0 frame is 384 bytes
  waiting.handler = [&](EncodeMuxWriter::Item& item, EncodeMuxWriter& w) {
    ++started;
    {
      std::lock_guard lock(mutex);
      handled.push_back(item.stampUs);
    }
    // The stamps rise by one, so they serve directly as times in the encoder's units of 1/25 s.
    item.frame->pts = item.stampUs;
    w.SendFrame(0, *item.frame);
  };
  auto writer = EncodeMuxWriter::Open(std::move(waiting));
  ASSERT_TRUE(writer.writer) << writer.detail;
  std::vector<std::int64_t> expected;
  int most = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(push(*writer.writer, i, WhenFull::Wait), queued);
    expected.push_back(i);
    // Items pushed less items started: at most two queued and one taken out whose handler has not
    // counted itself yet, hence the 3 below.
    most = std::max(most, i + 1 - started.load());
  }
  EXPECT_LE(most, 3);
  EXPECT_FALSE(writer.writer->Finish().Failed());
  EXPECT_EQ(handled, expected);
  // Each of the 200 items also reached the file, not just the handler.
  EXPECT_EQ(StatedFrames(waitPath), 200);
}

}  // namespace
