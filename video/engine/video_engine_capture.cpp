// Capture-device mode: sources, driver dialogs, recording, and file playback.
#include <QFileInfo>
#include <QDebug>

#include "video/engine/capture/qt_capture_dialogs.h"
#include "capture/recording_name.h"
#include "capture/system_catalog.h"
#include "video/engine/capture_side.h"
#include "video/engine/video_area.h"
#include "video/engine/video_engine.h"

namespace video::engine {
namespace {

// A source that sends no picture within this time is taken as busy.
constexpr int kFirstFrameTimeoutMs = 4000;

// The area's window, or no parent once the area is gone.
QWidget* DialogParent(QWidget* area) { return area ? area->window() : nullptr; }

}  // namespace

// --- CaptureSide -------------------------------------------------------------

CaptureSide::CaptureSide()
    : catalog(std::make_unique<capture::SystemCatalog>()),
      dialogs(std::make_unique<capture::QtCaptureDialogs>()) {}

CaptureSide::~CaptureSide() {
  playback.reset();
  session.reset();  // finishes an attached recording
  // The writer is shared with the session, so it still exists after the session is gone, and by
  // then nothing feeds it.
  if (recording) recording->Finish();
}

// Lists the devices afresh and lets the user pick one, with the current one preselected. Refused
// while recording, because a change of device would close the session that feeds the writer.
VideoError CaptureSide::SelectDriver(QWidget* parent) {
  if (recording) return VideoError::AlreadyRecording;
  std::vector<std::unique_ptr<capture::CaptureDevice>> devices = catalog->Enumerate();
  if (devices.empty()) return VideoError::NoSourceChosen;
  QStringList names;
  int row = 0;
  for (const auto& d : devices) {
    // The list holds new objects, so the current device is recognised by name. The size before the
    // append is this entry's row: 1 for the second device. With equal names the last one is
    // preselected.
    if (device && d->Name() == device->Name()) row = names.size();
    names << d->Name();
  }
  if (!dialogs->ChooseSource(parent, names, &row)) return VideoError::DialogCancelled;
  if (row < 0 || row >= static_cast<int>(devices.size())) return VideoError::NoSourceChosen;
  // The open source stays open when it is chosen again.
  if (!device || device->Name() != names[row]) {
    // The session was started on the old device, so it has to end before that device is replaced.
    CloseSession();
    device = std::move(devices[row]);
  }
  return VideoError::None;
}

VideoError CaptureSide::Init(VideoArea* videoArea) {
  if (!device) return VideoError::NoSourceChosen;
  if (recording) return VideoError::AlreadyRecording;
  // Set before OpenSession, which connects the preview only if there is an area.
  area = videoArea;
  CloseSession();
  // Opened without sound; StartRecording reopens the device when sound is wanted.
  return OpenSession(false);
}

// Starts a session on the device, which must be set, using the format and control values
// remembered under its name. Callers close the previous session first. On failure session stays
// null and the remembered format is unchanged.
VideoError CaptureSide::OpenSession(bool withAudio) {
  // A device opened for the first time gets a default entry here.
  SourceChoices& choices = sourceChoices[device->Name()];
  capture::OpenRequest request;
  request.format = choices.format;
  request.withAudio = withAudio;
  request.audio = audio;
  capture::OpenResult opened;
  session = capture::CaptureSession::Start(*device, request, kFirstFrameTimeoutMs, &opened);
  if (!session) return opened.error;
  // Drivers adjust what they are asked for; the dialog shows what is real.
  choices.format = opened.format;
  // Control values kept by ShowSourceDialog are set again after every start, so reopening for
  // sound or another format does not lose them.
  for (const auto& [id, value] : choices.controlValues) device->SetControl(id, value);
  session->SetPreview(previewOn);
  if (area) {
    capture::CaptureSession* s = session.get();
    // The session is the context: a picture still queued when it closes is
    // dropped with it.
    QObject::connect(s, &capture::CaptureSession::PreviewReady, s,
                     [a = area, s](const QImage& picture) {
                       // Only the drawing depends on the area; PreviewShown follows either way, so
                       // the session gets its answer for each picture.
                       if (a) a->ShowPicture(picture);
                       s->PreviewShown();
                     });
    // A camera that went away leaves black, not a frozen picture that
    // looks live.
    QObject::connect(s, &capture::CaptureSession::Ended, s, [a = area](int) {
      if (a) a->ShowPicture(QImage());
    });
  }
  // A camera that goes away ends the recording at once, not at Stop.
  QObject::connect(session.get(), &capture::CaptureSession::Ended, session.get(), [this](int code) {
    // The callback is empty until VideoEngine::StartRecording sets it, hence the second test. The
    // signal carries the error as an int.
    if (recording && recordingEnded) recordingEnded(static_cast<VideoError>(code));
  });
  return VideoError::None;
}

void CaptureSide::CloseSession() { session.reset(); }

VideoError CaptureSide::Close() {
  VideoError result = VideoError::None;
  // Must come before the session is closed, since StopRecording detaches the writer from it and
  // asks it for its end error. That result is the one returned.
  if (recording) result = StopRecording();
  CloseSession();
  playback.reset();
  return result;
}

void CaptureSide::SetPreview(bool on) {
  // Kept even with no session open, because OpenSession applies it to each new one.
  previewOn = on;
  if (session) session->SetPreview(on);
}

VideoError CaptureSide::ShowSourceDialog(QWidget* parent) {
  if (!device) return VideoError::NoSourceChosen;
  if (!dialogs->EditControls(parent, *device)) return VideoError::DialogCancelled;
  SourceChoices& choices = sourceChoices[device->Name()];
  // The values are read back from the device, not from the dialog. Buttons are left out: they are
  // actions, and setting one again at the next start would trigger it.
  for (const capture::ControlInfo& c : device->Controls())
    if (c.kind != capture::ControlKind::Button) choices.controlValues[c.id] = c.value;
  return VideoError::None;
}

VideoError CaptureSide::ShowFormatDialog(QWidget* parent) {
  if (!device) return VideoError::NoSourceChosen;
  if (recording) return VideoError::AlreadyRecording;
  SourceChoices& choices = sourceChoices[device->Name()];
  // The dialog works on a copy, so cancelling leaves the remembered format untouched.
  capture::VideoFormat format = choices.format;
  if (!dialogs->ChooseFormat(parent, device->Formats(), &format)) return VideoError::DialogCancelled;
  if (format == choices.format) return VideoError::None;  // already delivered
  if (!session) {
    choices.format = format;  // applied when the source is opened
    return VideoError::None;
  }
  const capture::VideoFormat previous = choices.format;
  CloseSession();
  // OpenSession takes the format from this same entry, so it has to be stored before the call.
  choices.format = format;
  const VideoError opened = OpenSession(false);
  if (opened == VideoError::None) return VideoError::None;
  // Back to what worked, so the preview goes on; the refusal is reported.
  choices.format = previous;
  // The result is not examined: if this fails too, session stays null and a later Init or
  // StartRecording can open the device again.
  OpenSession(false);
  // A busy or vanished device is reported as such; any other failure is put down to the format.
  return opened == VideoError::DeviceBusy || opened == VideoError::DeviceGone
             ? opened
             : VideoError::FormatRefused;
}

VideoError CaptureSide::ShowAudioDialog(QWidget* parent) {
  if (!device) return VideoError::NoSourceChosen;
  std::vector<capture::AudioInputOption> inputs = device->AudioInputs();
  if (inputs.empty()) return VideoError::AudioFailed;
  // Offered last, so that sound can be switched off again (and a sound
  // input that fails need not fail every Start).
  inputs.push_back({capture::kNoAudioInputId, capture::kNoAudioInputLabel});
  capture::AudioSettings chosen = audio;
  // With no input chosen yet the first one is preselected, but an earlier choice of no sound
  // overrides that on the next line.
  if (chosen.inputId.isEmpty()) chosen.inputId = inputs.front().id;
  if (noAudioChosen) chosen.inputId = capture::kNoAudioInputId;
  if (!dialogs->ChooseAudio(parent, inputs, &chosen)) {
    // SetAudioFlag may have raised the flag since no sound was chosen; a cancel lowers it again.
    if (noAudioChosen) audioFlag = false;  // cancelled: the choice stays
    return VideoError::DialogCancelled;
  }
  noAudioChosen = chosen.inputId == capture::kNoAudioInputId;
  if (noAudioChosen) {
    audioFlag = false;
    // The no-sound entry's id is not stored in the settings. The earlier input id is put back and
    // noAudioChosen remembers the choice, while the other settings from the dialog are kept.
    chosen.inputId = audio.inputId;
  }
  audio = chosen;
  return VideoError::None;
}

VideoError CaptureSide::ShowCompressionDialog(QWidget* parent) {
  // A copy again, so cancelling keeps the old choice. StartRecording copies the compression into
  // its plan, so a change made during a recording applies to the next one.
  capture::Compression chosen = compression;
  if (!dialogs->ChooseCompression(parent, capture::AvailableCodecs(), &chosen))
    return VideoError::DialogCancelled;
  compression = chosen;
  return VideoError::None;
}

VideoError CaptureSide::SetRecordFile(const QString& fileName) {
  if (recording) return VideoError::AlreadyRecording;
  if (fileName.trimmed().isEmpty()) return VideoError::NoRecordFile;
  const QFileInfo info(fileName);
  // A recording goes into a file: a FIFO (whose opening would wait for a
  // reader), a device or a folder is refused at once, never opened.
  if (info.exists() && !info.isFile()) return VideoError::CannotWrite;
  const QFileInfo folder(info.absolutePath());
  if (!folder.isDir() || !folder.isWritable()) return VideoError::CannotWrite;
  if (info.exists() && !info.isWritable()) return VideoError::CannotWrite;
  recordFile = fileName;
  return VideoError::None;
}

// Gets a session with the wanted sound running, plans the file from what that session really
// delivers, then creates the writer and attaches it.
VideoError CaptureSide::StartRecording() {
  if (recording) return VideoError::AlreadyRecording;
  if (!device) return VideoError::NoSourceChosen;
  if (recordFile.isEmpty()) return VideoError::NoRecordFile;
  // With the flag on but no sound input on the device, the picture is recorded alone instead of
  // failing.
  const bool withAudio = audioFlag && !device->AudioInputs().empty();
  // A session from Init has no sound, so a first start with sound reopens the device; the next
  // start finds a matching session and reuses it.
  if (!session || !session->Running() || session->Opened().hasAudio != withAudio) {
    CloseSession();
    const VideoError opened = OpenSession(withAudio);
    if (opened != VideoError::None) {
      // If the source opens without sound, the sound was at fault. The preview then runs again,
      // but no recording is started. If this fails too, the first error is returned.
      if (withAudio && OpenSession(false) == VideoError::None) return VideoError::AudioFailed;
      return opened;
    }
  }
  const capture::OpenResult& opened = session->Opened();
  capture::RecordingPlan plan;
  // Never over a file that holds a recording: the next free numbered name.
  plan.fileName = capture::RecordingFileName(recordFile);
  plan.width = opened.format.width;
  plan.height = opened.format.height;
  plan.framesPerSecond = opened.format.framesPerSecond;
  plan.sourcePixelFormat = opened.format.pixelFormat;
  plan.compression = compression;
  plan.withAudio = opened.hasAudio;
  plan.sampleRate = audio.sampleRate;
  plan.channels = audio.channels;
  // A writer failure is reported through the same callback as a device that goes away.
  plan.onFailure = recordingEnded;
  VideoError error = VideoError::None;
  QString detail;
  std::shared_ptr<capture::RecordingWriter> writer =
      capture::RecordingWriter::Create(plan, &error, &detail);
  // Up to here no recording state has changed: lastRecording still describes the previous
  // recording, and the session keeps running.
  if (!writer) return error;
  lastRecording = RecordingProgress{};
  lastRecording.fileName = plan.fileName;
  recording = writer;
  // The move empties writer, so the copy in recording has to be taken first. From here on both
  // sides share it.
  session->Attach(std::move(writer));
  return VideoError::None;
}

// With nothing being recorded this answers None, so a second call changes nothing. A writer error
// takes precedence over the session's end error.
VideoError CaptureSide::StopRecording() {
  if (!recording) return VideoError::None;
  // Detached before Finish, so the session stops feeding a writer that is being closed.
  if (session) session->Detach();
  VideoError error = recording->Finish();
  // Taken while recording is still set, because Progress reads the live figures from it. It marks
  // them as running, which the next line corrects.
  lastRecording = Progress();
  lastRecording.running = false;
  recording.reset();
  // A device that went away ended the recording early; its file is whole.
  if (error == VideoError::None && session && !session->Running()) error = session->EndError();
  return error;
}

VideoError CaptureSide::FinishRecording() { return StopRecording(); }

// Gives live figures during a recording and the final ones of the last recording afterwards.
RecordingProgress CaptureSide::Progress() const {
  if (!recording) return lastRecording;
  const capture::RecordingStats stats = recording->Stats();
  RecordingProgress progress;
  progress.running = true;
  progress.fileName = recording->FileName();
  progress.elapsedMs = stats.elapsedMs;
  progress.bytes = stats.bytes;
  progress.framesWritten = stats.framesWritten;
  progress.framesDropped = stats.framesDropped;
  return progress;
}

VideoError CaptureSide::OpenPlayback(const QString& fileName, VideoArea* videoArea) {
  // The old player goes first, so it is gone even if the new file cannot be opened.
  playback.reset();
  // The callback outlives this call and may outlive the area; the QPointer then turns null and the
  // picture is dropped.
  QPointer<VideoArea> target = videoArea;
  VideoError error = VideoError::None;
  playback = capture::PlaybackPlayer::Open(
      fileName,
      [target](const QImage& picture) {
        if (target) target->ShowPicture(picture);
      },
      &error);
  return error;
}

VideoError CaptureSide::StartPlayback() {
  if (!playback) return VideoError::NoPlaybackFile;
  playback->Start();
  return VideoError::None;
}

VideoError CaptureSide::StopPlayback() {
  if (!playback) return VideoError::NoPlaybackFile;
  playback->Stop();
  return VideoError::None;
}

// Succeeds with nothing open too, unlike the start, stop and init members, which answer
// NoPlaybackFile.
VideoError CaptureSide::ClosePlayback() {
  playback.reset();
  return VideoError::None;
}

VideoError CaptureSide::InitPlayback() {
  if (!playback) return VideoError::NoPlaybackFile;
  return playback->Rewind() ? VideoError::None : VideoError::NotPlayable;
}

// --- VideoEngine's capture members ------------------------------------------

void VideoEngine::SetCaptureDialogs(std::unique_ptr<capture::CaptureDialogs> dialogs) {
  capture_->dialogs = std::move(dialogs);
}

void VideoEngine::SetCaptureCatalog(std::unique_ptr<capture::DeviceCatalog> catalog) {
  capture_->catalog = std::move(catalog);
}

void VideoEngine::SetAudioFlag(bool on) { capture_->audioFlag = on; }

bool VideoEngine::SelectDriver() {
  return Report(capture_->SelectDriver(DialogParent(area_)));
}

bool VideoEngine::ShowFormatDialog() {
  return Report(capture_->ShowFormatDialog(DialogParent(area_)));
}

void VideoEngine::Preview(bool on) { capture_->SetPreview(on); }

bool VideoEngine::ShowSourceDialog() {
  return Report(capture_->ShowSourceDialog(DialogParent(area_)));
}

bool VideoEngine::ShowAudioDialog() {
  return Report(capture_->ShowAudioDialog(DialogParent(area_)));
}

bool VideoEngine::StartRecording() {
  // Has to be set before the capture side starts, since it copies the callback into the writer's
  // plan. One callback serves all later recordings.
  if (!capture_->recordingEnded)
    capture_->recordingEnded = [this](VideoError error) {
      // From the writer's or the capture thread; an event still queued when
      // the engine goes is dropped with it.
      QMetaObject::invokeMethod(this, [this, error] { OnRecordingEnded(error); }, Qt::QueuedConnection);
    };
  return Report(capture_->StartRecording());
}

bool VideoEngine::SetRecordFile(const QString& fileName) {
  return Report(capture_->SetRecordFile(fileName));
}

RecordingProgress VideoEngine::CurrentRecording() const { return capture_->Progress(); }

void VideoEngine::OnRecordingEnded(VideoError error) {
  // Already stopped by the user, or a later recording: nothing ended.
  if (!capture_->Recording()) return;
  // The event was queued, so the state is tested anew. One left over from an earlier recording
  // finds the current writer without error and its session running, and is ignored.
  const bool ended = capture_->recording->Error() != VideoError::None ||
                     (capture_->session && !capture_->session->Running());
  // This only announces the end; the recording stays set until StopRecording, Member66 or Close
  // finishes it.
  if (ended) emit RecordingEnded(static_cast<std::int32_t>(error));
}

bool VideoEngine::StopRecording() {
  return Report(capture_->StopRecording());
}

bool VideoEngine::ShowCompressionDialog() {
  return Report(capture_->ShowCompressionDialog(DialogParent(area_)));
}

bool VideoEngine::Member66() {
  return Report(capture_->FinishRecording());
}

bool VideoEngine::OpenPlayback(const QString& fileName) {
  const VideoError e = capture_->OpenPlayback(fileName, area_);
  if (e != VideoError::None) return Fail(e);
  // Each open makes a new player, so the connection is made anew; the old one went with its
  // player.
  connect(capture_->playback.get(), &capture::PlaybackPlayer::Ended, this, &VideoControl::Event13);
  return Succeed();
}

bool VideoEngine::StartPlayback() {
  return Report(capture_->StartPlayback());
}

bool VideoEngine::StopPlayback() {
  return Report(capture_->StopPlayback());
}

bool VideoEngine::ClosePlayback() {
  return Report(capture_->ClosePlayback());
}

bool VideoEngine::InitPlayback() {
  return Report(capture_->InitPlayback());
}

}  // namespace video::engine
