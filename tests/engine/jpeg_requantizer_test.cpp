// The JPEG requantizer: a clip frame moved to the writer's quantisation in
// the transform domain looks like the pixel route's re-encode of it, every
// stream layout it claims to read gives the same picture, everything else
// and every damaged stream is refused (never a crash, a leak or a read past
// the bytes), and a clip file mixing such frames with encoded ones plays.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/av_owned.h"
#include "media/avi_writer.h"
#include "tests/support/picture_psnr.h"
#include "media/jpeg_requantizer.h"

namespace {

namespace fs = std::filesystem;
using video::media::AvCodecContextPtr;
using video::media::AvFramePtr;
using video::media::AvPacketPtr;
using video::media::AviWriter;
using video::media::JpegRequantizer;
using Bytes = std::vector<std::uint8_t>;

// Not a multiple of 16 either way: the right and bottom MCUs are padded.
constexpr int kWidth = 200;
constexpr int kHeight = 120;

// A camera-like picture: gradients, fine texture and noise, fixed seed.
AvFramePtr MakePicture(AVPixelFormat format, int width, int height, unsigned seed) {
  AvFramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? width : AV_CEIL_RSHIFT(width, d->log2_chroma_w);
    const int h = plane == 0 ? height : AV_CEIL_RSHIFT(height, d->log2_chroma_h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double base = plane == 0 ? 40 + 150.0 * x / w + 30 * std::sin(x * 0.7) * std::cos(y * 0.4)
                                       : 128 + 50 * std::sin((x + 3 * plane) * 0.15 + y * 0.05);
        frame->data[plane][y * frame->linesize[plane] + x] =
            static_cast<std::uint8_t>(std::clamp(static_cast<int>(base) + noise(random), 0, 255));
      }
  }
  return frame;
}

// An MJPEG picture at quantiser q as FFmpeg's encoder writes it.
Bytes Encode(const AVFrame& picture, int q, const char* huffman = "optimal") {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AvCodecContextPtr c(avcodec_alloc_context3(codec));
  c->width = picture.width;
  c->height = picture.height;
  c->pix_fmt = static_cast<AVPixelFormat>(picture.format);
  c->color_range = AVCOL_RANGE_JPEG;
  c->time_base = AVRational{1, 25};
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * q;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "huffman", huffman, 0);
  const int opened = avcodec_open2(c.get(), codec, &options);
  av_dict_free(&options);
  if (opened < 0) return {};
  AvFramePtr frame(av_frame_clone(&picture));
  frame->quality = c->global_quality;
  frame->pts = 0;
  AvPacketPtr packet(av_packet_alloc());
  if (avcodec_send_frame(c.get(), frame.get()) < 0 || avcodec_receive_packet(c.get(), packet.get()) < 0) return {};
  return Bytes(packet->data, packet->data + packet->size);
}

AvFramePtr Decode(const Bytes& jpeg) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AvCodecContextPtr c(avcodec_alloc_context3(codec));
  c->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  AvPacketPtr packet(av_packet_alloc());
  if (av_new_packet(packet.get(), static_cast<int>(jpeg.size())) < 0) return nullptr;
  std::copy(jpeg.begin(), jpeg.end(), packet->data);
  AvFramePtr frame(av_frame_alloc());
  if (avcodec_send_packet(c.get(), packet.get()) < 0 || avcodec_receive_frame(c.get(), frame.get()) < 0) return nullptr;
  return frame;
}

// PSNR over all three planes of two 4:2:0 pictures of one size.
// The pixel route: the source decoded and encoded as the clip writer does.
AvFramePtr PixelRoute(const Bytes& source) {
  AvFramePtr decoded = Decode(source);
  decoded->format = AV_PIX_FMT_YUV420P;
  return Decode(Encode(*decoded, 2));
}

// Runs one of libjpeg's tools on the picture (lossless rewrites of its
// coefficients); empty when the tool fails.
Bytes Tool(const std::string& command, const Bytes& input) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("requant-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path in = folder / "in.jpg";
  const fs::path out = folder / "out.jpg";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                            static_cast<std::streamsize>(input.size()));
  const std::string line = command + " -outfile '" + out.string() + "' '" + in.string() + "' 2>/dev/null";
  if (std::system(line.c_str()) != 0) return {};
  std::ifstream file(out, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The picture without its segments of one marker (0xFF, marker, length).
Bytes WithoutSegments(const Bytes& jpeg, std::uint8_t marker) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t length = 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    if (jpeg[at + 1] != marker) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + length);
    at += length;
  }
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

// The picture with one byte of its first segment of a marker changed:
// `offset` counts from the segment's first byte after its length.
Bytes Patched(const Bytes& jpeg, std::uint8_t marker, std::size_t offset, std::uint8_t value) {
  Bytes out = jpeg;
  std::size_t at = 2;
  while (at + 4 <= out.size() && out[at] == 0xFF && out[at + 1] != marker)
    at += 2 + (out[at + 2] << 8 | out[at + 3]);
  if (at + 4 + offset < out.size()) out[at + 4 + offset] = value;
  return out;
}

// The picture with an AVI1 APP0 and a comment after its start marker, as
// some cameras write them.
Bytes WithCameraSegments(const Bytes& jpeg) {
  const Bytes extra = {0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0xFF, 0xFE, 0x00, 0x06, 'c', 'a', 'm', 0xFF};
  Bytes out = extra;
  out.insert(out.begin(), jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

class JpegRequantizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes sample = AviWriter::SampleColourFrame(kWidth, kHeight);
    ASSERT_FALSE(sample.empty());
    requantizer_ = JpegRequantizer::ForTarget(sample.data(), sample.size());
    ASSERT_NE(requantizer_, nullptr);
  }
  // The transcoded picture, or empty when refused.
  Bytes Transcode(const Bytes& source) {
    Bytes out;
    return requantizer_->Transcode(source.data(), source.size(), &out) ? out : Bytes{};
  }
  std::unique_ptr<JpegRequantizer> requantizer_;
};

// Sources at other quantisers come out close to the pixel route's picture;
// at the writer's own quantiser the coefficients pass unchanged, so the
// picture is the source's, sample for sample.
TEST_F(JpegRequantizerTest, TranscodedPicturesMatchThePixelRoute) {
  struct Case {
    const char* name;
    int sourceQ;
    double minPsnrDb;  // against the pixel route's picture; INFINITY: the source's picture exactly
  };
  const Case cases[] = {
      {"q 4, the scan bench's camera files", 4, 40.0},
      {"q 8, coarser than the writer", 8, 40.0},
      {"q 1, finer than the writer", 1, 40.0},
      {"q 2, the writer's own tables", 2, INFINITY},
  };
  AvFramePtr picture = MakePicture(AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes source = Encode(*picture, c.sourceQ);
    ASSERT_FALSE(source.empty());
    const Bytes out = Transcode(source);
    ASSERT_FALSE(out.empty());
    AvFramePtr decoded = Decode(out);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->width, kWidth);
    ASSERT_EQ(decoded->height, kHeight);
    if (std::isinf(c.minPsnrDb)) {
      EXPECT_TRUE(std::isinf(test::PicturePsnr(*decoded, *Decode(source))));
    } else {
      const double psnr = test::PicturePsnr(*decoded, *PixelRoute(source));
      EXPECT_GE(psnr, c.minPsnrDb);
      std::printf("%s: %.1f dB against the pixel route\n", c.name, psnr);
    }
  }
}

// The new picture's Huffman tables are made for it: smaller than the same
// values with the standard tables (libjpeg's rewrite without -optimize),
// and as small as libjpeg's own optimised rewrite.
TEST_F(JpegRequantizerTest, PicturesCarryHuffmanTablesMadeForThem) {
  AvFramePtr picture = MakePicture(AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 13);
  const Bytes out = Transcode(Encode(*picture, 4));
  ASSERT_FALSE(out.empty());
  const Bytes standard = Tool("jpegtran -copy none", out);
  const Bytes optimised = Tool("jpegtran -copy none -optimize", out);
  ASSERT_FALSE(standard.empty());
  ASSERT_FALSE(optimised.empty());
  EXPECT_LT(out.size(), standard.size());
  EXPECT_LE(out.size(), optimised.size() + 32);  // headers may differ by a few bytes
}

// Every layout of the same coefficients gives the same new picture: no
// Huffman tables (the standard ones apply, not the last picture's),
// restart markers, the segments cameras add, libjpeg's own tables,
// progressive and arithmetic coding.
TEST_F(JpegRequantizerTest, EveryReadableLayoutGivesTheSamePicture) {
  AvFramePtr picture = MakePicture(AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 11);
  const Bytes standardTables = Encode(*picture, 4, "default");
  const Bytes expected = Transcode(standardTables);
  ASSERT_FALSE(expected.empty());
  AvFramePtr expectedPicture = Decode(expected);
  ASSERT_NE(expectedPicture, nullptr);
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  const Case cases[] = {
      {"optimal Huffman tables", [&] { return Encode(*picture, 4, "optimal"); }},
      {"no Huffman tables", [&] { return WithoutSegments(standardTables, 0xC4); }},
      {"libjpeg's restart every MCU", [&] { return Tool("jpegtran -copy all -restart 1B", standardTables); }},
      {"libjpeg's restart every 5 MCUs", [&] { return Tool("jpegtran -copy all -restart 5B", standardTables); }},
      {"libjpeg's restart every MCU row", [&] { return Tool("jpegtran -copy all -restart 1", standardTables); }},
      {"libjpeg's optimised tables, no APP0", [&] { return Tool("jpegtran -copy none -optimize", standardTables); }},
      {"progressive", [&] { return Tool("jpegtran -progressive", standardTables); }},
      {"arithmetic coding", [&] { return Tool("jpegtran -arithmetic", standardTables); }},
      {"AVI1 APP0 and a comment", [&] { return WithCameraSegments(standardTables); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes source = c.make();
    ASSERT_FALSE(source.empty());
    const Bytes out = Transcode(source);
    ASSERT_FALSE(out.empty());
    AvFramePtr decoded = Decode(out);
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(std::isinf(test::PicturePsnr(*decoded, *expectedPicture)));
  }
}

// Anything else is refused, so the caller takes its pixel route: streams of
// another kind, and streams libjpeg reads only with a warning or not at all.
TEST_F(JpegRequantizerTest, RefusesWhatItCannotRead) {
  AvFramePtr picture = MakePicture(AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 3);
  const Bytes good = Encode(*picture, 4, "default");
  ASSERT_FALSE(Transcode(good).empty());
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  const Case cases[] = {
      {"4:2:2", [&] { return Encode(*MakePicture(AV_PIX_FMT_YUVJ422P, kWidth, kHeight, 3), 4); }},
      {"4:4:4", [&] { return Encode(*MakePicture(AV_PIX_FMT_YUVJ444P, kWidth, kHeight, 3), 4); }},
      {"another size", [&] { return Encode(*MakePicture(AV_PIX_FMT_YUVJ420P, kWidth + 16, kHeight, 3), 4); }},
      {"grey", [&] { return Tool("jpegtran -grayscale", good); }},
      {"12-bit samples", [&] { return Patched(good, 0xC0, 0, 12); }},
      {"16-bit quantisation table", [&] { return Patched(good, 0xDB, 0, 0x10); }},
      {"no quantisation tables (not the last picture's)", [&] { return WithoutSegments(good, 0xDB); }},
      {"components named R, G, B",
       [&] {
         Bytes rgb = good;
         for (int c = 0; c < 3; ++c)
           rgb = Patched(Patched(rgb, 0xC0, 6 + 3 * c, "RGB"[c]), 0xDA, 1 + 2 * c, "RGB"[c]);
         return rgb;
       }},
      {"five codes of one bit", [&] { return Patched(good, 0xC4, 1, 5); }},
      {"cut in the scan", [&] { return Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)); }},
      {"cut in the headers", [&] { return Bytes(good.begin(), good.begin() + 100); }},
      {"no end marker", [&] { return Bytes(good.begin(), good.end() - 2); }},
      {"empty", [&] { return Bytes{}; }},
      {"not a JPEG", [&] { return Bytes(300, 0x42); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes source = c.make();
    if (std::string(c.name) != "empty") {
      ASSERT_FALSE(source.empty());  // the tool made it
    }
    EXPECT_TRUE(Transcode(source).empty());
  }
}

// Damaged streams: cut anywhere or with bytes changed, the requantizer
// refuses or gives a picture of the right size that FFmpeg decodes; it never
// crashes or reads outside the bytes (the sanitizer run checks the latter).
TEST_F(JpegRequantizerTest, DamagedStreamsAreRefusedOrStillWhole) {
  AvFramePtr picture = MakePicture(AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 5);
  const Bytes good = Encode(*picture, 4);
  std::mt19937 random(1234);
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = good;
    if (round % 3 == 0) {
      damaged.resize(std::uniform_int_distribution<std::size_t>(0, good.size() - 1)(random));
    } else {
      const int flips = 1 + round % 4;
      for (int i = 0; i < flips; ++i)
        damaged[std::uniform_int_distribution<std::size_t>(0, good.size() - 1)(random)] ^=
            static_cast<std::uint8_t>(1 + random() % 255);
    }
    const Bytes out = Transcode(damaged);
    if (out.empty()) {
      ++refused;
      continue;
    }
    AvFramePtr decoded = Decode(out);
    ASSERT_NE(decoded, nullptr) << "round " << round;
    EXPECT_EQ(decoded->width, kWidth);
    EXPECT_EQ(decoded->height, kHeight);
  }
  EXPECT_GT(refused, 100);  // every cut and most flips
  EXPECT_FALSE(Transcode(good).empty());  // and nothing is left over from the damage
}

// FNV-1a over the visible samples of a decoded 4:2:0 picture: a short
// fingerprint of what a transcode shows.
std::uint64_t PictureFingerprint(const AVFrame& picture) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? picture.width : (picture.width + 1) / 2;
    const int h = plane == 0 ? picture.height : (picture.height + 1) / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) hash = (hash ^ picture.data[plane][y * picture.linesize[plane] + x]) * 0x100000001b3ull;
  }
  return hash;
}

// The pictures a transcode gives are fixed: they are those the first,
// hand-written coder gave (its fingerprints), the same coefficients however
// they are coded. The busy picture has values too large for short codes,
// long codes and many stuffed 0xFF bytes.
TEST(JpegRequantizerOutput, PicturesStayAsTheyWere) {
  constexpr int kW = 352;
  constexpr int kH = 288;
  const Bytes sample = AviWriter::SampleColourFrame(kW, kH);
  auto requantizer = JpegRequantizer::ForTarget(sample.data(), sample.size());
  ASSERT_NE(requantizer, nullptr);
  AvFramePtr smooth = MakePicture(AV_PIX_FMT_YUVJ420P, kW, kH, 21);
  AvFramePtr busy = MakePicture(AV_PIX_FMT_YUVJ420P, kW, kH, 22);
  std::mt19937 random(99);
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < (plane == 0 ? kH : kH / 2); ++y)
      for (int x = 0; x < (plane == 0 ? kW : kW / 2); ++x)
        if (random() % 3 == 0) busy->data[plane][y * busy->linesize[plane] + x] = static_cast<std::uint8_t>(random());
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    std::uint64_t fingerprint;
  };
  const Case cases[] = {
      {"smooth, q 4", [&] { return Encode(*smooth, 4); }, 0x7c77aaa970dda658ull},
      {"smooth, q 1, standard tables", [&] { return Encode(*smooth, 1, "default"); }, 0xcfcfc101f30404e2ull},
      {"smooth, q 2 (passes as it is)", [&] { return Encode(*smooth, 2); }, 0xcfcfc101f30404e2ull},
      {"smooth, q 31", [&] { return Encode(*smooth, 31); }, 0x15c4f9003c1d55bull},
      {"busy, q 1", [&] { return Encode(*busy, 1); }, 0xa293bebdd699ba50ull},
      {"busy, q 4, standard tables", [&] { return Encode(*busy, 4, "default"); }, 0x5a499d26fea5c544ull},
      {"busy, q 4, restart every 3 MCUs",
       [&] { return Tool("jpegtran -copy all -restart 3B", Encode(*busy, 4, "default")); }, 0x5a499d26fea5c544ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes source = c.make();
    ASSERT_FALSE(source.empty());
    Bytes out;
    ASSERT_TRUE(requantizer->Transcode(source.data(), source.size(), &out));
    AvFramePtr decoded = Decode(out);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(PictureFingerprint(*decoded), c.fingerprint) << std::hex << "0x" << PictureFingerprint(*decoded);
  }
}

// A clip file made of transcoded pictures, their repeats and pixel-route
// frames plays through without a decoding error and has every frame.
TEST(AviWriterEncoded, TranscodedAndEncodedFramesMakeOneFile) {
  const fs::path path = fs::path(::testing::TempDir()) / ("encoded-" + std::to_string(::getpid()) + ".avi");
  const Bytes sample = AviWriter::SampleColourFrame(kWidth, kHeight);
  auto requantizer = JpegRequantizer::ForTarget(sample.data(), sample.size());
  ASSERT_NE(requantizer, nullptr);
  auto opened = AviWriter::Open(path.string(), kWidth, kHeight, 25);
  ASSERT_NE(opened.writer, nullptr) << opened.detail;
  Bytes out;
  for (int i = 0; i < 6; ++i) {
    AvFramePtr picture = MakePicture(AV_PIX_FMT_YUVJ420P, kWidth, kHeight, 100 + i);
    const Bytes source = Encode(*picture, 4);
    if (i % 3 == 2) {
      ASSERT_TRUE(opened.writer->Write(*picture));  // a frame the requantizer refused
    } else {
      ASSERT_TRUE(requantizer->Transcode(source.data(), source.size(), &out));
      ASSERT_TRUE(opened.writer->WriteEncoded(out.data(), out.size()));
    }
    ASSERT_TRUE(opened.writer->RepeatLast());
  }
  ASSERT_TRUE(opened.writer->Finish());

  const std::string errors = path.string() + ".log";
  const std::string line = "ffmpeg -v error -xerror -i '" + path.string() + "' -f null - 2>'" + errors + "'";
  EXPECT_EQ(std::system(line.c_str()), 0);
  EXPECT_EQ(fs::file_size(errors), 0u);
  AVFormatContext* raw = nullptr;
  ASSERT_EQ(avformat_open_input(&raw, path.string().c_str(), nullptr, nullptr), 0);
  video::media::AvInputPtr input(raw);
  ASSERT_EQ(avformat_find_stream_info(raw, nullptr), 0);
  EXPECT_EQ(raw->streams[0]->nb_frames, 12);
  int packets = 0;
  AvPacketPtr packet(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    ++packets;
    av_packet_unref(packet.get());
  }
  EXPECT_EQ(packets, 12);
  fs::remove(path);
  fs::remove(errors);
}

}  // namespace
