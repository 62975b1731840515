// Entry of kestrune-cli: arguments come from the wide command line, so paths
// in any script work; results are UTF-8 on stdout, errors on stderr.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/cli/cli.h"
#include "core/base/utf.h"

namespace kestrune::cli {

namespace {

std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

std::mutex& outputMutex() {
  static std::mutex mu;
  return mu;
}

void write(FILE* f, std::string_view text) {
  std::lock_guard lock(outputMutex());
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

Registration::Registration(Command command) {
  registry().push_back(command);
}

const std::vector<Command>& Commands() {
  return registry();
}

void OutRaw(std::string_view text) {
  write(stdout, text);
}
void ErrRaw(std::string_view text) {
  write(stderr, text);
}
void Out(std::string_view text) {
  OutRaw(std::string(text) + "\n");
}
void Err(std::string_view text) {
  ErrRaw(std::string(text) + "\n");
}

int Usage(std::string_view name) {
  for (const auto& c : Commands()) {
    if (c.name == name) Err("usage: kestrune-cli " + std::string(c.usage));
  }
  return kExitUsage;
}

int Report(const Error& error) {
  Err(error.message());
  return kExitError;
}

bool TakeOption(Args& args, std::string_view name, std::string& value, bool& missing) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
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

bool TakeFlag(Args& args, std::string_view name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

namespace {

int help(const Args&) {
  std::vector<Command> sorted = Commands();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  Out("usage: kestrune-cli COMMAND [ARGS...]");
  for (const auto& c : sorted) Out("  " + std::string(c.usage));
  return kExitOK;
}

const Registration helpCommand({"help", "help", help});

}  // namespace

}  // namespace kestrune::cli

int wmain(int argc, wchar_t** argv) {
  using namespace kestrune::cli;
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  Args args;
  for (int i = 1; i < argc; ++i) args.push_back(kestrune::Narrow(argv[i]));
  if (args.empty()) {
    Commands();
    for (const auto& c : Commands()) {
      if (c.name == "help") c.run(args);
    }
    return kExitUsage;
  }
  std::string name = args.front();
  args.erase(args.begin());
  for (const auto& c : Commands()) {
    if (c.name == name) return c.run(args);
  }
  Err("unknown command: " + name + " (see kestrune-cli help)");
  return kExitUsage;
}
