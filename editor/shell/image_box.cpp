#include "editor/shell/image_box.h"

#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ORDVANE_AVX2_GATHER 1
#endif

namespace editor {

namespace {

// The source column of each of `width` target columns: nearest pixel,
// sampled at each target pixel's centre.
void SourceColumns(int sourceWidth, int width, std::vector<int>& columns) {
  columns.resize(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x)
    columns[static_cast<std::size_t>(x)] =
        static_cast<int>((2 * static_cast<std::int64_t>(x) + 1) * sourceWidth / (2 * std::int64_t{width}));
}

int SourceRow(int sourceHeight, int height, int y) {
  return static_cast<int>((2 * std::int64_t{y} + 1) * sourceHeight / (2 * std::int64_t{height}));
}

#if defined(ORDVANE_AVX2_GATHER)
// Eight target columns at a time by AVX2 gathers, each reading four source
// bytes at its column and keeping the first; stops where that read would pass
// the source row's end (the last row ends the buffer). Returns the first
// column not written.
__attribute__((target("avx2"))) int StretchGreyRowAvx2(const std::uint8_t* in, int sourceWidth, const int* column,
                                                     int left, int right, std::uint32_t* out) {
  const __m256i low = _mm256_set1_epi32(0xff);
  const __m256i spread = _mm256_set1_epi32(0x010101);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int x = left;
  for (; x + 8 <= right && column[x + 7] + 4 <= sourceWidth; x += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + x));
    const __m256i bytes = _mm256_i32gather_epi32(reinterpret_cast<const int*>(in), at, 1);
    const __m256i grey = _mm256_mullo_epi32(_mm256_and_si256(bytes, low), spread);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(grey, opaque));
  }
  return x;
}

// A row as wide as the box: eight grey pixels at a time spread over blue,
// green and red, opaque. Returns the first column not written.
__attribute__((target("avx2"))) int SpreadGreyRowAvx2(const std::uint8_t* in, int left, int right,
                                                    std::uint32_t* out) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int x = left;
  for (; x + 8 <= right; x += 8) {
    const __m256i grey = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)));
    const __m256i spread = _mm256_or_si256(_mm256_or_si256(grey, _mm256_slli_epi32(grey, 8)),
                                           _mm256_or_si256(_mm256_slli_epi32(grey, 16), opaque));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), spread);
  }
  return x;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

// Columns [left, right) of one target row of a grey picture stretched to the
// box, in the screen's 32-bit format. `columns` is empty when the picture is
// as wide as the box.
void StretchGreyRow(const std::uint8_t* in, int sourceWidth, const std::vector<int>& columns, int left, int right,
                    std::uint32_t* out) {
  if (columns.empty()) {
    int x = left;
#if defined(ORDVANE_AVX2_GATHER)
    if (HasAvx2()) x = SpreadGreyRowAvx2(in, left, right, out);
#endif
    for (; x < right; ++x) out[x] = 0xff000000u | in[x] * 0x010101u;
    return;
  }
  const int* column = columns.data();
  int x = left;
#if defined(ORDVANE_AVX2_GATHER)
  // A shrunken view picks one source pixel of every two or more: a scalar
  // loop spends most of a small box's paint on these picks.
  if (HasAvx2()) x = StretchGreyRowAvx2(in, sourceWidth, column, left, right, out);
#endif
  for (; x < right; ++x) out[x] = 0xff000000u | in[column[x]] * 0x010101u;
}

// The painter's target when it is a 32-bit image that the box may write into
// itself (the backing store, while the window paints), with the box's top
// left corner there; null otherwise (a grab, a scaled screen, a printer).
QImage* DirectTarget(QPainter& painter, QPoint* origin) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return nullptr;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied) {
    return nullptr;
  }
  if (image->devicePixelRatio() != 1.0 || painter.hasClipping()) return nullptr;
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate) return nullptr;
  const double dx = transform.dx();
  const double dy = transform.dy();
  if (dx != std::floor(dx) || dy != std::floor(dy)) return nullptr;
  *origin = QPoint(static_cast<int>(dx), static_cast<int>(dy));
  return image;
}

}  // namespace

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {
  // The box paints every pixel of itself, so its parents need not paint
  // under it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageBox::SetPicture(const QImage& picture) {
  picture_ = picture;
  stale_ = true;
  update();
}

void ImageBox::resizeEvent(QResizeEvent*) { stale_ = true; }

void ImageBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool stale = stale_ || stretched_.isNull();
  stale_ = false;
  if (picture_.isNull() || size().isEmpty()) {
    painter.fillRect(rect(), Qt::black);
    stretched_ = QImage();
    return;
  }
  if (picture_.format() == QImage::Format_Grayscale8) {
    // A grey view (each analysis view, every frame) goes straight into the
    // window's pixels where it may: stretching it into a picture of its own
    // and copying that would write every pixel twice.
    if (picture_.width() == width()) {
      columns_.clear();
    } else if (columnsFrom_ != picture_.width() || columns_.size() != static_cast<std::size_t>(width())) {
      SourceColumns(picture_.width(), width(), columns_);
    }
    columnsFrom_ = picture_.width();
    QPoint origin;
    if (QImage* target = DirectTarget(painter, &origin)) {
      const QRect box = QRect(origin, size()) & target->rect();
      QRegion region = painter.paintEngine()->systemClip();
      region = region.isEmpty() ? QRegion(box) : region & box;
      for (const QRect& part : region) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
          const int sourceRow =
              picture_.height() == height() ? y - origin.y() : SourceRow(picture_.height(), height(), y - origin.y());
          // The paint engine writes into the buffer it took at its start;
          // scanLine() could detach a shared image into a copy nobody shows.
          auto* row = reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(target->constScanLine(y))) + origin.x();
          StretchGreyRow(picture_.constScanLine(sourceRow), picture_.width(), columns_, part.left() - origin.x(),
                         part.right() + 1 - origin.x(), row);
        }
      }
      stretched_ = QImage();
      return;
    }
    bool fresh = false;
    if (stretched_.size() != size() || stretched_.format() != QImage::Format_RGB32 || !stretched_.isDetached()) {
      stretched_ = QImage(size(), QImage::Format_RGB32);
      fresh = true;
    }
    if (stretched_.isNull()) return;
    for (int y = 0; (stale || fresh) && y < height(); ++y) {
      const int sourceRow = picture_.height() == height() ? y : SourceRow(picture_.height(), height(), y);
      StretchGreyRow(picture_.constScanLine(sourceRow), picture_.width(), columns_, 0, width(),
                     reinterpret_cast<std::uint32_t*>(stretched_.scanLine(y)));
    }
  } else if (stale) {
    const QImage scaled = picture_.size() == size()
                              ? picture_
                              : picture_.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // In the backing store's own format the paint is a plain copy.
    stretched_ = scaled.convertToFormat(scaled.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                 : QImage::Format_RGB32);
  }
  if (stretched_.hasAlphaChannel()) painter.fillRect(rect(), Qt::black);
  painter.drawImage(QPoint(0, 0), stretched_);
}

void ImageBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
}

}  // namespace editor
