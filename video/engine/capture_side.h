#pragma once
// Placeholder: the capture-mode state of the engine (sources, recording, playback).
namespace video::engine {
struct CaptureSide {};
}  // namespace video::engine
