#pragma once
// What the editor's subsystems share: the video control and image tools, the
// window's values and controls, messages, control groups, dialogs, and the
// window services (yield: let pending events run; repaint the whole window).
// Built by the main window, which outlives every subsystem.

#include <functional>

#include "editor/shell/control_groups.h"
#include "editor/shell/editor_dialogs.h"
#include "editor/shell/editor_state.h"
#include "editor/shell/editor_widgets.h"
#include "editor/shell/messages.h"
#include "video/image_tools.h"
#include "video/video_control.h"

namespace editor {

struct EditorContext {
  video::VideoControl& video;
  video::ImageTools& tools;
  EditorState& state;
  EditorWidgets& w;
  Messages& messages;
  ControlGroups& groups;
  EditorDialogs& dialogs;
  std::function<void()> Yield;    // let all pending window events run
  std::function<void()> Repaint;  // redraw the whole window now
};

}  // namespace editor
