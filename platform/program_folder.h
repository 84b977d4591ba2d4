#pragma once
// The folder of the running executable, links resolved, without a trailing
// "/". Error-text files are looked up there.

#include <QString>

namespace platform {

QString ProgramFolder();

}  // namespace platform
