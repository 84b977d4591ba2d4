#include "batch/common/input_verdict.h"

#include <algorithm>
#include <cstdio>

namespace batch {

namespace {

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Complete: return "complete";
    case Outcome::Truncated: return "truncated";
    case Outcome::Damaged: return "damaged";
    case Outcome::Failed: return "failed";
    case Outcome::Growing: return "growing";
  }
  return "failed";
}

Verdict JudgeInput(const ReadFacts& facts) {
  Verdict verdict;
  if (facts.framesRead == 0) {
    verdict.outcome = Outcome::Failed;
    verdict.message = "no frame could be decoded" + (facts.readProblem.empty() ? "" : ": " + facts.readProblem);
    return verdict;
  }
  const bool shortOfFrames = facts.framesPromised > 0 && facts.picturesRead < facts.framesPromised;
  // Timestamps are only as exact as a frame, and audio may end a little
  // before the video: a shortfall counts when it is clearly more than that.
  const double slackSeconds = std::max(0.5, 3.0 * facts.frameSeconds);
  const bool shortOfTime = facts.secondsPromised > 0.0 && facts.secondsRead + slackSeconds < facts.secondsPromised;
  if (facts.containerCutShort || shortOfFrames || shortOfTime || !facts.readProblem.empty()) {
    verdict.outcome = Outcome::Truncated;
    const std::string frames = std::to_string(facts.framesRead);
    if (facts.framesPromised > 0 && facts.picturesRead < facts.framesPromised) {
      verdict.framesExpected = facts.framesPromised;
      verdict.message = "the file breaks off after frame " + frames + " of the " +
                        std::to_string(facts.framesPromised) + " its index lists";
    } else if (facts.secondsPromised > facts.secondsRead) {
      verdict.secondsExpected = facts.secondsPromised;
      verdict.message = "the file breaks off at " + Seconds(facts.secondsRead) + " of the " +
                        Seconds(facts.secondsPromised) + " its header states, after frame " + frames;
    } else {
      verdict.message = "the file breaks off after frame " + frames;
    }
    if (facts.containerCutShort) verdict.message += " (it is shorter than its own structure says)";
    if (!facts.readProblem.empty()) verdict.message += " (" + facts.readProblem + ")";
    return verdict;
  }
  if (facts.damagedFrames > 0) {
    verdict.outcome = Outcome::Damaged;
    verdict.message = std::to_string(facts.damagedFrames) + " of " + std::to_string(facts.picturesRead) +
                      " frames could not be decoded";
    if (facts.concealmentUnseen)
      verdict.message += " (counted at the scan's reduced size, where the decoder conceals nothing: frames it "
                         "concealed without reporting an error are not among them; --exact counts those too)";
    if (facts.stillPicturesUndecoded > 0)
      verdict.message += " (" + std::to_string(facts.stillPicturesUndecoded) +
                         " pictures of still stretches were not decoded, and damage in them is not counted; "
                         "a scan without --skim counts it)";
  }
  return verdict;
}

}  // namespace batch
