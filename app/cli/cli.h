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
// Stopped by Ctrl+C, as shells report a command ended by SIGINT.
inline constexpr int kExitInterrupted = 130;

inline constexpr const char* kInterruptedText =
    "Прервано (Ctrl+C). Начатые загрузки сохранены: следующий запуск продолжит их.";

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
  std::string_view details = "";  // more, for "help COMMAND" only
  // Its last argument is free text that may start with "-" (the command
  // tells options from text itself); otherwise an argument that looks like
  // an option and that `usage` does not name is refused before it runs.
  bool freeText = false;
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
// Prints what is wrong with the arguments, then the usage line; kExitUsage.
int UsageError(std::string_view name, std::string_view problem);
// Prints the error's message to stderr once and returns kExitError; after
// Ctrl+C, a cancellation is reported as the interruption (kExitInterrupted).
int Report(const Error& error);

// Takes "--name VALUE" or "--name=VALUE" out of args and returns true with
// the value. Sets `missing` when the option is the last argument (no value).
bool TakeOption(Args& args, std::string_view name, std::string& value, bool& missing);
// Takes a "--name" flag out of args.
bool TakeFlag(Args& args, std::string_view name);
// The first argument that looks like an option ("-x", "--xyz"), or "" when
// none is left: after a command took its own, what remains is unknown.
std::string UnknownOption(const Args& args);
// The error for an unknown option, naming it; kExitUsage.
int UnknownOptionError(std::string_view name, std::string_view option);
// The error for an option given without its value; kExitUsage.
int MissingValueError(std::string_view name, std::string_view option);

}  // namespace kestrune::cli
