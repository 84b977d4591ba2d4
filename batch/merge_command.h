#pragma once
// `ordvane-splice merge REPORTS... --report FILE`: joins the reports of
// single inputs into one report. Exit status 0 when every report was read
// and written, 1 when a report could not be read or written or the list
// has inputs without a report (nothing is written then), 2 for a bad
// command line.

#include <QStringList>
#include <cstdio>

namespace batch {

// arguments as QCoreApplication::arguments(): the program, "merge", then
// the merge's own arguments.
int RunMergeCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

}  // namespace batch
