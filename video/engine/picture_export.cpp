#include "video/engine/picture_export.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <utility>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ORDVANE_AVX2_HALF 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QSaveFile>
#include <QStorageInfo>
#include <QFileInfo>

namespace video::engine {

namespace {

QImage::Format PictureFormat(const cv::Mat& m) {
  if (m.type() == CV_8UC1) return QImage::Format_Grayscale8;
  if (m.type() == CV_8UC3) return QImage::Format_RGB888;
  return QImage::Format_Invalid;
}

// Writes the pixels into a picture of the right size and format.
void Fill(const cv::Mat& m, QImage& picture) {
  cv::Mat target(m.rows, m.cols, m.type(), picture.bits(), static_cast<size_t>(picture.bytesPerLine()));
  if (m.type() == CV_8UC1) {
    m.copyTo(target);
  } else {
    // OpenCV's swap of blue and red writes straight into the picture's rows;
    // it is several times faster than QImage's own format conversion.
    cv::cvtColor(m, target, cv::COLOR_BGR2RGB);
  }
}

// One screen row of a colour picture shrunk to exactly half in both
// directions: each pixel is the rounded mean of its 2 x 2 source pixels,
// which is what OpenCV's bilinear resize gives at this ratio, bit for bit.
// `above` and `below` are the two source rows (6 x outWidth bytes each);
// `sums` is scratch for as many 16-bit sums.
void HalfRowScalar(const std::uint8_t* above, const std::uint8_t* below, int from, int outWidth,
                   std::uint32_t* out) {
  for (int x = from; x < outWidth; ++x) {
    const std::uint8_t* a = above + 6 * x;
    const std::uint8_t* b = below + 6 * x;
    const std::uint32_t blue = (a[0] + a[3] + b[0] + b[3] + 2) >> 2;
    const std::uint32_t green = (a[1] + a[4] + b[1] + b[4] + 2) >> 2;
    const std::uint32_t red = (a[2] + a[5] + b[2] + b[5] + 2) >> 2;
    out[x] = 0xff000000u | blue | (green << 8) | (red << 16);
  }
}

#if defined(ORDVANE_AVX2_HALF)
// (q[i] + q[i + 3] + 2) / 4 for sixteen i, as bytes.
__attribute__((target("avx2"))) __m128i RoundedMeans(const std::uint16_t* q, __m256i two) {
  const __m256i sum = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 3)));
  const __m256i rounded = _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
  return _mm_packus_epi16(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
}

// The same with AVX2: the two rows summed 16 bytes at a time, each byte then
// added to the one three on (the same channel of the next pixel), and every
// second pixel's three bytes picked out with an alpha byte.
__attribute__((target("avx2"))) void HalfRowAvx2(const std::uint8_t* above, const std::uint8_t* below,
                                                 int outWidth, std::uint16_t* sums, std::uint32_t* out) {
  const int bytes = 6 * outWidth;
  int i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), _mm256_add_epi16(a, b));
  }
  for (; i < bytes; ++i) sums[i] = static_cast<std::uint16_t>(above[i] + below[i]);
  const __m256i two = _mm256_set1_epi16(2);
  // Bytes 0-2, 6-8, 12-14 of the first 16 means and 18-20 (2-4 of the next
  // 16) make four pixels.
  const __m128i firstThree = _mm_setr_epi8(0, 1, 2, -1, 6, 7, 8, -1, 12, 13, 14, -1, -1, -1, -1, -1);
  const __m128i fourth = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  int x = 0;
  // The loads reach 35 sums past 6x.
  for (; 6 * x + 35 <= bytes; x += 4) {
    const std::uint16_t* p = sums + 6 * x;
    const __m128i low = RoundedMeans(p, two);
    const __m128i high = RoundedMeans(p + 16, two);
    const __m128i pixels =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(low, firstThree), _mm_shuffle_epi8(high, fourth)), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), pixels);
  }
  HalfRowScalar(above, below, x, outWidth, out);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

// A colour picture at exactly twice the target's size, shrunk into it; false
// where that is not worth a path of its own here (no AVX2).
bool HalveColourInto(const cv::Mat& m, cv::Mat& target) {
#if defined(ORDVANE_AVX2_HALF)
  if (!HasAvx2() || m.type() != CV_8UC3 || m.cols != 2 * target.cols || m.rows != 2 * target.rows) return false;
  std::vector<std::uint16_t> sums(static_cast<std::size_t>(m.cols) * 3);
  for (int y = 0; y < target.rows; ++y)
    HalfRowAvx2(m.ptr<std::uint8_t>(2 * y), m.ptr<std::uint8_t>(2 * y + 1), target.cols, sums.data(),
                target.ptr<std::uint32_t>(y));
  return true;
#else
  (void)m;
  (void)target;
  return false;
#endif
}

// A 32-bit BGRA picture at exactly twice the target's size, shrunk into it
// as HalveColourInto shrinks BGR: the rounded mean of each 2 x 2 block,
// alpha 255. Two output pixels from 16 bytes of each row, with SSE2 (every
// x86-64 has it); a plain loop elsewhere and for an odd last pixel.
void HalveBgraInto(const cv::Mat& m, cv::Mat& target) {
  for (int y = 0; y < target.rows; ++y) {
    const std::uint8_t* above = m.ptr<std::uint8_t>(2 * y);
    const std::uint8_t* below = m.ptr<std::uint8_t>(2 * y + 1);
    auto* out = target.ptr<std::uint32_t>(y);
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    // Means of source pixels 0+1 and 2+3 of 16 bytes, as 16-bit lanes.
    auto pairMeans = [&](const std::uint8_t* a, const std::uint8_t* b) {
      const __m128i rowA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i rowB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(rowA, zero), _mm_unpacklo_epi8(rowB, zero));
      const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(rowA, zero), _mm_unpackhi_epi8(rowB, zero));
      const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
      return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
    };
    for (; x + 4 <= target.cols; x += 4) {
      const __m128i first = pairMeans(above + 8 * x, below + 8 * x);
      const __m128i second = pairMeans(above + 8 * x + 16, below + 8 * x + 16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_packus_epi16(first, second), alpha));
    }
#endif
    for (; x < target.cols; ++x) {
      const std::uint8_t* a = above + 8 * x;
      const std::uint8_t* b = below + 8 * x;
      const std::uint32_t blue = (a[0] + a[4] + b[0] + b[4] + 2) >> 2;
      const std::uint32_t green = (a[1] + a[5] + b[1] + b[5] + 2) >> 2;
      const std::uint32_t red = (a[2] + a[6] + b[2] + b[6] + 2) >> 2;
      out[x] = 0xff000000u | blue | (green << 8) | (red << 16);
    }
  }
}

}  // namespace

QImage ToPicture(const StoredImage& image) {
  const cv::Mat& m = image.pixels;
  const QImage::Format format = PictureFormat(m);
  if (m.empty() || format == QImage::Format_Invalid) return {};
  QImage picture(m.cols, m.rows, format);
  if (picture.isNull()) return {};
  Fill(m, picture);
  return picture;
}

QImage PooledPicture(StoredImage& image) {
  const cv::Mat& m = image.pixels;
  const QImage::Format format = PictureFormat(m);
  if (m.empty() || format == QImage::Format_Invalid) return {};
  if (format == QImage::Format_Grayscale8) {
    // The picture holds the buffer itself (one more reference to it), read
    // only; whoever writes the image next gives it a buffer of its own
    // (Writable in image_store.h). A full-HD view is not copied four times a
    // frame.
    auto* held = new cv::Mat(m);
    QImage shared(static_cast<const uchar*>(held->data), held->cols, held->rows,
                  static_cast<qsizetype>(held->step), format, [](void* mat) { delete static_cast<cv::Mat*>(mat); },
                  held);
    if (!shared.isNull()) return shared;
    delete held;
    return ToPicture(image);
  }
  const QSize size(m.cols, m.rows);
  for (QImage& slot : image.pictures) {
    // isDetached: only this slot refers to the buffer, so writing it changes
    // no picture anyone holds (and bits() makes no copy).
    if (!slot.isNull() && slot.isDetached() && slot.size() == size && slot.format() == format) {
      Fill(m, slot);
      return slot;
    }
  }
  QImage picture = ToPicture(image);
  if (picture.isNull()) return {};
  // Take an empty slot or one of another shape; else rotate, letting go of
  // the oldest buffer (whoever holds that picture keeps it).
  QImage* victim = nullptr;
  for (QImage& slot : image.pictures)
    if (victim == nullptr && (slot.isNull() || slot.size() != size || slot.format() != format)) victim = &slot;
  if (victim == nullptr) {
    image.pictures[1] = std::move(image.pictures[0]);
    victim = &image.pictures[0];
  }
  *victim = picture;
  return picture;
}

QImage ToPictureAtMost(const StoredImage& image, QSize box) {
  const cv::Mat& m = image.pixels;
  if (m.empty() || box.isEmpty() || (m.cols <= box.width() && m.rows <= box.height())) return ToPicture(image);
  StoredImage small{image.kind, cv::Mat(), {}};
  // Bilinear: area averaging at a non-integer ratio costs 12 ms a frame at
  // 1920 x 1080, bilinear under 1 ms, and the preview is only a preview.
  cv::resize(m, small.pixels, cv::Size(box.width(), box.height()), 0, 0, cv::INTER_LINEAR);
  return ToPicture(small);
}

namespace {

bool Shrinks(int width, int height, QSize box) {
  return !box.isEmpty() && !(width <= box.width() && height <= box.height());
}

// A buffer of `pool` of that size that nobody else holds any more, else a
// new one (null when memory runs out).
QImage& FreeScreenBuffer(QSize size, std::array<QImage, 2>& pool) {
  for (QImage& slot : pool)
    if (slot.isDetached() && slot.size() == size && slot.format() == QImage::Format_RGB32) return slot;
  // Rotate: whoever holds the older picture keeps it.
  pool[1] = std::move(pool[0]);
  pool[0] = QImage(size, QImage::Format_RGB32);
  return pool[0];
}

cv::Mat WrapBgra(QImage& picture) {
  return cv::Mat(picture.height(), picture.width(), CV_8UC4, picture.bits(),
                 static_cast<size_t>(picture.bytesPerLine()));
}

}  // namespace

QImage ToScreenPictureAtMost(StoredImage& image, QSize box, std::array<QImage, 2>& pool) {
  const StoredImage::Deferred& deferred = image.deferred;
  // A frame not yet converted that the area shows at its own size: straight
  // from the frame into the screen's format, one pass instead of two, and
  // the colour pixels stay unconverted until someone reads them.
  if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && deferred.frame && !Shrinks(deferred.frame->width, deferred.frame->height, box)) {
    QImage& reuse = FreeScreenBuffer(QSize(deferred.frame->width, deferred.frame->height), pool);
    if (reuse.isNull()) return {};
    cv::Mat target = WrapBgra(reuse);
    if (deferred.converter->ToBgra(*deferred.frame, target) && target.data == reuse.constBits()) return reuse;
  }
  // A camera's 640 x 480 in the 320 x 240 video area: converted into 32-bit
  // pixels (swscale's cheaper pass, the same colour bytes as BGR where rows
  // are a multiple of 16 pixels wide) and halved from there, so the colour
  // pixels stay unconverted here too.
  if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && deferred.frame && deferred.frame->width == 2 * box.width() &&
      deferred.frame->height == 2 * box.height() && deferred.frame->width % 16 == 0) {
    thread_local cv::Mat full;
    QImage& reuse = FreeScreenBuffer(box, pool);
    if (reuse.isNull()) return {};
    if (deferred.converter->ToBgra(*deferred.frame, full)) {
      cv::Mat target = WrapBgra(reuse);
      HalveBgraInto(full, target);
      return reuse;
    }
  }
  Settle(image);
  return ToScreenPictureAtMost(std::as_const(image), box, pool);
}

QImage ToScreenPictureAtMost(const StoredImage& image, QSize box, std::array<QImage, 2>& pool) {
  const cv::Mat& m = image.pixels;
  if (m.empty() || (m.type() != CV_8UC1 && m.type() != CV_8UC3)) return {};
  // Format_RGB32 is 0xffRRGGBB in native order: bytes B, G, R, 255 on a
  // little-endian machine, which is OpenCV's BGRA.
  if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
    return ToPictureAtMost(image, box).convertToFormat(QImage::Format_RGB32);
  } else {
    const bool shrink = Shrinks(m.cols, m.rows, box);
    const QSize size = shrink ? box : QSize(m.cols, m.rows);
    QImage& reuse = FreeScreenBuffer(size, pool);
    if (reuse.isNull()) return {};
    cv::Mat target = WrapBgra(reuse);
    const cv::Mat* source = &m;
    cv::Mat small;
    // A camera's 640 x 480 in the 320 x 240 video area: a third of the time
    // of a resize and a conversion.
    if (shrink && HalveColourInto(m, target)) return reuse;
    if (shrink) {
      // Bilinear, as ToPictureAtMost.
      cv::resize(m, small, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_LINEAR);
      source = &small;
    }
    cv::cvtColor(*source, target, source->channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    return reuse;
  }
}

VideoError SavePicture(const QImage& picture, const QString& fileName, const char* format, int quality) {
  if (picture.isNull()) return VideoError::BadHandle;
  if (fileName.isEmpty()) return VideoError::NoFileName;
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return VideoError::CannotWrite;
  if (!picture.save(&file, format, quality)) {
    file.cancelWriting();
    const QStorageInfo storage(QFileInfo(fileName).absolutePath());
    return storage.isValid() && storage.bytesAvailable() == 0 ? VideoError::DiskFull : VideoError::CannotWrite;
  }
  if (!file.commit()) {
    const QStorageInfo storage(QFileInfo(fileName).absolutePath());
    return storage.isValid() && storage.bytesAvailable() == 0 ? VideoError::DiskFull : VideoError::CannotWrite;
  }
  return VideoError::None;
}

}  // namespace video::engine
