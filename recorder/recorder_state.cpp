#include "recorder/recorder_state.h"

#include <string_view>

namespace recorder {

namespace {

// One row per button, in RecorderButton order; one column per state, in
// RecorderState order:
//   Idle, Camera initialised, Camera chosen, Recording,
//   File loaded, Playing, Stopped, Rewound.
constexpr std::array<std::string_view, kButtonCount> kEnabledTable = {
    "10000000",  // SetDriver        "&Choose Camera"
    "01100000",  // cmdShowSource    "&Driver Config"
    "01100000",  // cmdShowFormat    "&Format"
    "01100000",  // cmdShowAudio     "&Audio"
    "01100000",  // cmdShowComp      "Co&mpressor"
    "01100000",  // Start            "&Start"
    "01010000",  // cmdStop          "Sto&p"
    "10100000",  // cmdInitfromfile  "&Load Video"
    "00000010",  // cmdRewind        "&Rewind"
    "00001001",  // cmdStartPb       "&Playback"
    "00001100",  // cmdStoppb        "St&op"
    "00001010",  // cmdClose         "&UnLoad Video"
};

constexpr std::array<const char*, kButtonCount> kObjectNames = {
    "SetDriver", "cmdShowSource",   "cmdShowFormat", "cmdShowAudio", "cmdShowComp", "Start",
    "cmdStop",   "cmdInitfromfile", "cmdRewind",     "cmdStartPb",   "cmdStoppb",   "cmdClose",
};

constexpr std::array<const char*, kAllStates.size()> kStateNames = {
    "Idle", "Camera initialised", "Camera chosen", "Recording",
    "File loaded", "Playing", "Stopped", "Rewound",
};

}  // namespace

const char* ButtonObjectName(RecorderButton button) {
  return kObjectNames[static_cast<std::size_t>(button)];
}

const char* StateName(RecorderState state) { return kStateNames[static_cast<std::size_t>(state)]; }

ButtonSet EnabledButtons(RecorderState state) {
  ButtonSet enabled{};
  const auto column = static_cast<std::size_t>(state);
  for (std::size_t row = 0; row < kButtonCount; ++row) enabled[row] = kEnabledTable[row][column] == '1';
  return enabled;
}

std::optional<RecorderState> StateOf(const ButtonSet& enabled) {
  for (RecorderState state : kAllStates)
    if (EnabledButtons(state) == enabled) return state;
  return std::nullopt;
}

}  // namespace recorder
