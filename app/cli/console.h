// What kestrune-cli writes, and how it reaches the user.
//
// A console gets UTF-16 through WriteConsoleW, so Russian texts read right
// whatever the console's code page; a pipe or a file gets the UTF-8 bytes.
// A console on stderr may also carry one status line (the progress of a long
// command) that stays below everything else: a line written to the same
// console first erases it and then draws it again. The status line is
// redrawn with a carriage return and blank padding, which every console
// shows alike (no escape sequences: a console that accepts the mode for
// them without processing them would print them as text).
//
// Ctrl+C and Ctrl+Break cancel the running operation of the command that
// asked for it (InterruptScope); the command then reports the interruption
// and ends with kExitInterrupted. Without such an operation, or on a second
// press, the program ends at once with that code.
#pragma once

#include <functional>
#include <string_view>

namespace kestrune::cli {

enum class Stream { kOut, kErr };

// Sets the console up (output modes, the control handler); once, at start.
void InitConsole();

// Writes `text` as it is to stdout or stderr.
void Write(Stream stream, std::string_view text);

// Whether stderr is a console, where the status line is drawn in place.
bool StatusOnConsole();
// Shows `line` as the status line (cut to the console's width), replacing
// the previous one. Does nothing when stderr is not a console.
void ShowStatus(std::string_view line);
// Erases the status line, if one is shown.
void ClearStatus();

// While one exists, Ctrl+C calls `cancel` (from another thread) instead of
// ending the program. Scopes do not nest.
class InterruptScope {
 public:
  explicit InterruptScope(std::function<void()> cancel);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// Whether the user pressed Ctrl+C (or Ctrl+Break) during this run.
bool Interrupted();

}  // namespace kestrune::cli
