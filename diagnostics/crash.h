// The process's fatal-crash report: when an exception reaches the top of any
// thread, a report with the exception and the stacks of all threads is
// appended to the registered file before the process ends.
#pragma once

#include <windows.h>

#include "core/base/error.h"

namespace kestrune::diagnostics {

// Makes `file` the destination of the crash report (the handle is
// duplicated, so the caller keeps ownership of its own).
Status RegisterCrashReport(HANDLE file);
// Stops reporting into `file` when it is the registered destination.
void UnregisterCrashReport(HANDLE file);

}  // namespace kestrune::diagnostics
