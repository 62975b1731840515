// Starting a second copy of a program and waiting for it: the command line
// built with the quoting rules the C runtime's argument parser undoes, and a
// move-only owner of the process handle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/platform/scoped.h"

namespace kestrune {

// An environment variable's value (UTF-8), or "" when it is unset.
std::string EnvironmentValue(std::string_view name);

// One argument as the C runtime (CommandLineToArgvW) reads it back
// unchanged: quoted when it is empty or holds a blank, a tab or a quote;
// backslashes double only where they precede a quote, the closing one
// included, so "C:\Preview folder\" survives with its trailing backslash.
std::wstring QuoteArgument(std::wstring_view argument);

// The program path and its arguments, each quoted as needed.
std::wstring CommandLine(const std::filesystem::path& program,
                         const std::vector<std::wstring>& arguments);

// A started process; closing the owner does not end the process.
class Process {
 public:
  Process() = default;
  explicit Process(HANDLE h) : h_(h) {}

  bool valid() const { return h_.valid(); }
  HANDLE get() const { return h_.get(); }
  // Waits until the process has ended.
  void Wait() const;
  void reset() { h_.reset(); }

 private:
  ScopedKernelHandle h_;
};

inline constexpr const char* kPathTooLongText = "путь к программе слишком длинный";

// How a program is started.
struct StartOptions {
  // No window is shown and no console is made (a helper that works unseen).
  bool hidden = false;
};

// Starts `program` (made absolute; an empty path, or one of MAX_PATH
// characters or more, is an error) with `arguments`: no inherited handles,
// the program's folder as the current folder.
Result<Process> StartProcess(const std::filesystem::path& program,
                             const std::vector<std::wstring>& arguments,
                             StartOptions options = {});

}  // namespace kestrune
