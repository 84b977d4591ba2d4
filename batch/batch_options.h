#pragma once
// The command line of ordvane-splice.

#include <QStringList>
#include <string>
#include <vector>

#include "batch/job/file_job.h"
#include "batch/sharding/shard.h"

namespace batch {

struct BatchOptions {
  std::vector<std::string> inputs;
  std::string intoFolder;   // empty: a folder beside each input
  std::vector<std::string> reportPaths;  // each --report, in order; empty: no report
  JobSettings job;
  int jobs = 1;             // files processed at the same time
  bool quiet = false;
  std::string inputsList;    // --inputs: a list file, "-" for standard input; empty: none
  Shard shard;               // the whole list unless --shard
  std::string reportFolder;  // --report-dir: a report file per input; empty: none
  bool resume = false;       // skip inputs whose report in reportFolder is complete
  // Programs run for each event this run finds (command lines, no shell;
  // empty: none), each stopped after hookSeconds.
  std::string onEventStart;
  std::string onEventEnd;
  double hookSeconds = 30.0;
};

struct ParsedCommandLine {
  enum class Outcome { Run, Help, Version, Error };
  Outcome outcome = Outcome::Error;
  BatchOptions options;
  std::string text;  // the help or version text, or the error message
};

// arguments[0] is the program name, as in QCoreApplication::arguments().
// defaultJobs is used when --jobs is not given.
ParsedCommandLine ParseCommandLine(const QStringList& arguments, int defaultJobs);

}  // namespace batch
