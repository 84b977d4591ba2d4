#pragma once
// The window's services the handlers use: let pending events run, redraw
// the whole window now, or redraw only the analysis views that changed.
// Tests replace them to act inside a yield.

#include <functional>

namespace editor {

struct WindowServices {
  std::function<void()> Yield;         // let all pending window events run
  std::function<void()> Repaint;       // redraw the whole window now
  std::function<void()> RepaintViews;  // redraw the views changed since the last call
};

}  // namespace editor
