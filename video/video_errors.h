#pragma once
// Error codes that the video control reports through LastError(). Each code
// has a text in the editor's "ERRORS.ini" and the recorder's "Errors.ini"
// (section ERROR_CODES); a new code gets its text in both files.

#include <cstdint>

namespace video {

enum class VideoError : std::int16_t {
  None = 0,

  // Files and spools
  NoFileChosen = 1,       // the user cancelled the file dialog
  FileMissing = 2,
  FileNotReadable = 3,    // no permission, or a folder
  NotAVideo = 4,          // not a container FFmpeg knows, or no video stream
  NoDecoder = 5,
  DecodeFailed = 6,
  NoSource = 7,           // the member needs an open source
  WrongMode = 8,          // the member does not work in the current Mode
  EndOfSource = 9,        // no frame at the current position
  SeekFailed = 10,
  AtFirstFrame = 11,      // a step back from the first frame

  // Images
  BadHandle = 20,         // handle 0, released, or never handed out
  OutOfMemory = 21,
  SizeMismatch = 22,

  // Writing files
  CannotWrite = 30,       // the file cannot be created or written
  DiskFull = 31,
  EncoderFailed = 32,
  NoFileName = 33,        // an empty name and the save dialog was cancelled
  ClipboardFailed = 34,
  NoWriter = 35,

  // Capture devices and recording
  NoSourceChosen = 40,
  DeviceBusy = 41,
  DeviceGone = 42,
  FormatRefused = 43,
  DialogCancelled = 44,
  NotRecording = 45,
  AlreadyRecording = 46,
  NoRecordFile = 47,
  AudioFailed = 48,

  // Playback
  NotPlayable = 50,
  NoPlaybackFile = 51,
};

}  // namespace video
