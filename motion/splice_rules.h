#pragma once
// The splicer's rules as plain functions, without widgets: the editor, the
// batch splicer and the recorder decide with these, so they never disagree.

#include <QString>
#include <cstdint>

namespace motion::rules {

inline constexpr int kMinKeptFrames = 4;        // shorter splices are not kept
inline constexpr int kSpliceFramesPerSecond = 25;
inline constexpr const char* kTempSpliceName = "VideoTemp.avi";

// The motion delta of a frame from the sum over its motion image: the square
// root of the sum divided by 10, halves rounded up. 0 .. 4634.
std::int16_t MotionDeltaFromSum(std::int32_t sum);

// The text beside the trigger slider: "Trigger = 007 >= 128" while splicing
// is on, " Motion = 7" otherwise.
QString MotionText(bool motionThresholdOn, std::int16_t motionDelta, std::int16_t triggerLevel);

// A splice starts when the delta reaches the level, splicing is on, the drop
// timer is not running and no splice is active.
bool StartsSplice(std::int16_t motionDelta, std::int16_t triggerLevel, bool motionThresholdOn,
                  bool dropTimerRunning, bool spliceActive);

// Drop on threshold: the splice ends at the first delta below level - drop
// (16-bit signed arithmetic, as the values are held).
bool EndsOnThreshold(std::int16_t motionDelta, std::int16_t triggerLevel, std::int16_t dropValue);

// A splice of at least minFrames frames (end - start) is kept.
bool IsKept(std::int32_t spliceLength, std::int32_t minFrames = kMinKeptFrames);

// "KQZT_" + start frame + ".avi".
QString SpliceFileName(std::int32_t startFrame);

// Captions of the drop boxes for drop value n.
QString DropSecondsCaption(std::int16_t n);    // "Drop 5 Seconds"
QString DropThresholdCaption(std::int16_t n);  // "Drop on Theshold -5"

}  // namespace motion::rules
