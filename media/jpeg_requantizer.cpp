#include "media/jpeg_requantizer.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
extern "C" {
#include <jpeglib.h>
// After jpeglib.h: ERREXIT and the library's message codes.
#include <jerror.h>
}

#include <time.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace video::media {

namespace {

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the setjmp of the transcode that is running.
// Warnings (corrupt data the library would read past, a stream cut short
// that it would end with a made-up marker) jump back too: such a picture
// is refused, and the caller's pixel route decodes what can be decoded.
// Nothing between the setjmp and the jump owns a resource of its own; the
// library's memory lives in its pools, released by jpeg_abort.
struct ErrorJump {
  jpeg_error_mgr manager;  // first: libjpeg's pointer to it is one to this
  std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

void WarningsJumpBack(j_common_ptr info, int level) {
  if (level < 0) JumpBack(info);  // 0 and more are trace messages
}

// The new picture goes into a buffer that the transcoder keeps between
// frames and grows in steps; a failure to grow ends the transcode through
// the error jump, after the exception is gone.
struct GrowingDestination {
  jpeg_destination_mgr manager;  // first, as above
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
  std::size_t used = 0;  // after term_destination

  bool Grow(std::size_t wanted) noexcept {
    if (wanted <= capacity) return true;
    std::unique_ptr<std::uint8_t[]> larger(new (std::nothrow) std::uint8_t[wanted]);
    if (!larger) return false;
    if (capacity > 0) std::copy_n(bytes.get(), capacity, larger.get());
    bytes = std::move(larger);
    capacity = wanted;
    return true;
  }
};

constexpr std::size_t kFirstDestinationBytes = 64 * 1024;

void InitDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<GrowingDestination*>(info->dest);
  if (!d->Grow(kFirstDestinationBytes)) ERREXIT(info, JERR_OUT_OF_MEMORY);
  d->manager.next_output_byte = d->bytes.get();
  d->manager.free_in_buffer = d->capacity;
}

boolean EmptyDestination(j_compress_ptr info) {
  // Called when the whole buffer is full (free_in_buffer is 0).
  auto* d = reinterpret_cast<GrowingDestination*>(info->dest);
  const std::size_t full = d->capacity;
  if (!d->Grow(2 * full)) ERREXIT(info, JERR_OUT_OF_MEMORY);
  d->manager.next_output_byte = d->bytes.get() + full;
  d->manager.free_in_buffer = d->capacity - full;
  return TRUE;
}

void TermDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<GrowingDestination*>(info->dest);
  d->used = d->capacity - d->manager.free_in_buffer;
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

// How one component's values move from the source's steps to the target's,
// as the writer's encoder rounds: AC values with a bias of 3/8 of a step
// towards zero, DC values to the nearest step, halves up (the offset of
// 1024 is a whole number of steps for every step that divides it, the
// writer's 8 among them). Steps in natural order, as libjpeg keeps them.
struct Requantization {
  bool identity = true;
  std::int32_t sourceDc = 0;
  std::int32_t targetDc = 0;
  Divider dcDivider;                          // by 2 x the target's DC step
  std::array<std::uint64_t, DCTSIZE2> acScale{};  // 8 x source step, over 8 x target step
  std::array<std::uint64_t, DCTSIZE2> acBias{};   // 3 x target step, over the same

  void Set(const JQUANT_TBL& from, const std::array<UINT16, DCTSIZE2>& to) {
    identity = true;
    for (int k = 0; k < DCTSIZE2; ++k) {
      identity = identity && from.quantval[k] == to[k];
      Divider divider;
      divider.Set(8u * to[k]);
      acScale[k] = 8 * static_cast<std::uint64_t>(from.quantval[k]) * divider.multiplier;
      acBias[k] = 3 * static_cast<std::uint64_t>(to[k]) * divider.multiplier;
    }
    sourceDc = from.quantval[0];
    targetDc = to[0];
    dcDivider.Set(2u * to[0]);
  }
  JCOEF Dc(JCOEF value) const {
    if (sourceDc == targetDc) return value;  // the usual case: DC steps do not follow q
    const std::int32_t scaled = 2 * value * sourceDc + targetDc;
    if (scaled >= 0) return static_cast<JCOEF>(dcDivider.Of(static_cast<std::uint32_t>(scaled)));
    return static_cast<JCOEF>(-static_cast<int>(dcDivider.Of(static_cast<std::uint32_t>(-scaled + 2 * targetDc - 1))));
  }
  // floor((8 |value| source + 3 target) / (8 target)), the divider's
  // multiplier taken into both terms.
  JCOEF Ac(int k, JCOEF value) const {
    const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    const auto level = static_cast<JCOEF>((magnitude * acScale[k] + acBias[k]) >> 40);
    return value < 0 ? static_cast<JCOEF>(-level) : level;
  }
  // Most of a camera picture's values are zero: they are passed over four
  // at a time, as a branch on each would cost more than the rest.
  void Block(JCOEF* block) const {
    block[0] = Dc(block[0]);
    constexpr int kPerWord = sizeof(std::uint64_t) / sizeof(JCOEF);
    for (int first = 0; first < DCTSIZE2; first += kPerWord) {
      std::uint64_t word;
      std::memcpy(&word, block + first, sizeof word);
      if (first == 0) word &= ~std::uint64_t{0xFFFF};  // the DC value, done
      if (word == 0) continue;
      for (int k = std::max(first, 1); k < first + kPerWord; ++k)
        if (block[k] != 0) block[k] = Ac(k, block[k]);
    }
  }
};

// What every output picture shares with the target stream's frames.
struct Layout {
  int width = 0;
  int height = 0;
  std::array<int, 3> componentIds{};
  std::array<int, 3> hSampling{};
  std::array<int, 3> vSampling{};
  std::array<int, 3> quantSlot{};                                // by component
  std::array<std::array<UINT16, DCTSIZE2>, NUM_QUANT_TBLS> quant{};  // by slot, natural order
};

}  // namespace

struct JpegRequantizer::Impl {
  ErrorJump errors;  // shared by both objects: one transcode runs at a time
  // Made again for every picture: a decompressor keeps the tables of the
  // pictures before, and would read a picture that lacks its own (no
  // quantisation tables, or Huffman tables where the standard ones apply)
  // with another picture's.
  jpeg_decompress_struct source{};
  jpeg_compress_struct target{};
  GrowingDestination destination;
  Layout layout;
  bool targetMade = false;

  ~Impl() {
    if (targetMade) jpeg_destroy_compress(&target);
  }

  bool Create();
  bool ReadLayout(const std::uint8_t* data, std::size_t bytes);
  bool Transcode(const std::uint8_t* data, std::size_t bytes, StageSeconds* stages);

 private:
  void CreateSource();
  bool Suits() const;
  void Requantize(jvirt_barray_ptr* coefficients);
  void SetTargetTables();
};

bool JpegRequantizer::Impl::Create() {
  target.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpBack;
  errors.manager.emit_message = WarningsJumpBack;
  if (setjmp(errors.jump) != 0) return false;
  jpeg_create_compress(&target);
  targetMade = true;
  destination.manager.init_destination = InitDestination;
  destination.manager.empty_output_buffer = EmptyDestination;
  destination.manager.term_destination = TermDestination;
  target.dest = &destination.manager;
  return true;
}

// Within a setjmp: a failure leaves source.mem null or the object whole,
// and jpeg_destroy_decompress takes either.
void JpegRequantizer::Impl::CreateSource() {
  source.mem = nullptr;
  source.err = &errors.manager;
  jpeg_create_decompress(&source);
}

// The target's geometry, component names and quantisation tables.
bool JpegRequantizer::Impl::ReadLayout(const std::uint8_t* data, std::size_t bytes) {
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&source);
    return false;
  }
  CreateSource();
  jpeg_mem_src(&source, data, static_cast<unsigned long>(bytes));
  jpeg_read_header(&source, TRUE);
  const bool usable = source.num_components == 3 && source.jpeg_color_space == JCS_YCbCr &&
                      source.data_precision == 8;
  if (usable) {
    layout.width = static_cast<int>(source.image_width);
    layout.height = static_cast<int>(source.image_height);
    for (int c = 0; c < 3; ++c) {
      const jpeg_component_info& component = source.comp_info[c];
      layout.componentIds[c] = component.component_id;
      layout.hSampling[c] = component.h_samp_factor;
      layout.vSampling[c] = component.v_samp_factor;
      layout.quantSlot[c] = component.quant_tbl_no;
      const JQUANT_TBL* table = source.quant_tbl_ptrs[component.quant_tbl_no];
      if (table == nullptr) ERREXIT1(&source, JERR_NO_QUANT_TABLE, component.quant_tbl_no);
      for (int k = 0; k < DCTSIZE2; ++k) layout.quant[component.quant_tbl_no][k] = table->quantval[k];
    }
  }
  jpeg_destroy_decompress(&source);
  return usable;
}

// The source is a picture of the target stream's kind: its size, three
// components named as JFIF names them, sampled as the target's.
bool JpegRequantizer::Impl::Suits() const {
  if (static_cast<int>(source.image_width) != layout.width || static_cast<int>(source.image_height) != layout.height ||
      source.num_components != 3 || source.jpeg_color_space != JCS_YCbCr || source.data_precision != 8)
    return false;
  const int firstId = source.comp_info[0].component_id;
  if (firstId != 0 && firstId != 1) return false;
  for (int c = 0; c < 3; ++c) {
    const jpeg_component_info& component = source.comp_info[c];
    if (component.component_id != firstId + c || component.h_samp_factor != layout.hSampling[c] ||
        component.v_samp_factor != layout.vSampling[c])
      return false;
  }
  return true;
}

void JpegRequantizer::Impl::Requantize(jvirt_barray_ptr* coefficients) {
  for (int c = 0; c < 3; ++c) {
    const jpeg_component_info& component = source.comp_info[c];
    // The table in force when the component's first scan began, which is
    // the one its values were quantised with.
    if (component.quant_table == nullptr) ERREXIT1(&source, JERR_NO_QUANT_TABLE, component.quant_tbl_no);
    Requantization q;
    q.Set(*component.quant_table, layout.quant[layout.quantSlot[c]]);
    if (q.identity) continue;
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      JBLOCKARRAY blocks = (*source.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&source),
                                                             coefficients[c], row, 1, TRUE);
      for (JDIMENSION column = 0; column < component.width_in_blocks; ++column) q.Block(blocks[0][column]);
    }
  }
}

// The target's component names and tables on the new picture, in place of
// the source's that jpeg_copy_critical_parameters copied.
void JpegRequantizer::Impl::SetTargetTables() {
  for (int c = 0; c < 3; ++c) {
    const int slot = layout.quantSlot[c];
    if (target.quant_tbl_ptrs[slot] == nullptr)
      target.quant_tbl_ptrs[slot] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&target));
    JQUANT_TBL* table = target.quant_tbl_ptrs[slot];
    for (int k = 0; k < DCTSIZE2; ++k) table->quantval[k] = layout.quant[slot][k];
    table->sent_table = FALSE;
    target.comp_info[c].component_id = layout.componentIds[c];
    target.comp_info[c].quant_tbl_no = slot;
  }
}

bool JpegRequantizer::Impl::Transcode(const std::uint8_t* data, std::size_t bytes, StageSeconds* stages) {
  // Only what libjpeg owns is live across the jump: on a failure the
  // compressor is put back to idle and the decompressor destroyed, their
  // pools emptied.
  if (setjmp(errors.jump) != 0) {
    jpeg_abort_compress(&target);
    jpeg_destroy_decompress(&source);
    return false;
  }
  double start = stages != nullptr ? ThreadSeconds() : 0.0;
  CreateSource();
  jpeg_mem_src(&source, data, static_cast<unsigned long>(bytes));
  jpeg_read_header(&source, TRUE);
  if (!Suits()) {
    jpeg_destroy_decompress(&source);
    return false;
  }
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
  if (stages != nullptr) {
    const double now = ThreadSeconds();
    stages->huffmanDecode += now - start;
    start = now;
  }

  Requantize(coefficients);
  if (stages != nullptr) {
    const double now = ThreadSeconds();
    stages->requantize += now - start;
    start = now;
  }

  jpeg_copy_critical_parameters(&source, &target);
  SetTargetTables();
  target.restart_interval = 0;
  target.restart_in_rows = 0;
  // Huffman tables made for this picture (a second pass over the values):
  // the standard ones cost a third more bytes on camera pictures.
  target.optimize_coding = TRUE;
  target.arith_code = FALSE;
  jpeg_write_coefficients(&target, coefficients);
  jpeg_finish_compress(&target);
  jpeg_finish_decompress(&source);
  jpeg_destroy_decompress(&source);
  if (stages != nullptr) stages->huffmanEncode += ThreadSeconds() - start;
  return true;
}

JpegRequantizer::JpegRequantizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JpegRequantizer::~JpegRequantizer() = default;

std::unique_ptr<JpegRequantizer> JpegRequantizer::ForTarget(const std::uint8_t* frame, std::size_t bytes) {
  if (frame == nullptr || bytes == 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (!impl->Create() || !impl->ReadLayout(frame, bytes)) return nullptr;
  // The target must itself be a whole picture this class reads.
  if (!impl->Transcode(frame, bytes, nullptr)) return nullptr;
  return std::unique_ptr<JpegRequantizer>(new JpegRequantizer(std::move(impl)));
}

bool JpegRequantizer::Transcode(const std::uint8_t* source, std::size_t bytes, std::vector<std::uint8_t>* out) {
  if (source == nullptr || bytes == 0 || !impl_->Transcode(source, bytes, nullptr)) return false;
  const std::uint8_t* written = impl_->destination.bytes.get();
  out->assign(written, written + impl_->destination.used);
  return true;
}

JpegRequantizer::StageSeconds JpegRequantizer::MeasureStages(const std::uint8_t* source, std::size_t bytes,
                                                             int rounds) {
  StageSeconds sum;
  if (source == nullptr || bytes == 0 || rounds <= 0) return {};
  for (int r = 0; r < rounds; ++r)
    if (!impl_->Transcode(source, bytes, &sum)) return {};
  sum.huffmanDecode /= rounds;
  sum.requantize /= rounds;
  sum.huffmanEncode /= rounds;
  return sum;
}

int JpegRequantizer::Width() const { return impl_->layout.width; }
int JpegRequantizer::Height() const { return impl_->layout.height; }

}  // namespace video::media
