#pragma once
// The file-mode side of the engine (mode 1): the open spool and its
// position, and the AVI writers. VideoEngine's file members forward here;
// results are error codes (None on success) that the engine turns into its
// truth values and LastError.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/engine/avi_writer.h"
#include "video/engine/frame_convert.h"
#include "video/engine/image_store.h"
#include "video/engine/spool_reader.h"
#include "video/video_errors.h"

namespace video::engine {

struct FileSide {
  FileSide();
  ~FileSide();  // finalises every open writer

  // --- Spool ----------------------------------------------------------------
  VideoError OpenSpool(const QString& fileName);
  void CloseSpool();
  bool SpoolOpen() const { return spool != nullptr; }
  // The position rule (see VideoEngine::Capture).
  VideoError Capture(StoredImage& image);
  VideoError StepBack();
  VideoError Rewind();
  // Decodes the frame at the position into the reader's cache, position
  // unchanged.
  void Prefetch();

  // --- Writers --------------------------------------------------------------
  // Opens the writer for `kind`, finalising the one open for that kind (and
  // any writer on the same file) first.
  VideoError OpenWriter(const QString& fileName, ImageKind kind, int width, int height);
  // None also when no writer is open for the image's kind (nothing happens).
  VideoError WriteFrame(const StoredImage& image);
  VideoError CloseWriter(ImageKind kind);
  bool WriterOpen(ImageKind kind) const;
  VideoError FlushWriter(ImageKind kind);
  VideoError CloseAllWriters();

  // --- State ----------------------------------------------------------------
  QString startupFile;       // opened by the first Init without asking
  bool startupUsed = false;
  SpoolReader::Options readOptions;
  std::unique_ptr<SpoolReader> spool;
  std::int32_t position = 0;  // index of the frame the next colour Capture reads
  // The frame the last reading Capture decoded; a grey Capture converts it
  // again. Cleared by every positioning (open, rewind, step back).
  AvFramePtr lastRead;
  bool readSincePositioning = false;  // a colour read was tried (maybe failed)
  FrameConverter converter;
  bool autoDisplay = false;  // Option16

  int writeRateFps = 25;
  std::array<std::unique_ptr<AviWriter>, 2> writers;  // by ImageKind
};

}  // namespace video::engine
