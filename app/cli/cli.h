// The headless command line: each command lives in its own file and
// registers itself here by name, so commands grow without a central switch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace kestrune::cli {

// Exit codes shared by every command.
inline constexpr int kExitOK = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

// Where `kestrune-cli help` lists a command.
enum class Group { kPlayer, kAdministrator, kDiagnostics };

struct Command {
  std::string_view name;
  std::string_view usage;  // one line: the command and its arguments
  CommandFn run;
  Group group = Group::kDiagnostics;
  std::string_view summary = "";  // one line: what the command does
};

// Registers a command at start-up; use one static Registration per command.
struct Registration {
  explicit Registration(Command command);
};

const std::vector<Command>& Commands();

// Output: UTF-8 on stdout and stderr whatever the console code page.
void Out(std::string_view text);  // writes text and a line end to stdout
void Err(std::string_view text);  // writes text and a line end to stderr
void OutRaw(std::string_view text);
void ErrRaw(std::string_view text);

// Prints the command's usage line to stderr and returns kExitUsage.
int Usage(std::string_view name);
// Prints the error's message to stderr and returns kExitError.
int Report(const Error& error);

// Takes "--name VALUE" out of args; returns the value or an empty optional.
// Sets `missing` when the switch is the last argument (no value).
bool TakeOption(Args& args, std::string_view name, std::string& value, bool& missing);
// Takes a "--name" flag out of args.
bool TakeFlag(Args& args, std::string_view name);

}  // namespace kestrune::cli
