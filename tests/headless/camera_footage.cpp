/*
 * Describes a test clip and renders it to a video file. The scene is painted once, each frame is
 * drawn from it, its index is stamped over the top rows, and the raw pixels are piped to an ffmpeg
 * child process that encodes them. The stamp goes on last, so nothing in the scene covers it.
 */
#include "tests/headless/camera_footage.h"

#include <QProcess>

namespace headless_test {

namespace {

constexpr int kStripCell = 16;
constexpr int kStripBits = 16;

// The layout batch::test_support::StripIndex reads: 16 cells, most
// significant bit first, white for a one, on black.
void PaintStrip(cv::Mat& bgr, int index, int height) {
  // The cells need a picture at least 256 pixels wide. Index 5 is binary 101, so cells 13 and 15
  // turn white, at x 208 and 240.
  bgr(cv::Rect(0, 0, bgr.cols, height)).setTo(cv::Scalar(0, 0, 0));
  for (int bit = 0; bit < kStripBits; ++bit)
    if ((index >> (kStripBits - 1 - bit)) & 1)
      bgr(cv::Rect(bit * kStripCell, 0, kStripCell, kStripCell)).setTo(cv::Scalar(255, 255, 255));
}

}  // namespace

CameraFootage StreetWithTwoCrossings() {
  batch::labelled::Clip c;
  c.name = "street";
  c.width = 320;
  c.height = 240;
  c.frames = 500;
  c.bitrateKbps = 250;
  c.keyFrameInterval = 25;
  c.noiseSigma = 5.0;
  c.crossings = {{100, 160, 0.35, 0.4, 0.85, true, true, 31}, {330, 370, 0.25, 2.0, 0.95, false, true, 32}};
  c.light = {{220, 300, 1.0, 0.75}};
  c.seed = 17;
  return {c};
}

bool WriteCameraFootage(const CameraFootage& footage, const std::string& path, std::string* error) {
  const batch::labelled::Clip& clip = footage.clip;
  const QString rate = QString("%1k").arg(clip.bitrateKbps);
  const QStringList arguments{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                              QString("%1x%2").arg(clip.width).arg(clip.height), "-r", QString::number(clip.fps),
                              "-i", "-", "-c:v", "mpeg4", "-b:v", rate, "-g", QString::number(clip.keyFrameInterval),
                              "-pix_fmt", "yuv420p", QString::fromStdString(path)};
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", arguments);
  if (!ffmpeg.waitForStarted(10000)) {
    *error = "cannot start ffmpeg";
    return false;
  }
  const cv::Mat scene = batch::labelled::PaintScene(clip);
  for (int i = 0; i < clip.frames; ++i) {
    cv::Mat frame = batch::labelled::PaintFrame(clip, scene, i);
    PaintStrip(frame, i, footage.stripHeight);
    // Raw video has no header: ffmpeg cuts frames by size alone, here 320 x 240 x 3 = 230400
    // bytes, so the Mat must be continuous.
    ffmpeg.write(reinterpret_cast<const char*>(frame.data), static_cast<qint64>(frame.total() * frame.elemSize()));
    while (ffmpeg.bytesToWrite() > 4 * 1024 * 1024)
      if (!ffmpeg.waitForBytesWritten(30000)) break;
  }
  // End of input is what lets ffmpeg finish the file; without it the wait below would time out.
  ffmpeg.closeWriteChannel();
  if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
    *error = "ffmpeg failed on " + path + ": " + ffmpeg.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

}  // namespace headless_test
