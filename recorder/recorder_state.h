#pragma once
// The recorder keeps no flags of its own: which of its twelve buttons are
// enabled is its whole state. Each state sets every button at once.

#include <array>
#include <cstddef>
#include <optional>

namespace recorder {

enum class RecorderState {
  Idle,
  CameraInitialised,
  CameraChosen,
  Recording,
  FileLoaded,
  Playing,
  Stopped,
  Rewound,
};

// The twelve buttons, named as their widgets' objectNames.
enum class RecorderButton {
  SetDriver,
  cmdShowSource,
  cmdShowFormat,
  cmdShowAudio,
  cmdShowComp,
  Start,
  cmdStop,
  cmdInitfromfile,
  cmdRewind,
  cmdStartPb,
  cmdStoppb,
  cmdClose,
};

inline constexpr std::size_t kButtonCount = 12;
using ButtonSet = std::array<bool, kButtonCount>;  // indexed by RecorderButton

// The widget objectName of a button ("SetDriver", "cmdShowSource", ...).
const char* ButtonObjectName(RecorderButton button);
// A readable name of a state ("Camera chosen"), for messages of tests.
const char* StateName(RecorderState state);

// Which buttons are enabled in the state.
ButtonSet EnabledButtons(RecorderState state);
// The state whose enabled set is exactly `enabled`, if there is one.
std::optional<RecorderState> StateOf(const ButtonSet& enabled);

inline constexpr std::array<RecorderState, 8> kAllStates = {
    RecorderState::Idle,       RecorderState::CameraInitialised, RecorderState::CameraChosen,
    RecorderState::Recording,  RecorderState::FileLoaded,        RecorderState::Playing,
    RecorderState::Stopped,    RecorderState::Rewound,
};

}  // namespace recorder
