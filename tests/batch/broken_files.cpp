/*
 * Makes damaged or gappy recordings out of good ones, for tests that need a known fault in a known
 * place. Cutting and zeroing work on the file's raw bytes, the latter after libavformat has told
 * where the packets lie; spreading the pictures out is left to the ffmpeg program. Sources are
 * only read, while an existing target is overwritten.
 */
#include "tests/batch/broken_files.h"

#include <QFile>
#include <QStringList>

#include "batch/av_handles.h"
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

bool ZeroVideoPackets(const std::string& source, const std::string& target, const std::vector<int>& packets,
                      std::string* error) {
  struct Span {
    qint64 position;
    int size;
  };
  std::vector<Span> spans;
  {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, source.c_str(), nullptr, nullptr) < 0) {
      *error = "cannot open " + source;
      return false;
    }
    InputContext input(raw);
    const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    PacketPtr packet(av_packet_alloc());
    // n counts only video packets that hold data, so sound and empty chunks do not shift the
    // numbers a test asks for.
    for (int n = 0; av_read_frame(raw, packet.get()) >= 0;) {
      if (packet->stream_index == video && packet->size > 0) {
        for (int wanted : packets)
          if (wanted == n) spans.push_back({packet->pos, packet->size});
        ++n;
      }
      av_packet_unref(packet.get());
    }
  }
  // A number past the last packet leaves a span too few, and the target is not yet opened then.
  if (spans.size() != packets.size()) {
    *error = "not every packet to damage was found in " + source;
    return false;
  }
  QFile in(QString::fromStdString(source));
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = in.readAll();
  // As many zeros go in as bytes come out, so the positions of the later spans stay right.
  for (const Span& span : spans) bytes.replace(span.position, span.size, QByteArray(span.size, '\0'));
  QFile out(QString::fromStdString(target));
  return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// The pictures are copied, not encoded again; only their times change. With spacing 3, ticks 0, 1,
// 2 become 0, 3, 6.
bool SpreadWithDroppedFrames(const std::string& source, const std::string& target, int spacing, std::string* error) {
  // The AVI muxer fills each gap in the timestamps with empty chunks.
  return RunFfmpeg({"-i", source, "-c", "copy", "-bsf:v", "setts=ts=PTS*" + std::to_string(spacing), target}, error);
}

}  // namespace batch::test_support
