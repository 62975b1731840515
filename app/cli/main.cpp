// Entry of kestrune-cli: arguments come from the wide command line, so paths
// in any script work; results go to stdout, errors to stderr (see console.h).
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "app/cli/cli.h"
#include "app/cli/console.h"
#include "core/base/error.h"
#include "core/base/utf.h"

namespace kestrune::cli {

namespace {

// A function-local static is built on its first use, so Registration objects defined as globals in
// other files can add their commands before main runs, whatever order those globals are
// initialized in.
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace

// The registry keeps commands in registration order. findCommand returns the first entry with a
// given name, so when two commands share a name, the one registered first wins.
Registration::Registration(Command command) {
  registry().push_back(command);
}

const std::vector<Command>& Commands() {
  return registry();
}

void OutRaw(std::string_view text) {
  Write(Stream::kOut, text);
}
void ErrRaw(std::string_view text) {
  Write(Stream::kErr, text);
}
// Out and Err add the line end; OutRaw and ErrRaw pass text through unchanged, for text such as a
// prompt that must stay on its line.
void Out(std::string_view text) {
  OutRaw(std::string(text) + "\n");
}
void Err(std::string_view text) {
  ErrRaw(std::string(text) + "\n");
}

// There is no break, so every command with this name prints its usage. An unknown name prints
// nothing but still yields kExitUsage.
int Usage(std::string_view name) {
  for (const auto& c : Commands()) {
    if (c.name == name) {
      Err("usage: kestrune-cli " + std::string(c.usage));
      Err("(kestrune-cli help " + std::string(name) + ")");
    }
  }
  return kExitUsage;
}

// Prints "kestrune-cli NAME: PROBLEM" first, then the usage lines, and returns kExitUsage.
int UsageError(std::string_view name, std::string_view problem) {
  Err("kestrune-cli " + std::string(name) + ": " + std::string(problem));
  return Usage(name);
}

int UnknownOptionError(std::string_view name, std::string_view option) {
  return UsageError(name, "неизвестный параметр " + std::string(option));
}

int MissingValueError(std::string_view name, std::string_view option) {
  return UsageError(name, "после " + std::string(option) + " нужно значение");
}

// The status line is erased first so the message does not land on it. A kCanceled error counts as
// an interruption only after a Ctrl+C; otherwise it is printed as an ordinary error with
// kExitError.
int Report(const Error& error) {
  ClearStatus();
  if (Interrupted() && error.Is(Errc::kCanceled)) {
    Err(kInterruptedText);
    return kExitInterrupted;
  }
  Err(error.message());
  return kExitError;
}

// Takes the first occurrence only and erases what it consumed. {"--target","5","x"} gives value
// "5" and leaves {"x"}; "--target=" gives an empty value and true; "--targets=1" does not match. A
// trailing "--target" sets `missing`, is erased, and returns false.
bool TakeOption(Args& args, std::string_view name, std::string& value, bool& missing) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
      value = arg.substr(name.size() + 1);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    if (arg != name)
      continue;
    if (i + 1 >= args.size()) {
      missing = true;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      return false;
    }
    value = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return false;
}

// Only an exact match counts, so "--full=x" is not taken as the flag "--full".
bool TakeFlag(Args& args, std::string_view name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end())
    return false;
  args.erase(it);
  return true;
}

std::string UnknownOption(const Args& args) {
  for (const auto& a : args) {
    // A lone "-" names standard input in many tools; a negative number is a value.
    if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9'))
      return a;
  }
  return "";
}

namespace {

bool isHelpSwitch(std::string_view a) {
  return a == "--help" || a == "-h" || a == "/?" || a == "-?";
}

// Whether a usage line names the option `name` ("--full", "[--full]",
// "--target N"), as a whole word.
bool usageNames(std::string_view usage, std::string_view name) {
  // These are the characters allowed just before and just after a whole-word match. For "verify
  // [--full] DIR" and "--full", '[' precedes and ']' follows, so it matches. For "--f", the next
  // character is 'u', so the search moves on from at+1.
  constexpr std::string_view kBefore = " [|", kAfter = " ]|";
  for (std::size_t at = usage.find(name); at != std::string_view::npos;
       at = usage.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || kBefore.find(usage[at - 1]) != std::string_view::npos) &&
        (end == usage.size() || kAfter.find(usage[end]) != std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

// The first argument that looks like an option ("--name" or "--name=VALUE")
// and that the command's usage does not name, or "".
std::string unlistedOption(const Command& c, const Args& args) {
  if (c.freeText)
    return "";
  for (const auto& a : args) {
    // The one-element check skips arguments that UnknownOption would not treat as options, such as
    // "-", "-5" or plain values.
    if (UnknownOption({a}).empty())
      continue;
    // Only the part before '=' is compared: "--target=5" checks "--target". Without '=', find
    // gives npos and substr keeps the whole argument.
    if (!usageNames(c.usage, std::string_view(a).substr(0, a.find('='))))
      return a;
  }
  return "";
}

const Command* findCommand(std::string_view name) {
  for (const auto& c : Commands()) {
    if (c.name == name)
      return &c;
  }
  return nullptr;
}

int commandHelp(const Command& c) {
  Out("usage: kestrune-cli " + std::string(c.usage));
  if (!c.summary.empty())
    Out("\n" + std::string(c.summary));
  if (!c.details.empty())
    Out("\n" + std::string(c.details));
  Out("\nOptions take their value as \"--name VALUE\" or \"--name=VALUE\".");
  return kExitOK;
}

void listCommands() {
  struct group {
    Group id;
    const char* title;
  };
  constexpr group groups[] = {{Group::kPlayer, "Player"},
                              {Group::kAdministrator, "Administrator"},
                              {Group::kDiagnostics, "Diagnostics"}};
  // Sorting a copy leaves the registry order untouched for findCommand.
  std::vector<Command> sorted = Commands();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  // Each summary starts two columns past the longest name. With "verify" the longest (6), "help"
  // gets 6-4+2 = 4 spaces.
  std::size_t width = 0;
  for (const auto& c : sorted)
    width = std::max(width, c.name.size());
  Out("usage: kestrune-cli COMMAND [ARGS...]");
  Out("       kestrune-cli help COMMAND    (or COMMAND --help)");
  // A command whose group is not among these three is never listed.
  for (const auto& g : groups) {
    Out("");
    Out(std::string(g.title) + ":");
    for (const auto& c : sorted) {
      if (c.group != g.id)
        continue;
      std::string line = "  " + std::string(c.name);
      line += std::string(width - c.name.size() + 2, ' ');
      Out(line + std::string(c.summary));
    }
  }
  Out("");
  Out("Exit codes: 0 success, 1 error (verify: files need an update), 2 bad usage,");
  Out("130 interrupted by Ctrl+C.");
}

int help(const Args& args) {
  if (args.empty()) {
    listCommands();
    return kExitOK;
  }
  if (args.size() == 1) {
    if (const Command* c = findCommand(args[0]))
      return commandHelp(*c);
    return UsageError("help", "неизвестная команда " + args[0]);
  }
  return Usage("help");
}

const Registration helpCommand({"help", "help [COMMAND]", help, Group::kDiagnostics,
                                "this list, or the usage of one command"});

}  // namespace

}  // namespace kestrune::cli

int wmain(int argc, wchar_t** argv) {
  using namespace kestrune::cli;
  InitConsole();
  Args args;
  for (int i = 1; i < argc; ++i)
    args.push_back(kestrune::Narrow(argv[i]));
  // With no arguments the list still goes to stdout, but the exit code marks bad usage.
  if (args.empty()) {
    listCommands();
    return kExitUsage;
  }
  std::string name = args.front();
  args.erase(args.begin());
  // A help switch as the first word hands the rest to help, so "--help verify" shows the usage of
  // verify.
  if (isHelpSwitch(name))
    return help(args);
  if (name == "--version" || name == "-V")
    name = "version";
  const Command* command = findCommand(name);
  if (!command) {
    Err("kestrune-cli: неизвестная команда " + name + " (список: kestrune-cli help)");
    return kExitUsage;
  }
  // A help switch anywhere wins over running and over the option check. "help" is excluded, so
  // "help --help" reaches help() and ends as an unknown-command usage error.
  if (name != "help" && std::any_of(args.begin(), args.end(), isHelpSwitch)) {
    return commandHelp(*command);
  }
  // Options the usage line does not name are refused before the command runs.
  if (auto unknown = unlistedOption(*command, args); !unknown.empty())
    return UnknownOptionError(command->name, unknown);
  return command->run(args);
}
