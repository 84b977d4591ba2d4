/*
 * Start opens the device, runs Run on a new thread and blocks until the first picture arrives, the
 * thread ends or the time is up. Run passes frames on until stop_ is set or the device fails; on
 * failure End finishes the recording, publishes the error and wakes a waiting Start. The
 * destructor joins the thread before it finishes the writer and closes the device, so Close does
 * not overlap a Read.
 */
#include "video/engine/capture/capture_session.h"

#include "video/engine/capture/box_picture.h"

#include <QDebug>
#include <chrono>

namespace video::engine::capture {
namespace {

// A device that stops delivering for this long is taken as gone.
constexpr int kSilenceLimitMs = 3000;
// stop_ is looked at between reads, so this is also roughly how long the destructor may wait for
// an idle device.
constexpr int kReadTimeoutMs = 200;

}  // namespace

CaptureSession::CaptureSession(CaptureDevice& device, const OpenResult& opened)
    : device_(device), opened_(opened) {}

std::unique_ptr<CaptureSession> CaptureSession::Start(CaptureDevice& device,
                                                      const OpenRequest& request,
                                                      int firstFrameTimeoutMs,
                                                      OpenResult* result) {
  *result = device.Open(request);
  if (result->error != VideoError::None) {
    qWarning().noquote() << "capture:" << device.Name() << result->detail;
    device.Close();
    return nullptr;
  }
  std::unique_ptr<CaptureSession> session(new CaptureSession(device, *result));
  session->thread_ = std::thread([s = session.get()] { s->Run(); });
  bool gotFrame = false;
  {
    std::unique_lock lock(session->firstFrameMutex_);
    gotFrame = session->firstFrame_.wait_for(lock, std::chrono::milliseconds(firstFrameTimeoutMs),
                                            [s = session.get()] {
                                              return s->gotFirstFrame_ || s->ended_.load();
                                            }) &&
               session->gotFirstFrame_;
  }
  if (!gotFrame) {
    const VideoError ended = session->endError_.load();
    // endError_ is set only when the thread ended by itself; a plain time-out leaves it None.
    result->error = ended != VideoError::None ? ended : VideoError::DeviceBusy;
    result->detail = "no picture from the device";
    qWarning().noquote() << "capture:" << device.Name() << result->detail;
    // The destructor joins the thread and closes the device, so Close is not called here as it is
    // above.
    session.reset();
    return nullptr;
  }
  return session;
}

CaptureSession::~CaptureSession() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (auto writer = Detach()) writer->Finish();
  device_.Close();
}

void CaptureSession::Attach(std::shared_ptr<RecordingWriter> writer) {
  std::lock_guard lock(writerMutex_);
  writer_ = std::move(writer);
}

std::shared_ptr<RecordingWriter> CaptureSession::Detach() {
  std::lock_guard lock(writerMutex_);
  return std::move(writer_);
}

void CaptureSession::Run() {
  using Clock = std::chrono::steady_clock;
  auto lastFrame = Clock::now();
  while (!stop_.load()) {
    DeviceFrame frame;
    const ReadStatus status = device_.Read(kReadTimeoutMs, frame);
    if (status == ReadStatus::Timeout) {
      const auto silentMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastFrame).count();
      // Silence counts from the last frame of either kind, or from the thread's start: about 15
      // timed-out reads in a row reach the limit.
      if (silentMs > kSilenceLimitMs)
        return End(gotFirstFrame_ ? VideoError::DeviceGone : VideoError::DeviceBusy);
      continue;
    }
    if (status != ReadStatus::Frame) return End(VideoError::DeviceGone);
    lastFrame = Clock::now();
    if (frame.kind == FrameKind::Video) {
      if (!gotFirstFrame_) {
        {
          std::lock_guard lock(firstFrameMutex_);
          // Set under the mutex, or Start could test the flag, miss the notify and then sleep.
          gotFirstFrame_ = true;
        }
        firstFrame_.notify_all();
      }
      if (previewOn_.load() && !previewPending_.load()) ShowPreview(*frame.frame);
    }
    std::lock_guard lock(writerMutex_);
    if (writer_) writer_->Push(frame.kind, std::move(frame.frame), frame.captureUs);
  }
}

void CaptureSession::ShowPreview(const AVFrame& frame) {
  QImage picture = BoxPicture(frame, kPreviewSize, previewScaler_);
  if (picture.isNull()) return;
  // Set before the signal, so that a quick PreviewShown is not overwritten.
  previewPending_.store(true);
  emit PreviewReady(picture);
}

void CaptureSession::End(VideoError code) {
  qWarning().noquote() << "capture:" << device_.Name() << "ended with code"
                       << static_cast<int>(code);
  endError_.store(code);
  // Finish the recording here, on this thread: the file is complete even if
  // the GUI thread is busy or the program goes down before it looks.
  if (auto writer = Detach()) {
    writer->Finish();
    Attach(writer);  // kept so that StopRecording can report on it
  }
  // Comes after the error and the finished recording, so both are in place once Running() turns
  // false.
  ended_.store(true);
  {
    // The empty block matters: ended_ is set without the mutex, and taking it here ensures Start
    // is not between its test and its sleep when the notify comes.
    std::lock_guard lock(firstFrameMutex_);
  }
  firstFrame_.notify_all();
  emit Ended(static_cast<int>(code));
}

}  // namespace video::engine::capture
