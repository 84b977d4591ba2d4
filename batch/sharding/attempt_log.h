#pragma once
// A crash ends the whole program before the input that caused it has a
// report. So that a later --resume knows which input that was, each
// input's attempt is noted in the report folder before it starts (a
// ".attempts" file beside its report), and the note is removed once its
// report is written or the run was stopped. A fatal signal writes its number
// into the notes of the inputs running at the time (NoteFatalSignals). An
// input whose last two attempts at one state ended the same way is not
// tried again; one with an unfinished attempt is a suspect, run alone.

#include <map>
#include <mutex>
#include <string>

namespace batch {

struct EarlierAttempts {
  int unfinished = 0;  // attempts at this state that never reached a report
  // How the last two of them ended, when alike ("signal 11 (Segmentation
  // fault)", or that it ended without a word); empty otherwise.
  std::string repeatedEnd;
};

class AttemptLog {
 public:
  explicit AttemptLog(std::string reportFolder) : folder_(std::move(reportFolder)) {}
  AttemptLog(const AttemptLog&) = delete;
  AttemptLog& operator=(const AttemptLog&) = delete;
  ~AttemptLog();

  // The note's file of input.
  std::string PathFor(const std::string& input) const;
  // The attempts of earlier runs at this state of the input (stateKey: its
  // identity and the settings, as text without line breaks).
  EarlierAttempts Earlier(const std::string& input, const std::string& stateKey) const;
  // Input starts: the attempt is on the disk when this returns, and its file
  // stays open for the fatal-signal note until Ended. False with a message.
  // Safe from several threads.
  bool Started(const std::string& input, const std::string& stateKey, std::string* error);
  // The input's outcome is in its report, or the run was stopped: its notes go.
  void Ended(const std::string& input);

 private:
  std::string folder_;
  std::mutex mutex_;
  std::map<std::string, int> open_;  // input -> its note's file descriptor
};

// From here on, a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// first writes its number into every open attempt note, then ends the
// program as it would have (the handler that was there before runs).
void NoteFatalSignals();

}  // namespace batch
