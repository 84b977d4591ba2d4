// clip-writer-bench: what one re-encoded clip frame costs the batch splicer,
// by route, in processor and wall time per source frame.
//
//   clip-writer-bench [--frames N] [--rounds N] [--size WxH] [--input FILE.avi]
//
// Without --input it makes an MJPEG AVI of --size (1920x1080 unless told;
// q 4, yuvj420p, like the scan-speed bench's) with the ffmpeg program. Every route writes each
// source frame twice into an MJPEG AVI at q 2 (the editor's splice files):
//   decode only        full-size MJPEG decode of the kept packet
//   through BGR        decode, BGR conversion, the writer's conversion back
//                      to 4:2:0 (the editor detector's clips)
//   direct             decode, the frame handed to the writer as it is
//   encode only        the writer fed decoded frames (the encoder's own cost)
//   requantize         the packet requantised in the transform domain to the
//                      writer's tables and handed to the writer as it is
//                      (the scene detector's clips of MJPEG recordings)
// For the requantizer it also prints its three stages (the calling thread's
// processor time), each route's clip size, and how close its pictures are
// to the direct route's (PSNR over Y, Cb and Cr).
// Processor time is the whole process's (all threads), so the writer's
// encoder thread and its slice threads count.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/core.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/av_owned.h"
#include "media/avi_writer.h"
#include "media/frame_convert.h"
#include "tests/support/picture_psnr.h"
#include "media/jpeg_requantizer.h"

namespace {

namespace fs = std::filesystem;
using video::media::AvCodecContextPtr;
using video::media::AvFramePtr;
using video::media::AvPacketPtr;
using video::media::AviWriter;

std::string Value(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool MakeInput(const std::string& path, const std::string& size, int frames) {
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i 'testsrc2=s=" + size + ":r=25,noise=alls=6:allf=t' -frames:v " +
      std::to_string(frames) + " -c:v mjpeg -q:v 4 -pix_fmt yuvj420p '" + path + "'";
  return std::system(command.c_str()) == 0;
}

struct Source {
  std::vector<AvPacketPtr> packets;
  AVCodecParameters* parameters = nullptr;
  AVFormatContext* input = nullptr;
};

bool ReadPackets(const std::string& path, int frames, Source* source) {
  if (avformat_open_input(&source->input, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(source->input, nullptr) < 0) return false;
  const int stream = av_find_best_stream(source->input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return false;
  source->parameters = source->input->streams[stream]->codecpar;
  AvPacketPtr packet(av_packet_alloc());
  while (static_cast<int>(source->packets.size()) < frames && av_read_frame(source->input, packet.get()) >= 0) {
    if (packet->stream_index == stream) source->packets.emplace_back(av_packet_clone(packet.get()));
    av_packet_unref(packet.get());
  }
  return !source->packets.empty();
}

AvCodecContextPtr OpenDecoder(const AVCodecParameters& parameters) {
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), &parameters);
  decoder->thread_count = 1;  // as the splicer's clip writer decodes its packets
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) decoder.reset();
  return decoder;
}

AvFramePtr Decode(AVCodecContext* decoder, const AVPacket& packet) {
  AvFramePtr frame(av_frame_alloc());
  if (avcodec_send_packet(decoder, &packet) < 0 || avcodec_receive_frame(decoder, frame.get()) < 0) return nullptr;
  return frame;
}

// PSNR over the three planes of two 4:2:0 pictures of one size.
// The clip's pictures, decoded.
std::vector<AvFramePtr> ReadPictures(const std::string& path) {
  Source clip;
  std::vector<AvFramePtr> pictures;
  if (!ReadPackets(path, 1 << 20, &clip)) return pictures;
  AvCodecContextPtr decoder = OpenDecoder(*clip.parameters);
  for (const AvPacketPtr& p : clip.packets) pictures.push_back(decoder ? Decode(decoder.get(), *p) : nullptr);
  avformat_close_input(&clip.input);
  return pictures;
}

struct Cost {
  double cpuMs = 0, wallMs = 0;
};

// Runs `route` over every packet `rounds` times; the cost per source frame.
Cost Measure(const Source& source, int rounds, const std::function<bool(const std::vector<AvPacketPtr>&)>& route) {
  const double cpu = CpuSeconds(), wall = WallSeconds();
  for (int r = 0; r < rounds; ++r)
    if (!route(source.packets)) {
      std::fprintf(stderr, "a route failed\n");
      std::exit(1);
    }
  const double frames = static_cast<double>(source.packets.size()) * rounds;
  return {1000.0 * (CpuSeconds() - cpu) / frames, 1000.0 * (WallSeconds() - wall) / frames};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = std::max(10, std::atoi(Value(argc, argv, "--frames", "100").c_str()));
  const int rounds = std::max(1, std::atoi(Value(argc, argv, "--rounds", "2").c_str()));
  std::string input = Value(argc, argv, "--input", "");
  const std::string size = Value(argc, argv, "--size", "1920x1080");
  if (size.find_first_not_of("0123456789x") != std::string::npos) {
    std::fprintf(stderr, "--size takes WIDTHxHEIGHT\n");
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / ("clip-writer-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  if (input.empty()) {
    input = (folder / "source.avi").string();
    if (!MakeInput(input, size, frames)) {
      std::fprintf(stderr, "cannot make %s with ffmpeg\n", input.c_str());
      return 1;
    }
  }
  Source source;
  if (!ReadPackets(input, frames, &source)) {
    std::fprintf(stderr, "cannot read %s\n", input.c_str());
    return 1;
  }
  const std::string clip = (folder / "clip.avi").string();
  AvCodecContextPtr decoder = OpenDecoder(*source.parameters);
  if (!decoder) return 1;
  const int width = source.parameters->width, height = source.parameters->height;
  auto openClip = [&] { return AviWriter::Open(clip, width, height, 25).writer; };

  const Cost decodeOnly = Measure(source, rounds, [&](const std::vector<AvPacketPtr>& packets) {
    for (const AvPacketPtr& p : packets)
      if (!Decode(decoder.get(), *p)) return false;
    return true;
  });
  const Cost throughBgr = Measure(source, rounds, [&](const std::vector<AvPacketPtr>& packets) {
    auto writer = openClip();
    video::media::FrameConverter converter;
    cv::Mat bgr;
    for (const AvPacketPtr& p : packets) {
      AvFramePtr frame = Decode(decoder.get(), *p);
      if (!frame || !converter.ToBgr(*frame, bgr) || !writer->Write(bgr) || !writer->Write(bgr)) return false;
    }
    return writer->Finish();
  });
  const Cost direct = Measure(source, rounds, [&](const std::vector<AvPacketPtr>& packets) {
    auto writer = openClip();
    for (const AvPacketPtr& p : packets) {
      AvFramePtr frame = Decode(decoder.get(), *p);
      if (!frame || !writer->Write(*frame) || !writer->RepeatLast()) return false;
    }
    return writer->Finish();
  });
  const std::uintmax_t directBytes = fs::file_size(clip);
  const std::vector<AvFramePtr> directPictures = ReadPictures(clip);

  const std::vector<std::uint8_t> sample = AviWriter::SampleColourFrame(width, height);
  auto requantizer = video::media::JpegRequantizer::ForTarget(sample.data(), sample.size());
  if (!requantizer) {
    std::fprintf(stderr, "the writer's frame is not one the requantizer reads\n");
    return 1;
  }
  video::media::JpegRequantizer::StageSeconds sum;
  std::vector<std::uint8_t> transcoded;
  int refused = 0;
  const Cost requantize = Measure(source, rounds, [&](const std::vector<AvPacketPtr>& packets) {
    auto writer = openClip();
    for (const AvPacketPtr& p : packets) {
      if (!requantizer->Transcode(p->data, static_cast<std::size_t>(p->size), &transcoded)) {
        ++refused;
        AvFramePtr frame = Decode(decoder.get(), *p);
        if (!frame || !writer->Write(*frame) || !writer->RepeatLast()) return false;
        continue;
      }
      if (!writer->WriteEncoded(transcoded.data(), transcoded.size()) || !writer->RepeatLast()) return false;
    }
    return writer->Finish();
  });
  const std::uintmax_t requantizeBytes = fs::file_size(clip);
  const std::vector<AvFramePtr> requantizePictures = ReadPictures(clip);
  double psnrSum = 0, psnrMin = 1e9;
  int compared = 0;
  for (std::size_t i = 0; i < directPictures.size() && i < requantizePictures.size(); ++i) {
    if (!directPictures[i] || !requantizePictures[i]) continue;
    const double psnr = test::PicturePsnr(*directPictures[i], *requantizePictures[i]);
    psnrSum += psnr;
    psnrMin = std::min(psnrMin, psnr);
    ++compared;
  }
  std::vector<AvFramePtr> decoded;
  for (const AvPacketPtr& p : source.packets) decoded.push_back(Decode(decoder.get(), *p));
  const Cost encodeOnly = Measure(source, rounds, [&](const std::vector<AvPacketPtr>&) {
    auto writer = openClip();
    for (const AvFramePtr& frame : decoded)
      if (!frame || !writer->Write(*frame) || !writer->RepeatLast()) return false;
    return writer->Finish();
  });

  const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(source.parameters->format));
  std::printf("%d x %d MJPEG source (%s), %zu frames x %d rounds; each source frame written twice,\n"
              "MJPEG q 2, full-range 4:2:0, optimal Huffman tables, slice threads on all cores\n\n",
              width, height, format ? format : "?", source.packets.size(), rounds);
  std::printf("| route | processor ms / frame | wall ms / frame |\n|---|---|---|\n");
  const std::pair<const char*, Cost> rows[] = {{"decode only", decodeOnly},
                                               {"through BGR (before)", throughBgr},
                                               {"direct (scene clips of frames the requantizer refuses)", direct},
                                               {"encode only", encodeOnly},
                                               {"requantize (scene clips of MJPEG now)", requantize}};
  for (const auto& [name, cost] : rows) std::printf("| %s | %.1f | %.1f |\n", name, cost.cpuMs, cost.wallMs);
  for (const AvPacketPtr& p : source.packets) {
    const auto stages = requantizer->MeasureStages(p->data, static_cast<std::size_t>(p->size), rounds);
    sum.huffmanDecode += stages.huffmanDecode;
    sum.requantize += stages.requantize;
    sum.huffmanEncode += stages.huffmanEncode;
  }
  const double transcodes = static_cast<double>(source.packets.size());
  std::printf("\nrequantizer stages, processor ms / frame (the calling thread): reading the coefficients %.2f, requantize %.2f,"
              " writing them (two Huffman passes) %.2f; %d of %zu frames refused\n",
              1000 * sum.huffmanDecode / transcodes, 1000 * sum.requantize / transcodes,
              1000 * sum.huffmanEncode / transcodes, refused / rounds, source.packets.size());
  std::printf("requantizer alone: %.2f ms / frame\n",
              1000 * (sum.huffmanDecode + sum.requantize + sum.huffmanEncode) / transcodes);
  std::printf("clip size: direct %.2f MB, requantize %.2f MB (%.1f %%); requantized against direct: PSNR mean %.1f dB,"
              " lowest %.1f dB over %d pictures\n",
              directBytes / 1e6, requantizeBytes / 1e6, 100.0 * requantizeBytes / directBytes,
              compared ? psnrSum / compared : 0.0, psnrMin, compared);
  avformat_close_input(&source.input);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
