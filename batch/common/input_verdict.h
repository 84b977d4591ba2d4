#pragma once
// How an input ended, judged from what reading it showed against what its
// container promised. Pure rules; the reader gathers the facts.

#include <cstdint>
#include <string>

namespace batch {

enum class Outcome {
  Complete,        // every frame the file holds was read and decoded
  Ok = Complete,   // the name before truncated and damaged files were told apart
  Truncated,       // the file breaks off before what its container promises
  Damaged,         // read to its end, but some frames could not be decoded
  Failed,          // nothing usable: why is in the message
  Growing,         // still being written while it was read: to be read again when finished
};

// "complete", "truncated", "damaged", "failed", "growing".
const char* OutcomeName(Outcome outcome);

struct ReadFacts {
  std::int64_t framesRead = 0;      // frames decoded and delivered
  std::int64_t picturesRead = 0;    // video packets with data, damaged ones included
  std::int64_t damagedFrames = 0;   // pictures that could not be decoded, or decoded with errors
  // The decoder decoded at a reduced size, where it conceals nothing and so
  // marks nothing: only the pictures whose damage it reported are counted.
  bool concealmentUnseen = false;
  // Pictures of still groups the scan did not decode (their key frames
  // were): damage in them is not counted.
  std::int64_t stillPicturesUndecoded = 0;
  double secondsRead = 0.0;         // where the data read ends, from the file's start
  double frameSeconds = 0.04;       // one frame's duration
  // What the container promises; 0 where it does not say. A frame count is
  // only a promise where it counts pictures (an AVI header's count includes
  // empty chunks, the frames a capture program dropped: not a promise).
  std::int64_t framesPromised = 0;
  double secondsPromised = 0.0;
  bool containerCutShort = false;   // the file is shorter than its own chunk sizes say
  std::string readProblem;          // why reading stopped before a clean end; empty at one
};

struct Verdict {
  Outcome outcome = Outcome::Complete;
  std::string message;              // empty when complete
  std::int64_t framesExpected = 0;  // the promise the truncation was judged by; 0 when none
  double secondsExpected = 0.0;
};

// Truncated wins over damaged: a file that breaks off says so even when
// frames before the break were damaged too (the count is in the facts).
Verdict JudgeInput(const ReadFacts& facts);

}  // namespace batch
