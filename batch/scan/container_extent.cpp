#include "batch/scan/container_extent.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace batch {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Enough for hours of fragmented MP4 (two boxes per fragment) or OpenDML
// (one RIFF chunk per gigabyte); a damaged file cannot make the walk endless.
constexpr int kMaxChunks = 1'000'000;

bool ReadAt(std::FILE* file, std::int64_t offset, unsigned char* bytes, std::size_t count) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(bytes, 1, count, file) == count;
}

std::uint32_t LittleEndian32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint64_t BigEndian(const unsigned char* b, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | b[i];
  return value;
}

// RIFF "AVI " followed by OpenDML's RIFF "AVIX" chunks, each padded to an
// even size.
std::int64_t RiffEnd(std::FILE* file, std::int64_t fileBytes) {
  std::int64_t position = 0;
  std::int64_t end = 0;
  unsigned char header[8];
  for (int chunk = 0; chunk < kMaxChunks && position + 8 <= fileBytes; ++chunk) {
    if (!ReadAt(file, position, header, 8) || std::memcmp(header, "RIFF", 4) != 0) break;
    const std::uint32_t size = LittleEndian32(header + 4);
    // An unfinished writer leaves 0 or all ones here: nothing promised.
    if (size == 0 || size == 0xFFFFFFFFu) return 0;
    end = position + 8 + static_cast<std::int64_t>(size) + (size & 1);
    position = end;
  }
  return end;
}

// An EBML variable-length number: its length from the leading zero bits.
// Answers the length in bytes, 0 when malformed; *unknown for a size of all
// ones (a stream written without seeking back).
int ReadVint(const unsigned char* b, std::uint64_t* value, bool* unknown) {
  int length = 1;
  while (length <= 8 && !(b[0] & (0x80 >> (length - 1)))) ++length;
  if (length > 8) return 0;
  std::uint64_t v = b[0] & (0xFF >> length);
  bool allOnes = v == (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    v = v << 8 | b[i];
    allOnes = allOnes && b[i] == 0xFF;
  }
  *value = v;
  *unknown = allOnes;
  return length;
}

// The EBML header, then the Segment that holds everything else.
std::int64_t MatroskaEnd(std::FILE* file) {
  unsigned char bytes[16];
  std::int64_t position = 4;  // past the EBML header's ID
  std::uint64_t size = 0;
  bool unknown = false;
  if (!ReadAt(file, position, bytes, 8)) return 0;
  int length = ReadVint(bytes, &size, &unknown);
  if (length == 0 || unknown) return 0;
  position += length + static_cast<std::int64_t>(size);
  if (!ReadAt(file, position, bytes, 12)) return 0;
  if (BigEndian(bytes, 4) != 0x18538067u) return 0;  // Segment
  length = ReadVint(bytes + 4, &size, &unknown);
  if (length == 0 || unknown) return 0;
  return position + 4 + length + static_cast<std::int64_t>(size);
}

// Top-level boxes: 32-bit size and type, a 64-bit size when the first is 1,
// to the end of the file when it is 0.
std::int64_t IsoMediaEnd(std::FILE* file, std::int64_t fileBytes, bool* fragmented) {
  std::int64_t position = 0;
  unsigned char header[16];
  for (int box = 0; box < kMaxChunks && position + 8 <= fileBytes; ++box) {
    if (!ReadAt(file, position, header, 8)) return 0;
    if (std::memcmp(header + 4, "moof", 4) == 0) *fragmented = true;
    std::uint64_t size = BigEndian(header, 4);
    if (size == 0) return fileBytes;
    if (size == 1) {
      if (!ReadAt(file, position + 8, header + 8, 8)) return position + 16;
      size = BigEndian(header + 8, 8);
      if (size < 16) return 0;
    } else if (size < 8) {
      return 0;  // not a box: nothing can be said
    }
    position += static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX / 2));
  }
  return position;
}

}  // namespace

ContainerExtent MeasureContainer(const std::string& path) {
  ContainerExtent extent;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return extent;
  extent.fileBytes = info.st_size;
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  unsigned char head[12];
  if (!file || !ReadAt(file.get(), 0, head, sizeof head)) return extent;
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
    extent.kind = ContainerExtent::Kind::Riff;
    extent.promisedBytes = RiffEnd(file.get(), extent.fileBytes);
  } else if (BigEndian(head, 4) == 0x1A45DFA3u) {
    extent.kind = ContainerExtent::Kind::Matroska;
    extent.promisedBytes = MatroskaEnd(file.get());
  } else if (std::memcmp(head + 4, "ftyp", 4) == 0) {
    extent.kind = ContainerExtent::Kind::IsoMedia;
    extent.promisedBytes = IsoMediaEnd(file.get(), extent.fileBytes, &extent.fragmented);
  }
  return extent;
}

}  // namespace batch
