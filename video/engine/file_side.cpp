/*
 * Reads spool frames into colour or grey images and passes images on to one AVI writer per kind. A
 * colour Capture decodes the frame at `position`, keeps it in `lastRead` and moves on by one; a
 * grey Capture after it converts that same frame, so both images show the same moment. Opening,
 * stepping back and rewinding clear `lastRead`, and the next Capture of either kind then reads
 * from the spool.
 */
#include "video/engine/file_side.h"

#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>

namespace video::engine {
namespace {

std::size_t Slot(ImageKind kind) { return kind == ImageKind::Colour ? 0 : 1; }

// The canonical path resolves links, so two names for one file compare equal. It is empty for a
// file that does not exist yet, hence the absolute path instead.
QString SamePathKey(const QString& fileName) {
  const QFileInfo info(fileName);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

}  // namespace

FileSide::FileSide() = default;

FileSide::~FileSide() { CloseAllWriters(); }

VideoError FileSide::OpenSpool(const QString& fileName) {
  // The old spool goes first, so a failed open leaves none open.
  CloseSpool();
  SpoolReader::OpenResult opened = SpoolReader::Open(QFile::encodeName(fileName).toStdString(), readOptions);
  if (!opened.reader) {
    qWarning("Cannot open the spool %s", opened.detail.c_str());
    return opened.error;
  }
  spool = std::move(opened.reader);
  position = 0;
  readSincePositioning = false;
  return VideoError::None;
}

void FileSide::CloseSpool() {
  spool.reset();
  lastRead.reset();
  readSincePositioning = false;
  position = 0;
}

VideoError FileSide::Capture(StoredImage& image) {
  if (!spool) return VideoError::NoSource;
  if (image.kind == ImageKind::Grey) {
    if (lastRead)
      return converter.ToGrey(*lastRead, Writable(image.pixels, Keep::Nothing)) ? VideoError::None
                                                                                        : VideoError::DecodeFailed;
    // The colour read since the last positioning failed: the analysis must
    // not run ahead of what the player shows.
    if (readSincePositioning) return VideoError::DecodeFailed;
  }

  // Set before the read can fail, so that a grey Capture after a failure with no `lastRead`
  // reports DecodeFailed instead of reading the next frame.
  readSincePositioning = true;
  if (position >= spool->FrameCount()) return VideoError::EndOfSource;
  VideoError error = VideoError::None;
  AvFramePtr frame = spool->ReadFrame(position, &error);
  // A frame that cannot be decoded is passed over, so that playing always
  // reaches the end of the spool; the last frame read stays what the player
  // still shows.
  ++position;
  if (!frame) return error == VideoError::None ? VideoError::DecodeFailed : error;
  lastRead = std::move(frame);
  if (image.kind == ImageKind::Colour) {
    if (!converter.PrepareBgr(*lastRead)) return VideoError::DecodeFailed;
    // The conversion waits for the first reader of the pixels (see
    // StoredImage::Deferred); the size is known now.
    media::AvFramePtr shared(av_frame_clone(lastRead.get()));
    // The clone refers to the same picture data, so `lastRead` stays here for a grey Capture. If
    // cloning fails, the frame is converted at once below.
    if (shared) {
      Writable(image.pixels, Keep::Nothing).create(lastRead->height, lastRead->width, CV_8UC3);
      image.deferred = {std::move(shared), &converter};
      return VideoError::None;
    }
  }
  // A frame still deferred from an earlier Capture would otherwise be converted over these new
  // pixels later.
  image.deferred = {};
  cv::Mat& pixels = Writable(image.pixels, Keep::Nothing);
  const bool converted =
      image.kind == ImageKind::Colour ? converter.ToBgr(*lastRead, pixels) : converter.ToGrey(*lastRead, pixels);
  return converted ? VideoError::None : VideoError::DecodeFailed;
}

VideoError FileSide::StepBack() {
  if (!spool) return VideoError::NoSource;
  lastRead.reset();
  readSincePositioning = false;
  if (position <= 0) return VideoError::AtFirstFrame;
  // `position` is the next frame to read: after frame 4 it is 5, and stepping back makes the next
  // Capture read frame 4 again.
  --position;
  return VideoError::None;
}

VideoError FileSide::Rewind() {
  if (!spool) return VideoError::NoSource;
  lastRead.reset();
  readSincePositioning = false;
  position = 0;
  return VideoError::None;
}

void FileSide::Prefetch() {
  if (!spool || position >= spool->FrameCount()) return;
  VideoError ignored = VideoError::None;
  // The result is dropped; the position stays, so the next reading Capture asks for this frame
  // itself.
  spool->ReadFrame(position, &ignored);
}

VideoError FileSide::OpenWriter(const QString& fileName, ImageKind kind, int width, int height) {
  if (fileName.isEmpty()) return VideoError::NoFileName;
  const QString key = SamePathKey(fileName);
  // Writing over the spool that is being read would destroy it.
  if (spool && SamePathKey(QString::fromStdString(spool->Path())) == key) return VideoError::CannotWrite;
  // A failure to finish the writer being replaced is its own file's matter;
  // the answer is about the new file.
  CloseWriter(kind);
  // The other kind's writer may hold the same file, and two writers must not share one.
  for (ImageKind other : {ImageKind::Colour, ImageKind::Grey}) {
    const auto& w = writers[Slot(other)];
    if (w && SamePathKey(QString::fromStdString(w->Path())) == key) CloseWriter(other);
  }
  AviWriter::OpenResult opened =
      AviWriter::Open(QFile::encodeName(fileName).toStdString(), width, height, writeRateFps);
  if (!opened.writer) {
    qWarning("Cannot write the video file %s", opened.detail.c_str());
    return opened.error;
  }
  writers[Slot(kind)] = std::move(opened.writer);
  return VideoError::None;
}

// Writes the pixels as they stand; a deferred frame must have been settled by the caller.
VideoError FileSide::WriteFrame(const StoredImage& image) {
  AviWriter* writer = writers[Slot(image.kind)].get();
  if (writer == nullptr) return VideoError::None;
  // A writer's failure is reported once, by the call in which its error first appears. Later calls
  // return None, so a caller writing every frame is not told again each time.
  const bool firstFailure = writer->Error() == VideoError::None;
  if (!writer->Write(image.pixels) && firstFailure && writer->Error() != VideoError::None) {
    qWarning("Writing %s failed; it keeps the frames written so far", writer->Path().c_str());
    return writer->Error();
  }
  return VideoError::None;
}

VideoError FileSide::CloseWriter(ImageKind kind) {
  // Emptying the slot first means the writer is gone even when Finish fails, and a second close
  // returns None.
  std::unique_ptr<AviWriter> writer = std::move(writers[Slot(kind)]);
  if (!writer) return VideoError::None;
  return writer->Finish() ? VideoError::None : writer->Error();
}

bool FileSide::WriterOpen(ImageKind kind) const { return writers[Slot(kind)] != nullptr; }

VideoError FileSide::FlushWriter(ImageKind kind) {
  AviWriter* writer = writers[Slot(kind)].get();
  if (writer == nullptr) return VideoError::None;
  writer->Flush();
  return writer->Error();
}

VideoError FileSide::CloseAllWriters() {
  // Both are closed before either result is looked at, so a colour failure cannot leave the grey
  // file unfinished; the colour error wins if both fail.
  const VideoError colour = CloseWriter(ImageKind::Colour);
  const VideoError grey = CloseWriter(ImageKind::Grey);
  return colour != VideoError::None ? colour : grey;
}

}  // namespace video::engine
