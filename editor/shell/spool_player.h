#pragma once
// The spool player: the "Video Spooling" frame. It loads a spool and creates
// the editor's eight image buffers, produces the frame that every tick and
// step shows, pauses and resumes, stops, rewinds, and unloads the spool.
// Its state is what its buttons, the timer and the Pause caption show.
//
// The player knows no other subsystem: the frame coordinator runs its
// handlers in the order the spool's events need, with the analysis, the
// splicer and the view recording in between.
//
// Ownership: the player owns the image handles from Spool Load to Spool
// Unload and releases each exactly once.

#include <cstdint>

#include "editor/shell/control_groups.h"
#include "editor/shell/editor_widgets.h"
#include "editor/shell/image_handles.h"
#include "editor/shell/messages.h"
#include "editor/shell/window_services.h"
#include "video/video_control.h"

namespace editor {

enum class FrameStep { Next, Back };

class SpoolPlayer {
 public:
  static constexpr int kPlaybackIntervalMs = 44;

  SpoolPlayer(video::VideoControl& video, EditorWidgets& w, ControlGroups& groups, Messages& messages,
              WindowServices& services)
      : video_(video), w_(w), groups_(groups), messages_(messages), services_(services) {}

  const ImageHandles& Images() const { return images_; }

  // Spool Load, in three parts. Prepare: file mode, yield, repaint, yield.
  void PrepareLoad();
  // Init, the output group locked, the eight buffers, Flag3. False (error
  // shown) when Init failed: nothing else changed.
  bool OpenSpool();
  // The messages of failed buffers, the buttons, counter and timer.
  void FinishLoad();

  // Play without the splicer's check: StartSource (false, error shown, when
  // it fails), then the Playing state.
  bool StartSource();
  void EnterPlaying();

  void PauseResume();

  // Next and Back: false, with the message, outside file mode or while the
  // timer runs.
  bool MayStep();
  bool StepEnabled(FrameStep step) const;
  // Back's two steps back before the read.
  void StepBack();
  // Capture into Image and, only when a frame was read, Display it.
  void ReadFrame();
  bool InFileMode() const;
  void ShowFrameCounter();
  // Playing or paused (Stop is possible).
  bool Running() const;
  // CurrentFrame >= FrameCount.
  bool AtEnd();

  // Stop, in two parts around the view recording's close.
  void StopTimer();
  void StopSource();

  void RewindSpool();
  // Releases every buffer once, closes the source, No spool state.
  void Unload();

 private:
  video::VideoControl& video_;
  EditorWidgets& w_;
  ControlGroups& groups_;
  Messages& messages_;
  WindowServices& services_;
  ImageHandles images_;
};

}  // namespace editor
