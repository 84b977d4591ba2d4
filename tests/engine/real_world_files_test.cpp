// Frame identity on the kinds of file people really have: B-frames with
// decode times written as presentation times, no times at all, variable
// rates, offsets, edit lists, open groups, packed MPEG-4, raw streams, files
// cut short and damaged copies. Each file is made here with the ffmpeg
// program and read forward, backward from the end and at random places; every
// picture is identified by content against ffmpeg's own decode of the file.
// Damaged copies are identified against the decode of the undamaged file:
// what a damaged picture looks like depends on what was decoded before it,
// but whenever a picture is recognisable, an index must be the same picture
// by every path, and a gap (a picture the decoder cannot make) must not shift
// the pictures after it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "video/engine/spool_reader.h"

namespace {

using video::VideoError;
using video::engine::AvFramePtr;
using video::engine::SpoolReader;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

enum class Damage { None, Cut, Flipped };

struct FileCase {
  std::string name;
  std::string file;  // the spool, in the case's folder
  // ffmpeg runs that make it, in order; %D is the folder.
  std::vector<std::string> steps;
  Damage damage = Damage::None;
};

#define SOURCE "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 60 -pix_fmt yuv420p "
#define H264_MP4 SOURCE "-c:v libx264 -bf 3 -g 15 %D/a.mp4"
#define XVID_AVI SOURCE "-c:v libxvid -bf 2 -g 12 %D/x.avi"
#define H264_TS SOURCE "-c:v libx264 -bf 2 -g 15 -output_ts_offset 10 %D/t.ts"
#define RAW_H264 "-i %D/a.mp4 -c copy -bsf:v h264_mp4toannexb %D/r.h264"

const FileCase kKinds[] = {
    {"h264_bframes_mp4", "a.mp4", {H264_MP4}},
    {"h264_pts_set_to_dts_mp4", "b.mp4", {H264_MP4, "-i %D/a.mp4 -c copy -bsf:v setts=pts=DTS %D/b.mp4"}},
    {"mkv_without_bframe_times", "c.mkv", {H264_MP4, RAW_H264, "-r 25 -i %D/r.h264 -c copy -bsf:v setts=pts=DTS %D/c.mkv"}},
    {"vfr_mp4", "v.mp4", {SOURCE "-vf setpts=(N+N*N/20)/25/TB -fps_mode vfr -c:v libx264 -bf 2 -g 15 %D/v.mp4"}},
    {"ts_nonzero_start", "t.ts", {H264_TS}},
    {"edit_list_mp4", "e.mp4", {H264_MP4, "-ss 0.3 -i %D/a.mp4 -c copy %D/e.mp4"}},
    {"open_gop_mpeg2", "g.mpg", {SOURCE "-c:v mpeg2video -bf 2 -g 12 -flags -cgop %D/g.mpg"}},
    {"mpeg4_packed_bframes_avi", "x.avi", {XVID_AVI}},
    // Long enough for the decoder's frame threads to fall out of step with
    // packed B-frames far into the file.
    {"mpeg4_packed_bframes_150_avi", "x.avi",
     {"-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 150 -pix_fmt yuv420p -c:v libxvid -bf 2 %D/x.avi"}},
    {"raw_h264", "r.h264", {H264_MP4, RAW_H264}},
    {"raw_m4v", "m.m4v", {SOURCE "-c:v mpeg4 -bf 2 -g 12 -f m4v %D/m.m4v"}},
    {"raw_hevc", "h.hevc", {SOURCE "-c:v libx265 -x265-params log-level=none:bframes=2:keyint=15 %D/h.hevc"}},
    {"theora_ogg", "o.ogg", {SOURCE "-c:v libtheora -g 12 %D/o.ogg"}},
    {"theora_150_ogg", "o.ogg", {"-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 150 -pix_fmt yuv420p -c:v libtheora %D/o.ogg"}},
    {"cut_ts", "t.ts", {H264_TS}, Damage::Cut},
    {"cut_avi", "x.avi", {XVID_AVI}, Damage::Cut},
    {"damaged_mp4", "a.mp4", {H264_MP4}, Damage::Flipped},
    {"damaged_avi", "x.avi", {XVID_AVI}, Damage::Flipped},
    {"damaged_ts", "t.ts", {H264_TS}, Damage::Flipped},
    {"damaged_mpeg2", "g.mpg", {SOURCE "-c:v mpeg2video -bf 2 -g 12 -flags -cgop %D/g.mpg"}, Damage::Flipped},
};

// Group lengths from every picture a key frame up to longer than the
// decoder's delay at 16 threads, for the codecs and containers that leave
// frame identity to counting: with and without B-frames, packed, open.
std::vector<FileCase> GroupSweep() {
  struct Family {
    const char* name;
    const char* file;
    const char* encode;  // %G is the group length
  };
  const Family families[] = {
      {"mpeg4_avi", "s.avi", "-c:v mpeg4 -bf 0 -g %G"},
      {"mpeg4_bframes_avi", "s.avi", "-c:v mpeg4 -bf 2 -g %G"},
      {"xvid_packed_avi", "s.avi", "-c:v libxvid -bf 2 -g %G"},
      {"h264_open_gop_avi", "s.avi", "-c:v libx264 -bf 3 -g %G -x264-params open-gop=1"},
      {"hevc_raw", "s.hevc", "-c:v libx265 -x265-params log-level=none:bframes=2:keyint=%G:min-keyint=%G"},
      {"theora_ogg", "s.ogg", "-c:v libtheora -g %G"},
  };
  std::vector<FileCase> cases;
  for (const Family& family : families)
    for (int group : {1, 4, 8, 12, 16, 25}) {
      const QString g = QString::number(group);
      const QString encode = QString(family.encode).replace("%G", g);
      cases.push_back({std::string(family.name) + "_g" + g.toStdString(), family.file,
                       {(SOURCE + encode + " %D/" + family.file).toStdString()}});
    }
  return cases;
}

// Every kind of file at the decoder thread counts that matter: none beside
// the caller, the few of a small machine, and FFmpeg's most, whatever cores
// this machine has.
struct ReadCase {
  FileCase file;
  int decodeThreads;
};

std::vector<ReadCase> ReadCases(const std::vector<FileCase>& files) {
  std::vector<ReadCase> cases;
  for (const FileCase& file : files)
    for (int threads : {1, 2, 16}) cases.push_back({file, threads});
  return cases;
}

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.file.name << " at " << c.decodeThreads << " threads"; }

std::string CaseName(const ::testing::TestParamInfo<ReadCase>& info) {
  return info.param.file.name + "_threads" + std::to_string(info.param.decodeThreads);
}

bool RunFfmpeg(const QString& arguments, QString* error) {
  QStringList list = {"-v", "error", "-y", "-nostdin"};
  list += arguments.split(' ', Qt::SkipEmptyParts);
  const test::ProgramRun run = test::RunProgram("ffmpeg", list, 60000);
  if (run.exitCode != 0) *error = "ffmpeg " + list.join(' ') + ": " + run.err;
  return run.exitCode == 0;
}

// Cuts the file at 60 %, or spoils a byte at 35, 50, 65 and 80 % of it.
void Spoil(const QString& path, Damage damage) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const qint64 size = file.size();
  if (damage == Damage::Cut) {
    ASSERT_TRUE(file.resize(size * 6 / 10));
    return;
  }
  for (int percent : {35, 50, 65, 80}) {
    const qint64 at = size * percent / 100;
    file.seek(at);
    QByteArray bytes = file.read(1);
    for (char& b : bytes) b = static_cast<char>(b ^ 0x5A);
    file.seek(at);
    file.write(bytes);
  }
}

using Luma = std::vector<std::uint8_t>;

Luma LumaOf(const AVFrame& frame) {
  Luma luma(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    std::copy_n(frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0], kWidth,
                luma.begin() + static_cast<std::ptrdiff_t>(y) * kWidth);
  return luma;
}

double Distance(const Luma& a, const Luma& b) {
  long sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return double(sum) / double(a.size());
}

// Whether `luma` is picture k of `pictures`: an exact copy, or clearly
// closer to it than to any other picture (pictures equal to k, as a decoder's
// concealment makes them, do not count as others).
bool IsPicture(const Luma& luma, const std::vector<Luma>& pictures, std::size_t k) {
  if (luma == pictures[k]) return true;
  const double mine = Distance(luma, pictures[k]);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (i == k || pictures[i].empty() || pictures[i] == pictures[k]) continue;
    if (Distance(luma, pictures[i]) * 0.5 <= mine) return false;
  }
  return true;
}

// The picture `luma` is closest to, for failure messages.
std::size_t Closest(const Luma& luma, const std::vector<Luma>& pictures) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < pictures.size(); ++i)
    if (!pictures[i].empty() && (pictures[best].empty() || Distance(luma, pictures[i]) < Distance(luma, pictures[best])))
      best = i;
  return best;
}

class RealWorldFiles : public ::testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    const FileCase& c = GetParam().file;
    QString error;
    for (const std::string& step : c.steps)
      ASSERT_TRUE(RunFfmpeg(QString::fromStdString(step).replace("%D", dir_.path()), &error)) << error.toStdString();
    path_ = dir_.filePath(QString::fromStdString(c.file));
    if (c.damage == Damage::Cut) Spoil(path_, c.damage);
    {
      // ffmpeg's own decode, every picture as it comes out of the decoder
      // (of the undamaged file for a damaged copy).
      const QString raw = dir_.filePath("reference.yuv");
      ASSERT_TRUE(RunFfmpeg("-threads 1 -i " + path_ + " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw,
                            &error))
          << error.toStdString();
      QFile file(raw);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = file.readAll();
      const int frameBytes = kWidth * kHeight * 3 / 2;
      for (int at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        reference_.emplace_back(bytes.begin() + at, bytes.begin() + at + kWidth * kHeight);
      ASSERT_FALSE(reference_.empty());
    }
    if (c.damage == Damage::Flipped) Spoil(path_, c.damage);
  }

  std::unique_ptr<SpoolReader> OpenReader() {
    SpoolReader::Options options;
    options.decodeThreads = GetParam().decodeThreads;
    SpoolReader::OpenResult opened = SpoolReader::Open(path_.toStdString(), options);
    EXPECT_TRUE(opened.reader) << opened.detail;
    return std::move(opened.reader);
  }

  QTemporaryDir dir_;
  QString path_;
  std::vector<Luma> reference_;  // ffmpeg's pictures
};

// The reference picture `luma` clearly is; -1 when none (a damaged one).
int Recognise(const Luma& luma, const std::vector<Luma>& pictures) {
  const std::size_t closest = Closest(luma, pictures);
  return IsPicture(luma, pictures, closest) ? static_cast<int>(closest) : -1;
}

TEST_P(RealWorldFiles, EveryIndexIsOnePictureByEveryPath) {
  std::unique_ptr<SpoolReader> reader = OpenReader();
  ASSERT_TRUE(reader);
  const int count = reader->FrameCount();
  const bool damaged = GetParam().file.damage == Damage::Flipped;
  if (!damaged) {
    EXPECT_EQ(count, static_cast<int>(reference_.size()));
  }

  // Forward: no seek once the first frame is read; undamaged, frame k is
  // ffmpeg's picture k. (A damaged picture may be concealed with a copy of
  // another, so its order says nothing.)
  std::vector<int> picture(count, -1);  // which reference picture index k showed
  const std::int64_t seeksBefore = reader->Seeks();
  int missing = 0;
  int recognised = 0;
  for (int k = 0; k < count; ++k) {
    VideoError error = VideoError::None;
    AvFramePtr frame = reader->ReadFrame(k, &error);
    if (!frame) {
      ++missing;
      continue;
    }
    picture[k] = Recognise(LumaOf(*frame), reference_);
    if (!damaged) {
      EXPECT_EQ(picture[k], k) << "forward read of frame " << k;
    } else if (picture[k] >= 0) {
      ++recognised;
    }
  }
  EXPECT_EQ(reader->Seeks(), seeksBefore) << "reading forward must not seek";
  if (!damaged) {
    EXPECT_EQ(missing, 0);
  } else {
    EXPECT_GT(recognised, count / 3) << "the damage must leave many pictures recognisable";
  }

  // Backward from the end, then random places, in a fresh reader and in the
  // one that read forward.
  std::mt19937 random(12);
  std::vector<int> order(count);
  for (int k = 0; k < count; ++k) order[k] = count - 1 - k;
  for (int i = 0; i < 40; ++i) order.push_back(static_cast<int>(random() % count));
  std::unique_ptr<SpoolReader> fresh = OpenReader();
  for (SpoolReader* r : {fresh.get(), reader.get()}) {
    ASSERT_TRUE(r);
    for (int k : order) {
      VideoError error = VideoError::None;
      AvFramePtr frame = r->ReadFrame(k, &error);
      if (!frame) {
        EXPECT_TRUE(damaged) << "frame " << k << " failed with error " << static_cast<int>(error);
        continue;
      }
      const int seen = Recognise(LumaOf(*frame), reference_);
      if (seen >= 0 && picture[k] >= 0) {
        EXPECT_EQ(seen, picture[k]) << "frame " << k << (r == fresh.get() ? " in a fresh reader" : "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RealWorldFiles,
                         ::testing::ValuesIn(ReadCases({std::begin(kKinds), std::end(kKinds)})), CaseName);
INSTANTIATE_TEST_SUITE_P(GroupLengths, RealWorldFiles, ::testing::ValuesIn(ReadCases(GroupSweep())), CaseName);

}  // namespace
