#include "tests/batch/broken_files.h"

#include <QFile>
#include <QStringList>
#include <algorithm>

#include "media/av_owned.h"
#include "tests/support/program_run.h"

namespace batch::test_support {

// -nostdin keeps ffmpeg from waiting for input that a test cannot give. The exit code alone
// decides, and the error text is touched only on failure.
bool RunFfmpeg(const std::vector<std::string>& arguments, std::string* error) {
  QStringList list{"-nostdin", "-v", "error", "-y"};
  for (const std::string& argument : arguments) list << QString::fromStdString(argument);
  const test::ProgramRun run = test::RunProgram("ffmpeg", list, 120000);
  if (run.exitCode == 0) return true;
  *error = "ffmpeg " + list.join(' ').toStdString() + ": " + run.err.toStdString();
  return false;
}

bool CutCopy(const std::string& source, const std::string& target, double fraction, std::string* error) {
  QFile in(QString::fromStdString(source));
  QFile out(QString::fromStdString(target));
  // The source is tried first, so when it cannot be opened the target is neither created nor
  // emptied.
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
    *error = "cannot copy " + source + " to " + target;
    return false;
  }
  // The length is rounded down: half of 1001 bytes is 500.
  const QByteArray bytes = in.read(static_cast<qint64>(static_cast<double>(in.size()) * fraction));
  return out.write(bytes) == bytes.size();
}

namespace {

struct Span {
  qint64 position;
  int size;
};

// Where the given video packets (0-based, in file order) lie in the file.
bool FindVideoPackets(const std::string& source, const std::vector<int>& packets, std::vector<Span>* spans,
                      std::string* error) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, source.c_str(), nullptr, nullptr) < 0) {
    *error = "cannot open " + source;
    return false;
  }
  video::media::AvInputPtr input(raw);
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  video::media::AvPacketPtr packet(av_packet_alloc());
  for (int n = 0; av_read_frame(raw, packet.get()) >= 0;) {
    if (packet->stream_index == video && packet->size > 0) {
      for (int wanted : packets)
        if (wanted == n) spans->push_back({packet->pos, packet->size});
      ++n;
    }
    av_packet_unref(packet.get());
  }
  if (spans->size() == packets.size()) return true;
  *error = "not every packet to damage was found in " + source;
  return false;
}

// Copies source to target with each span's bytes changed by change(bytes of the span).
template <typename Change>
bool RewriteSpans(const std::string& source, const std::string& target, const std::vector<Span>& spans, Change change) {
  QFile in(QString::fromStdString(source));
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = in.readAll();
  for (const Span& span : spans) {
    QByteArray part = bytes.mid(span.position, span.size);
    change(part);
    bytes.replace(span.position, span.size, part);
  }
  QFile out(QString::fromStdString(target));
  return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

}  // namespace

bool ZeroVideoPackets(const std::string& source, const std::string& target, const std::vector<int>& packets,
                      std::string* error) {
  std::vector<Span> spans;
  return FindVideoPackets(source, packets, &spans, error) &&
         RewriteSpans(source, target, spans, [](QByteArray& part) { part.fill('\0'); });
}

bool ScrambleVideoPackets(const std::string& source, const std::string& target, const std::vector<int>& packets,
                          int bytes, std::string* error) {
  std::vector<Span> spans;
  return FindVideoPackets(source, packets, &spans, error) &&
         RewriteSpans(source, target, spans, [bytes](QByteArray& part) {
           const qsizetype count = std::min<qsizetype>(bytes, part.size() / 2);
           std::uint32_t state = 0x9e3779b9u;  // a fixed xorshift: the same damage on every run
           for (qsizetype i = part.size() / 2 - count / 2, end = i + count; i < end; ++i) {
             state ^= state << 13;
             state ^= state >> 17;
             state ^= state << 5;
             part[i] = static_cast<char>(state & 0xffu);
           }
         });
}

bool PrefixFillerNals(const std::string& source, const std::string& target, int fillerBytes, std::string* error) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, source.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(raw, nullptr) < 0) {
    *error = "cannot open " + source;
    return false;
  }
  video::media::AvInputPtr input(raw);
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVFormatContext* made = nullptr;
  if (video < 0 || avformat_alloc_output_context2(&made, nullptr, "matroska", target.c_str()) < 0) {
    *error = "cannot make " + target;
    return false;
  }
  video::media::AvOutputPtr output(made);
  AVStream* stream = avformat_new_stream(made, nullptr);
  if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, raw->streams[video]->codecpar) < 0 ||
      avio_open(&made->pb, target.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(made, nullptr) < 0) {
    *error = "cannot write " + target;
    return false;
  }
  // A filler NAL: its header, 0xff bytes, the stop bit.
  std::vector<std::uint8_t> filler(4 + static_cast<std::size_t>(fillerBytes), 0xff);
  for (int i = 0; i < 4; ++i) filler[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fillerBytes >> (24 - 8 * i));
  filler[4] = 0x0c;
  filler.back() = 0x80;
  video::media::AvPacketPtr packet(av_packet_alloc());
  video::media::AvPacketPtr longer(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == video) {
      if (av_new_packet(longer.get(), packet->size + static_cast<int>(filler.size())) < 0) return false;
      std::copy(filler.begin(), filler.end(), longer->data);
      std::copy(packet->data, packet->data + packet->size, longer->data + filler.size());
      av_packet_copy_props(longer.get(), packet.get());
      longer->stream_index = 0;
      av_packet_rescale_ts(longer.get(), raw->streams[video]->time_base, stream->time_base);
      if (av_interleaved_write_frame(made, longer.get()) < 0) return false;
    }
    av_packet_unref(packet.get());
  }
  return av_write_trailer(made) == 0;
}

// The pictures are copied, not encoded again; only their times change. With spacing 3, ticks 0, 1,
// 2 become 0, 3, 6.
bool SpreadWithDroppedFrames(const std::string& source, const std::string& target, int spacing, std::string* error) {
  // The AVI muxer fills each gap in the timestamps with empty chunks.
  return RunFfmpeg({"-i", source, "-c", "copy", "-bsf:v", "setts=ts=PTS*" + std::to_string(spacing), target}, error);
}

}  // namespace batch::test_support
