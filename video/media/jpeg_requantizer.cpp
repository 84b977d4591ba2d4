#include "video/media/jpeg_requantizer.h"

#include <time.h>

#include <array>
#include <cstring>

namespace video::media {
namespace {

// Marker codes (the byte after 0xFF).
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kSof0 = 0xC0;  // baseline
constexpr std::uint8_t kSof1 = 0xC1;  // extended sequential, Huffman: decoded alike at 8 bits
constexpr std::uint8_t kRst0 = 0xD0;
constexpr std::uint8_t kCom = 0xFE;

constexpr int kBlocksPerMcu = 6;  // four luma blocks, one of each chroma
constexpr int kMaxDcSize = 11;    // 8-bit samples: DC differences fit 11 bits
constexpr int kMaxAcSize = 10;    // and AC values 10

// The standard tables of the JPEG standard's annex K: counts of codes of
// each length 1..16, then the symbols in code order.
constexpr std::uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int Read16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

// One Huffman table as the JPEG stream defines it.
struct HuffmanSpec {
  std::array<std::uint8_t, 16> bits{};  // codes of length 1..16
  std::array<std::uint8_t, 256> values{};
  int count = 0;

  static HuffmanSpec From(const std::uint8_t* bits, const std::uint8_t* values, int count) {
    HuffmanSpec spec;
    std::memcpy(spec.bits.data(), bits, 16);
    std::memcpy(spec.values.data(), values, static_cast<std::size_t>(count));
    spec.count = count;
    return spec;
  }
  bool operator==(const HuffmanSpec& other) const {
    return bits == other.bits && count == other.count &&
           std::memcmp(values.data(), other.values.data(), static_cast<std::size_t>(count)) == 0;
  }
};

// Decoding: the codes up to kFastBits long are looked up at once, longer
// ones found by length as in the standard's own decoder.
constexpr int kFastBits = 9;
// AC codes together with their value's bits, up to this many bits in all,
// are looked up as one: run, value and length at once.
constexpr int kAcFastBits = 10;
enum class TableClass { Dc, Ac };
struct DecodeTable {
  std::array<std::uint16_t, 1 << kFastBits> fast{};  // (length << 8) | symbol; 0: longer code
  // (value << 16) | (run << 8) | length of code and value; 0: not so short.
  // An AC end of block is value and run 0, sixteen zeros value 0 and run 15;
  // a DC entry's value is the difference.
  std::array<std::int32_t, 1 << kAcFastBits> acFast{};
  HuffmanSpec builtFrom;
  bool built = false;
  std::array<std::int32_t, 18> maxCode{};             // by length; -1: no code of that length
  std::array<std::int32_t, 17> valueOffset{};
  std::array<std::uint8_t, 256> values{};

  // False when the counts describe no valid prefix code. A table built from
  // the same spec as last time is kept (MJPEG frames repeat their tables,
  // or leave them out).
  bool Build(const HuffmanSpec& spec, TableClass tableClass) {
    if (built && spec == builtFrom) return true;
    built = false;
    fast.fill(0);
    values = spec.values;
    int code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
      const int n = spec.bits[length - 1];
      valueOffset[length] = index - code;
      if (code + n > (1 << length)) return false;
      for (int i = 0; i < n; ++i, ++code, ++index) {
        if (length <= kFastBits) {
          const int shift = kFastBits - length;
          for (int fill = 0; fill < (1 << shift); ++fill)
            fast[static_cast<std::size_t>((code << shift) | fill)] =
                static_cast<std::uint16_t>((length << 8) | spec.values[static_cast<std::size_t>(index)]);
        }
      }
      maxCode[length] = n > 0 ? code - 1 : -1;
      code <<= 1;
    }
    maxCode[17] = 0x7fffffff;
    if (index != spec.count) return false;
    BuildValueFast(spec, tableClass);
    builtFrom = spec;
    built = true;
    return true;
  }

 private:
  // DC tables: the difference and the length of code and value; a size of
  // 0 is a difference of 0. AC tables: run, value and length; an end of
  // block (size 0, any run but 15) has run and value 0, a run of sixteen
  // zeros (size 0, run 15) value 0 and run 15. Sizes beyond what
  // 8-bit samples allow are left to the slow path, which refuses them.
  void BuildValueFast(const HuffmanSpec& spec, TableClass tableClass) {
    acFast.fill(0);
    int code = 0;
    int index = 0;
    for (int length = 1; length <= kAcFastBits; ++length, code <<= 1) {
      for (int i = 0; i < spec.bits[length - 1]; ++i, ++code, ++index) {
        const int symbol = spec.values[static_cast<std::size_t>(index)];
        const int run = tableClass == TableClass::Dc ? 0 : symbol >> 4;
        const int size = tableClass == TableClass::Dc ? symbol : symbol & 15;
        if (tableClass == TableClass::Dc && size > kMaxDcSize) continue;
        if (length + size > kAcFastBits) continue;
        for (int bits = 0; bits < (1 << size); ++bits) {
          const int value = size == 0 ? 0 : bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
          const int shift = kAcFastBits - length - size;
          const int prefix = ((code << size) | bits) << shift;
          const int entryRun = size == 0 && run != 15 ? 0 : run;
          for (int fill = 0; fill < (1 << shift); ++fill)
            acFast[static_cast<std::size_t>(prefix | fill)] =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16) | (entryRun << 8) | (length + size);
        }
      }
    }
  }

 public:
};

// Encoding: code and length by symbol.
constexpr int kPackedMagnitude = 32;  // AC values below this in magnitude are looked up whole
struct EncodeTable {
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> length{};  // 0: the symbol has no code
  // By run and value: (code and value bits) << 5 | their length; 0: not packed.
  std::array<std::uint32_t, 16 * 2 * kPackedMagnitude> packed{};

  void Pack() {
    packed.fill(0);
    for (int run = 0; run < 16; ++run)
      for (int value = -kPackedMagnitude + 1; value < kPackedMagnitude; ++value) {
        if (value == 0) continue;
        const int magnitude = value < 0 ? -value : value;
        const int size = 32 - __builtin_clz(static_cast<unsigned>(magnitude));
        const int symbol = (run << 4) | size;
        if (length[symbol] == 0) continue;
        const std::uint32_t extra = static_cast<std::uint32_t>(value < 0 ? value - 1 : value) & ((1u << size) - 1);
        packed[static_cast<std::size_t>(run * 2 * kPackedMagnitude + value + kPackedMagnitude)] =
            (((static_cast<std::uint32_t>(code[symbol]) << size) | extra) << 5) | (length[symbol] + size);
      }
  }

  void Build(const HuffmanSpec& spec) {
    length.fill(0);
    int c = 0;
    int index = 0;
    for (int bitLength = 1; bitLength <= 16; ++bitLength) {
      for (int i = 0; i < spec.bits[bitLength - 1]; ++i, ++c, ++index) {
        const std::uint8_t symbol = spec.values[static_cast<std::size_t>(index)];
        code[symbol] = static_cast<std::uint16_t>(c);
        length[symbol] = static_cast<std::uint8_t>(bitLength);
      }
      c <<= 1;
    }
  }
};

// Reads the entropy-coded bytes of a scan: stuffed 0xFF 0x00 pairs give 0xFF,
// and at a marker (or the end of the data) it stops and feeds zero bits,
// counting them, so that a stream cut short is noticed without ever reading
// past the given bytes.
class BitReader {
 public:
  BitReader(const std::uint8_t* begin, const std::uint8_t* end) : p_(begin), end_(end) {}

  inline __attribute__((always_inline)) void Fill() {
    // Whole bytes at once while none of the next eight is 0xFF (stuffing or
    // a marker). The word goes in whole: the bits past the whole bytes
    // counted are the data's own next bits, which the next fill ORs in again
    // unchanged, so no mask is needed.
    if (!stopped_ && end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      word = __builtin_bswap64(word);  // big-endian: the first byte on top
      // A byte 0xFF in the word has a zero in its complement.
      if (((~word - 0x0101010101010101ull) & word & 0x8080808080808080ull) == 0) {
        buffer_ |= word >> bits_;
        p_ += (63 - bits_) >> 3;
        bits_ |= 56;
        return;
      }
    }
    FillSlow();
  }
  // Byte by byte: stuffing, a marker, or the data's end is near.
  __attribute__((noinline)) void FillSlow() {
    while (bits_ <= 56) {
      std::uint64_t byte = 0;
      if (!stopped_) {
        if (p_ < end_ && *p_ != 0xFF) {
          byte = *p_++;
        } else if (p_ + 1 < end_ && p_[1] == 0x00) {
          byte = 0xFF;
          p_ += 2;
        } else {
          stopped_ = true;  // p_ stays at the marker
        }
      }
      if (stopped_) zeroBits_ += 8;
      buffer_ |= byte << (56 - bits_);
      bits_ += 8;
    }
  }
  // Up to 16 bits, without consuming them; needs bits_ >= 16 (Fill first).
  std::uint32_t Peek16() const { return static_cast<std::uint32_t>(buffer_ >> 48); }
  void Skip(int n) {
    buffer_ <<= n;
    bits_ -= n;
  }
  // n in 1..16; needs Fill first.
  std::uint32_t Take(int n) {
    const auto value = static_cast<std::uint32_t>(buffer_ >> (64 - n));
    Skip(n);
    return value;
  }
  int Available() const { return bits_; }
  // More bits were taken than the data held.
  bool Overrun() const { return zeroBits_ > bits_; }

  // Drops the rest of the current entropy-coded run and reads the marker
  // that ends it (fill bytes 0xFF before it allowed): its code, or -1 when
  // the data ends first.
  int NextMarker() {
    while (!stopped_) {
      buffer_ = 0;
      bits_ = 0;
      Fill();
    }
    while (p_ + 1 < end_ && p_[0] == 0xFF && p_[1] == 0xFF) ++p_;
    if (p_ + 1 >= end_) return -1;
    const int marker = p_[1];
    p_ += 2;
    return marker;
  }
  // After a restart marker: a fresh run.
  void Restart() {
    buffer_ = 0;
    bits_ = 0;
    zeroBits_ = 0;
    stopped_ = false;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t buffer_ = 0;  // the next bits at the top
  int bits_ = 0;
  std::int64_t zeroBits_ = 0;  // bits fed past a marker or the data's end
  bool stopped_ = false;
};

// Writes entropy-coded bytes with 0xFF stuffing.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  // value's low `length` bits, length <= 27. Whether a word is due follows
  // no pattern a branch predictor learns, so the word is stored every time
  // and only counted when due (the output has room for the stray store);
  // only a due word with a 0xFF byte takes a branch.
  void Put(std::uint32_t value, int length) {
    accumulator_ = (accumulator_ << length) | value;
    pending_ += length;
    const int due = pending_ >= 32;
    const auto word = static_cast<std::uint32_t>(accumulator_ >> (pending_ - 32 * due));
    // A byte 0xFF in the word has a zero in its complement.
    const std::uint32_t hasFf = (~word - 0x01010101u) & word & 0x80808080u;
    if ((hasFf & (0u - static_cast<std::uint32_t>(due))) != 0) {
      pending_ -= 32;
      Emit32(word);
      return;
    }
    const std::uint32_t bigEndian = __builtin_bswap32(word);
    std::memcpy(out_, &bigEndian, 4);
    out_ += 4 * due;
    pending_ -= 32 * due;
  }
  // Pads the last byte with one bits; returns the end of the written bytes.
  std::uint8_t* Finish() {
    const int pad = (8 - pending_ % 8) % 8;
    if (pad > 0) Put((1u << pad) - 1, pad);
    while (pending_ >= 8) {
      pending_ -= 8;
      EmitByte(static_cast<std::uint8_t>(accumulator_ >> pending_));
    }
    return out_;
  }
  std::uint8_t* Position() const { return out_; }

 private:
  void EmitByte(std::uint8_t byte) {
    *out_++ = byte;
    if (byte == 0xFF) *out_++ = 0x00;
  }
  void Emit32(std::uint32_t word) {
    // A byte 0xFF in the word has a zero in its complement.
    const std::uint32_t inverted = ~word;
    if (((inverted - 0x01010101u) & word & 0x80808080u) == 0) {
      out_[0] = static_cast<std::uint8_t>(word >> 24);
      out_[1] = static_cast<std::uint8_t>(word >> 16);
      out_[2] = static_cast<std::uint8_t>(word >> 8);
      out_[3] = static_cast<std::uint8_t>(word);
      out_ += 4;
      return;
    }
    EmitByte(static_cast<std::uint8_t>(word >> 24));
    EmitByte(static_cast<std::uint8_t>(word >> 16));
    EmitByte(static_cast<std::uint8_t>(word >> 8));
    EmitByte(static_cast<std::uint8_t>(word));
  }

  std::uint8_t* out_;
  std::uint64_t accumulator_ = 0;
  int pending_ = 0;
};

// The size category of a value: the bits its magnitude needs.
int SizeOf(int value) {
  const auto magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

// The headers of one picture, as far as this class needs them.
struct Headers {
  int width = 0;
  int height = 0;
  std::array<std::uint8_t, 3> ids{};
  std::array<int, 3> quantTable{};  // by component
  std::array<int, 3> dcTable{};
  std::array<int, 3> acTable{};
  std::array<std::array<std::uint16_t, 64>, 4> quant{};  // zigzag order
  std::array<bool, 4> quantDefined{};
  std::array<HuffmanSpec, 4> dc;  // standard tables unless the stream defines its own
  std::array<HuffmanSpec, 4> ac;
  int restartInterval = 0;  // MCUs; 0: none
  std::size_t scanStart = 0;  // the entropy-coded data's first byte
  // Segments (offset, bytes, marker included) a target frame passes on.
  std::vector<std::pair<std::size_t, std::size_t>> kept;
};

void SetStandardTables(Headers* h) {
  h->dc[0] = HuffmanSpec::From(kDcLumaBits, kDcValues, 12);
  h->dc[1] = HuffmanSpec::From(kDcChromaBits, kDcValues, 12);
  h->ac[0] = HuffmanSpec::From(kAcLumaBits, kAcLumaValues, 162);
  h->ac[1] = HuffmanSpec::From(kAcChromaBits, kAcChromaValues, 162);
  h->dc[2] = h->dc[0];
  h->dc[3] = h->dc[1];
  h->ac[2] = h->ac[0];
  h->ac[3] = h->ac[1];
}

bool ParseDqt(const std::uint8_t* p, int length, Headers* h) {
  while (length > 0) {
    const int precision = p[0] >> 4;
    const int id = p[0] & 15;
    if (precision != 0 || id > 3 || length < 65) return false;  // 16-bit tables: not for 8-bit frames
    for (int k = 0; k < 64; ++k) {
      h->quant[id][k] = p[1 + k];
      if (p[1 + k] == 0) return false;
    }
    h->quantDefined[id] = true;
    p += 65;
    length -= 65;
  }
  return true;
}

bool ParseDht(const std::uint8_t* p, int length, Headers* h) {
  while (length > 0) {
    if (length < 17) return false;
    const int tableClass = p[0] >> 4;
    const int id = p[0] & 15;
    if (tableClass > 1 || id > 3) return false;
    int count = 0;
    for (int i = 0; i < 16; ++i) count += p[1 + i];
    if (count > 256 || length < 17 + count) return false;
    HuffmanSpec spec = HuffmanSpec::From(p + 1, p + 17, count);
    (tableClass == 0 ? h->dc : h->ac)[id] = spec;
    p += 17 + count;
    length -= 17 + count;
  }
  return true;
}

bool ParseSof(const std::uint8_t* p, int length, Headers* h) {
  if (length != 6 + 3 * 3 || p[0] != 8 || p[5] != 3) return false;
  h->height = Read16(p + 1);
  h->width = Read16(p + 3);
  if (h->width == 0 || h->height == 0) return false;
  static constexpr std::uint8_t kSampling[3] = {0x22, 0x11, 0x11};
  for (int c = 0; c < 3; ++c) {
    const std::uint8_t* component = p + 6 + 3 * c;
    h->ids[c] = component[0];
    if (component[1] != kSampling[c] || component[2] > 3) return false;
    h->quantTable[c] = component[2];
  }
  // YCbCr as JFIF numbers it, or counted from zero; other ids (RGB as 'R',
  // 'G', 'B', for one) are not pictures this class understands.
  const bool fromOne = h->ids[0] == 1 && h->ids[1] == 2 && h->ids[2] == 3;
  const bool fromZero = h->ids[0] == 0 && h->ids[1] == 1 && h->ids[2] == 2;
  return fromOne || fromZero;
}

bool ParseSos(const std::uint8_t* p, int length, Headers* h) {
  if (length != 1 + 3 * 2 + 3 || p[0] != 3) return false;
  for (int c = 0; c < 3; ++c) {
    if (p[1 + 2 * c] != h->ids[c]) return false;
    h->dcTable[c] = p[2 + 2 * c] >> 4;
    h->acTable[c] = p[2 + 2 * c] & 15;
    if (h->dcTable[c] > 3 || h->acTable[c] > 3) return false;
  }
  const std::uint8_t* spectral = p + 7;
  return spectral[0] == 0 && spectral[1] == 63 && spectral[2] == 0;  // sequential: one full scan
}

// The segments up to the scan. False for anything not suitable.
bool ParseHeaders(const std::uint8_t* data, std::size_t bytes, Headers* h) {
  SetStandardTables(h);
  if (bytes < 4 || data[0] != 0xFF || data[1] != kSoi) return false;
  std::size_t at = 2;
  bool frameSeen = false;
  for (;;) {
    while (at < bytes && data[at] == 0xFF && at + 1 < bytes && data[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 4 > bytes || data[at] != 0xFF) return false;
    const std::uint8_t marker = data[at + 1];
    const int length = Read16(data + at + 2);
    if (length < 2 || at + 2 + static_cast<std::size_t>(length) > bytes) return false;
    const std::uint8_t* body = data + at + 4;
    const int bodyBytes = length - 2;
    const std::size_t segment = at;
    at += 2 + static_cast<std::size_t>(length);
    bool keep = false;
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == kCom) {
      // Adobe's APP14 with transform 0 marks RGB, not YCbCr.
      if (marker == 0xEE && bodyBytes >= 12 && std::memcmp(body, "Adobe", 5) == 0 && body[11] == 0) return false;
      keep = true;
    } else if (marker == kDqt) {
      if (!ParseDqt(body, bodyBytes, h)) return false;
      keep = true;
    } else if (marker == kDht) {
      if (!ParseDht(body, bodyBytes, h)) return false;
    } else if (marker == kDri) {
      if (bodyBytes != 2) return false;
      h->restartInterval = Read16(body);
    } else if (marker == kSof0 || marker == kSof1) {
      if (frameSeen || !ParseSof(body, bodyBytes, h)) return false;
      frameSeen = true;
      keep = true;
    } else if (marker == kSos) {
      if (!frameSeen || !ParseSos(body, bodyBytes, h)) return false;
      for (int c = 0; c < 3; ++c)
        if (!h->quantDefined[h->quantTable[c]]) return false;
      h->scanStart = at;
      return true;
    } else {
      return false;  // other frame types (progressive, lossless, arithmetic), DNL, EOI before a scan
    }
    if (keep) h->kept.emplace_back(segment, 2 + static_cast<std::size_t>(length));
  }
}

void AppendDht(std::vector<std::uint8_t>* out, const HuffmanSpec* specs[4]) {
  static constexpr std::uint8_t kClassAndId[4] = {0x00, 0x01, 0x10, 0x11};
  std::size_t length = 2;
  for (int i = 0; i < 4; ++i) length += 17 + static_cast<std::size_t>(specs[i]->count);
  out->insert(out->end(), {0xFF, kDht, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  for (int i = 0; i < 4; ++i) {
    out->push_back(kClassAndId[i]);
    out->insert(out->end(), specs[i]->bits.begin(), specs[i]->bits.end());
    out->insert(out->end(), specs[i]->values.begin(), specs[i]->values.begin() + specs[i]->count);
  }
}

// floor(numerator / divisor) for numerator >= 0 below 2^23 and divisor
// below 2^12, as one multiplication.
struct Divider {
  std::uint64_t multiplier = 0;
  void Set(std::uint32_t divisor) { multiplier = ((std::uint64_t{1} << 40) / divisor) + 1; }
  std::uint32_t Of(std::uint32_t numerator) const {
    return static_cast<std::uint32_t>((numerator * multiplier) >> 40);
  }
};

// How one component class's values move from the source's steps to the
// target's.
struct Requantization {
  bool identity = true;
  std::array<std::int32_t, 64> sourceStep{};
  std::array<std::int32_t, 64> targetStep{};
  std::array<Divider, 64> divider{};  // AC: by 8 x the target step; DC: by 2 x
  std::array<std::uint64_t, 64> acScale{};
  std::array<std::uint64_t, 64> acBias{};

  void Set(const std::array<std::uint16_t, 64>& source, const std::array<std::uint16_t, 64>& target) {
    identity = source == target;
    for (int k = 0; k < 64; ++k) {
      sourceStep[k] = source[k];
      targetStep[k] = target[k];
      divider[k].Set(static_cast<std::uint32_t>(k == 0 ? 2 * target[k] : 8 * target[k]));
      acScale[k] = 8 * static_cast<std::uint64_t>(source[k]) * divider[k].multiplier;
      acBias[k] = 3 * static_cast<std::uint64_t>(target[k]) * divider[k].multiplier;
    }
  }
  int Dc(int value) const {
    // Rounded to the nearest step, halves up, as the encoder rounds its
    // unshifted DC (the offset of 1024 is a whole number of steps for every
    // step that divides it, the writer's 8 among them).
    if (sourceStep[0] == targetStep[0]) return value;  // the usual case: DC steps do not follow q
    const std::int32_t scaled = 2 * value * sourceStep[0] + targetStep[0];
    if (scaled >= 0) return static_cast<int>(divider[0].Of(static_cast<std::uint32_t>(scaled)));
    return -static_cast<int>(divider[0].Of(static_cast<std::uint32_t>(-scaled + 2 * targetStep[0] - 1)));
  }
  // floor((8 |value| source + 3 target) / (8 target)) as one multiply-add:
  // the divider's multiplier taken into both terms.
  int Ac(int k, int value) const {
    const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    const auto level = static_cast<int>((magnitude * acScale[k] + acBias[k]) >> 40);
    return value < 0 ? -level : level;
  }
};

}  // namespace

// How far a transcode goes: the benchmark measures each stage as what
// adding it costs, since the three run fused, block by block.
enum class Stages { Decode, DecodeRequantize, All };

struct JpegRequantizer::Impl {
  Headers target;
  std::vector<std::uint8_t> header;  // SOI up to and with the SOS segment
  std::array<EncodeTable, 2> dcEncode;  // luma, chroma
  std::array<EncodeTable, 2> acEncode;
  HuffmanSpec standard[4];  // DC luma, DC chroma, AC luma, AC chroma

  // Working state, kept between frames.
  std::array<DecodeTable, 4> dcDecode;
  std::array<DecodeTable, 4> acDecode;
  std::unique_ptr<std::uint8_t[]> output;  // the new picture, before it is copied out
  std::size_t outputCapacity = 0;

  bool Transcode(const std::uint8_t* data, std::size_t bytes, const Headers& h, std::vector<std::uint8_t>* out,
                 Stages stages);
};

namespace {

// A block's nonzero AC values, in zigzag order.
struct BlockValues {
  int dc = 0;
  int count = 0;
  std::array<std::uint8_t, 64> positions;
  std::array<std::int16_t, 64> values;
};

// One block's values into the sink (Dc, then Ac for each position read, then
// End), DC predicted from *dc and AC values brought to the target's steps by
// q when kRequantize. Fused so that a value is coded again while it is in a
// register. False on a bad code, a value out of range or the sink's refusal.
template <bool kRequantize, typename Sink>
inline bool DecodeBlock(BitReader& reader, const DecodeTable& dcTable, const DecodeTable& acTable,
                        const Requantization& q, int* dc, Sink& out) {
  auto symbol = [&reader](const DecodeTable& table, int* result) {
    const std::uint32_t look = reader.Peek16();
    const std::uint16_t fast = table.fast[look >> (16 - kFastBits)];
    if (fast != 0) {
      reader.Skip(fast >> 8);
      *result = fast & 0xFF;
      return true;
    }
    for (int length = kFastBits + 1; length <= 16; ++length) {
      const auto code = static_cast<std::int32_t>(look >> (16 - length));
      if (code <= table.maxCode[length]) {
        const int index = code + table.valueOffset[length];
        if (index < 0 || index > 255) return false;
        reader.Skip(length);
        *result = table.values[static_cast<std::size_t>(index)];
        return true;
      }
    }
    return false;
  };
  auto extend = [](std::uint32_t bits, int size) {
    const auto value = static_cast<int>(bits);
    return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
  };
  if (reader.Available() < 32) reader.Fill();
  int size = 0;
  const std::int32_t dcFast = dcTable.acFast[reader.Peek16() >> (16 - kAcFastBits)];
  if (dcFast != 0) {
    reader.Skip(dcFast & 0xFF);
    *dc += dcFast >> 16;
  } else {
    if (!symbol(dcTable, &size) || size > kMaxDcSize) return false;
    if (size > 0) *dc += extend(reader.Take(size), size);
  }
  if (*dc < -2048 || *dc > 2047) return false;
  if (!out.Dc(kRequantize ? q.Dc(*dc) : *dc)) return false;
  for (int k = 1; k < 64;) {
    if (reader.Available() < 32) reader.Fill();
    const std::int32_t fast = acTable.acFast[reader.Peek16() >> (16 - kAcFastBits)];
    if (fast != 0) {
      reader.Skip(fast & 0xFF);
      if ((fast >> 16) == 0) {
        if ((fast & 0xF00) == 0) break;  // end of block
        k += 16;  // sixteen zeros
        continue;
      }
      k += (fast >> 8) & 15;
      if (k > 63) return false;
      if (!out.Ac(k, kRequantize ? q.Ac(k, fast >> 16) : fast >> 16)) return false;
      ++k;
      continue;
    }
    int rs = 0;
    if (!symbol(acTable, &rs)) return false;
    const int run = rs >> 4;
    size = rs & 15;
    if (size == 0) {
      if (run != 15) break;  // end of block
      k += 16;
      continue;
    }
    k += run;
    if (k > 63 || size > kMaxDcSize) return false;
    const int value = extend(reader.Take(size), size);
    if (!out.Ac(k, kRequantize ? q.Ac(k, value) : value)) return false;
    ++k;
  }
  return out.End();
}

// Codes a block's values into the writer as they are decoded, DC predicted
// from *dc. False for a value the baseline code cannot hold.
class BlockEncoder {
 public:
  BlockEncoder(BitWriter& writer, const EncodeTable& dcTable, const EncodeTable& acTable, int* dc)
      : writer_(writer), dcTable_(dcTable), acTable_(acTable), dc_(dc) {}

  __attribute__((always_inline)) bool Dc(int value) {
    const int diff = value - *dc_;
    *dc_ = value;
    last_ = 0;
    const int size = SizeOf(diff);
    if (size > kMaxDcSize) return false;
    const std::uint32_t extra = static_cast<std::uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << size) - 1);
    writer_.Put((static_cast<std::uint32_t>(dcTable_.code[size]) << size) | extra, dcTable_.length[size] + size);
    return true;
  }
  // The value at zigzag position `position`; zeros (requantised away) join
  // the run before the next value.
  __attribute__((always_inline)) bool Ac(int position, int value) {
    if (value == 0) return true;
    int run = position - last_ - 1;
    while (run > 15) {
      writer_.Put(acTable_.code[0xF0], acTable_.length[0xF0]);
      run -= 16;
    }
    last_ = position;
    if (value > -kPackedMagnitude && value < kPackedMagnitude) {
      const std::uint32_t packed =
          acTable_.packed[static_cast<std::size_t>(run * 2 * kPackedMagnitude + value + kPackedMagnitude)];
      if (packed != 0) {
        writer_.Put(packed >> 5, static_cast<int>(packed & 31));
        return true;
      }
    }
    const int size = SizeOf(value);
    if (size > kMaxAcSize) return false;
    const int symbol = (run << 4) | size;
    const std::uint32_t extra = static_cast<std::uint32_t>(value < 0 ? value - 1 : value) & ((1u << size) - 1);
    writer_.Put((static_cast<std::uint32_t>(acTable_.code[symbol]) << size) | extra, acTable_.length[symbol] + size);
    return true;
  }
  __attribute__((always_inline)) bool End() {
    if (last_ < 63) writer_.Put(acTable_.code[0x00], acTable_.length[0x00]);
    return true;
  }

 private:
  BitWriter& writer_;
  const EncodeTable& dcTable_;
  const EncodeTable& acTable_;
  int* dc_;
  int last_ = 0;
};

// Keeps a block's values, for the benchmark's stages without the encode.
class BlockStore {
 public:
  explicit BlockStore(BlockValues* out) : out_(out) {}
  bool Dc(int value) {
    out_->dc = value;
    n_ = 0;
    return true;
  }
  bool Ac(int position, int value) {
    out_->positions[static_cast<std::size_t>(n_)] = static_cast<std::uint8_t>(position);
    out_->values[static_cast<std::size_t>(n_)] =
        static_cast<std::int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    n_ += value != 0;
    return true;
  }
  bool End() {
    out_->count = n_;
    return true;
  }

 private:
  BlockValues* out_;
  int n_ = 0;
};

}  // namespace

bool JpegRequantizer::Impl::Transcode(const std::uint8_t* data, std::size_t bytes, const Headers& h,
                                      std::vector<std::uint8_t>* out, Stages stages) {
  for (int c = 0; c < 3; ++c) {
    if (!dcDecode[h.dcTable[c]].Build(h.dc[h.dcTable[c]], TableClass::Dc) ||
        !acDecode[h.acTable[c]].Build(h.ac[h.acTable[c]], TableClass::Ac))
      return false;
  }
  Requantization classes[3];
  for (int c = 0; c < 3; ++c) classes[c].Set(h.quant[h.quantTable[c]], target.quant[target.quantTable[c]]);
  const bool requantize = stages != Stages::Decode;
  const bool encode = stages == Stages::All;

  const int mcusPerRow = (target.width + 15) / 16;
  const int mcus = mcusPerRow * ((target.height + 15) / 16);
  // Worst case per block: 64 codes of 16 + 11 bits, every byte stuffed.
  constexpr std::size_t kMaxBlockBytes = 64 * 27 / 8 * 2 + 16;
  // And room for the writer's stray word and the end marker.
  const std::size_t capacity = header.size() + static_cast<std::size_t>(mcus) * kBlocksPerMcu * kMaxBlockBytes + 8;
  if (capacity > outputCapacity) {
    output.reset(new std::uint8_t[capacity]);  // not zeroed: only what is written is read
    outputCapacity = capacity;
  }
  std::memcpy(output.get(), header.data(), header.size());

  BitReader reader(data + h.scanStart, data + bytes);
  BitWriter writer(output.get() + header.size());
  int decodeDc[3] = {0, 0, 0};
  int encodeDc[3] = {0, 0, 0};
  int restartsSeen = 0;
  BlockValues block;
  int untilCheck = 0;
  for (int mcu = 0; mcu < mcus; ++mcu) {
    if (h.restartInterval > 0 && mcu > 0 && mcu % h.restartInterval == 0) {
      if (reader.Overrun() || reader.NextMarker() != kRst0 + (restartsSeen & 7)) return false;
      ++restartsSeen;
      reader.Restart();
      decodeDc[0] = decodeDc[1] = decodeDc[2] = 0;
    }
    for (int b = 0; b < kBlocksPerMcu; ++b) {
      const int c = b < 4 ? 0 : b - 3;
      const Requantization& q = classes[c];
      const DecodeTable& dcTable = dcDecode[h.dcTable[c]];
      const DecodeTable& acTable = acDecode[h.acTable[c]];
      const bool changes = requantize && !q.identity;
      bool done;
      if (encode) {
        BlockEncoder sink(writer, dcEncode[c == 0 ? 0 : 1], acEncode[c == 0 ? 0 : 1], &encodeDc[c]);
        done = changes ? DecodeBlock<true>(reader, dcTable, acTable, q, &decodeDc[c], sink)
                       : DecodeBlock<false>(reader, dcTable, acTable, q, &decodeDc[c], sink);
      } else {
        BlockStore sink(&block);
        done = changes ? DecodeBlock<true>(reader, dcTable, acTable, q, &decodeDc[c], sink)
                       : DecodeBlock<false>(reader, dcTable, acTable, q, &decodeDc[c], sink);
      }
      if (!done) return false;
    }
    // A stream cut short reads as zeros: stop within a row of where it ended.
    if (++untilCheck == mcusPerRow) {
      if (reader.Overrun()) return false;
      untilCheck = 0;
    }
  }
  if (reader.Overrun() || reader.NextMarker() != kEoi) return false;

  std::uint8_t* written = writer.Finish();
  *written++ = 0xFF;
  *written++ = kEoi;
  out->assign(output.get(), written);
  return true;
}

JpegRequantizer::JpegRequantizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JpegRequantizer::~JpegRequantizer() = default;

std::unique_ptr<JpegRequantizer> JpegRequantizer::ForTarget(const std::uint8_t* frame, std::size_t bytes) {
  auto impl = std::make_unique<Impl>();
  Headers& t = impl->target;
  if (frame == nullptr || !ParseHeaders(frame, bytes, &t)) return nullptr;

  impl->standard[0] = HuffmanSpec::From(kDcLumaBits, kDcValues, 12);
  impl->standard[1] = HuffmanSpec::From(kDcChromaBits, kDcValues, 12);
  impl->standard[2] = HuffmanSpec::From(kAcLumaBits, kAcLumaValues, 162);
  impl->standard[3] = HuffmanSpec::From(kAcChromaBits, kAcChromaValues, 162);
  impl->dcEncode[0].Build(impl->standard[0]);
  impl->dcEncode[1].Build(impl->standard[1]);
  impl->acEncode[0].Build(impl->standard[2]);
  impl->acEncode[1].Build(impl->standard[3]);
  impl->acEncode[0].Pack();
  impl->acEncode[1].Pack();

  // The target's own segments (APPn, COM, DQT, SOF) in their order, then the
  // Huffman tables written here, then a scan header that names them.
  std::vector<std::uint8_t>& header = impl->header;
  header = {0xFF, kSoi};
  for (const auto& [offset, length] : t.kept) header.insert(header.end(), frame + offset, frame + offset + length);
  const HuffmanSpec* specs[4] = {&impl->standard[0], &impl->standard[1], &impl->standard[2], &impl->standard[3]};
  AppendDht(&header, specs);
  header.insert(header.end(), {0xFF, kSos, 0, 12, 3, t.ids[0], 0x00, t.ids[1], 0x11, t.ids[2], 0x11, 0, 63, 0});

  // The target must itself be a whole picture this class reads.
  std::vector<std::uint8_t> check;
  if (!impl->Transcode(frame, bytes, t, &check, Stages::All)) return nullptr;
  return std::unique_ptr<JpegRequantizer>(new JpegRequantizer(std::move(impl)));
}

bool JpegRequantizer::Transcode(const std::uint8_t* source, std::size_t bytes, std::vector<std::uint8_t>* out) {
  Headers h;
  if (source == nullptr || !ParseHeaders(source, bytes, &h)) return false;
  if (h.width != impl_->target.width || h.height != impl_->target.height) return false;
  return impl_->Transcode(source, bytes, h, out, Stages::All);
}

JpegRequantizer::StageSeconds JpegRequantizer::MeasureStages(const std::uint8_t* source, std::size_t bytes,
                                                             int rounds) {
  StageSeconds result;
  Headers h;
  if (source == nullptr || rounds <= 0 || !ParseHeaders(source, bytes, &h)) return result;
  if (h.width != impl_->target.width || h.height != impl_->target.height) return result;
  std::vector<std::uint8_t> out;
  double seconds[3] = {0, 0, 0};
  const Stages stages[3] = {Stages::Decode, Stages::DecodeRequantize, Stages::All};
  // Interleaved, so that a change in the machine's load falls on all three.
  for (int r = 0; r < rounds; ++r)
    for (int s = 0; s < 3; ++s) {
      const double start = ThreadSeconds();
      if (!impl_->Transcode(source, bytes, h, &out, stages[s])) return {};
      seconds[s] += ThreadSeconds() - start;
    }
  result.huffmanDecode = seconds[0] / rounds;
  result.requantize = (seconds[1] - seconds[0]) / rounds;
  result.huffmanEncode = (seconds[2] - seconds[1]) / rounds;
  return result;
}

int JpegRequantizer::Width() const { return impl_->target.width; }
int JpegRequantizer::Height() const { return impl_->target.height; }

}  // namespace video::media
