#pragma once
// An open capture device and the thread that reads it. The thread owns the
// reading: it hands every frame to the recording (when one is attached) and
// a scaled copy to the preview, at most one picture in flight so that a slow
// GUI drops preview frames instead of queueing them.
//
// Threads: created, used and destroyed on the GUI thread; PreviewReady and
// Ended are emitted on the capture thread (connect them queued).

#include <QImage>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/capture_device.h"
#include "capture/recording_writer.h"
#include "capture/scaler_cache.h"

namespace video::engine::capture {

class CaptureSession : public QObject {
  Q_OBJECT
 public:
  static constexpr QSize kPreviewSize{320, 240};

  // Opens the device (not owned; it must outlive the session) and waits up
  // to firstFrameTimeoutMs for its first picture. Null on failure, with the
  // reason in *result (a device that opens but sends nothing is busy).
  static std::unique_ptr<CaptureSession> Start(CaptureDevice& device, const OpenRequest& request,
                                               int firstFrameTimeoutMs, OpenResult* result);
  // Ends the thread, finishes an attached recording, closes the device.
  ~CaptureSession() override;

  const OpenResult& Opened() const { return opened_; }
  void SetPreview(bool on) { previewOn_.store(on); }
  // The GUI has shown the last picture; the next one may come.
  void PreviewShown() { previewPending_.store(false); }

  // The recording receives every frame from now on.
  void Attach(std::shared_ptr<RecordingWriter> writer);
  // No frame reaches the recording after this returns.
  std::shared_ptr<RecordingWriter> Detach();
  // Why the thread ended by itself (DeviceGone, DeviceBusy); None while it runs.
  VideoError EndError() const { return endError_.load(); }
  bool Running() const { return !ended_.load(); }

 signals:
  void PreviewReady(const QImage& picture);
  // The device ended the session; an attached recording is already finished.
  void Ended(int errorCode);

 private:
  CaptureSession(CaptureDevice& device, const OpenResult& opened);
  void Run();
  void ShowPreview(const AVFrame& frame);
  void End(VideoError code);

  CaptureDevice& device_;
  OpenResult opened_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> previewOn_{false};
  std::atomic<bool> previewPending_{false};
  std::atomic<VideoError> endError_{VideoError::None};
  std::mutex firstFrameMutex_;
  std::condition_variable firstFrame_;
  bool gotFirstFrame_ = false;
  std::mutex writerMutex_;
  std::shared_ptr<RecordingWriter> writer_;
  ScalerCache previewScaler_;
  std::thread thread_;
};

}  // namespace video::engine::capture
