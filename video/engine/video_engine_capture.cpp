// Capture-device mode: sources, driver dialogs, recording, and file playback.
#include "video/engine/capture_side.h"
#include "video/engine/video_engine.h"

namespace video::engine {

void VideoEngine::SetAudioFlag(bool) {}
bool VideoEngine::SelectDriver() { return Fail(VideoError::NoSourceChosen); }
bool VideoEngine::ShowFormatDialog() { return Fail(VideoError::NoSource); }
void VideoEngine::Preview(bool) {}
bool VideoEngine::ShowSourceDialog() { return Fail(VideoError::NoSource); }
bool VideoEngine::ShowAudioDialog() { return Fail(VideoError::NoSource); }
bool VideoEngine::StartRecording() { return Fail(VideoError::NoSource); }
bool VideoEngine::SetRecordFile(const QString&) { return Fail(VideoError::NoRecordFile); }
bool VideoEngine::StopRecording() { return Fail(VideoError::NotRecording); }
bool VideoEngine::ShowCompressionDialog() { return Fail(VideoError::NoSource); }
bool VideoEngine::Member66() { return true; }
bool VideoEngine::OpenPlayback(const QString&) { return Fail(VideoError::NotPlayable); }
bool VideoEngine::StartPlayback() { return Fail(VideoError::NoPlaybackFile); }
bool VideoEngine::StopPlayback() { return Fail(VideoError::NoPlaybackFile); }
bool VideoEngine::ClosePlayback() { return true; }
bool VideoEngine::InitPlayback() { return Fail(VideoError::NoPlaybackFile); }

}  // namespace video::engine
