// What the taskbar button shows of the window's work: a progress state and
// value, and whether the end of a long run should flash the button. Plain
// state logic; the Win32 layer (ui/win32/taskbar.h) carries it out.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/update/progress.h"

namespace kestrune::ui {

enum class TaskbarState : std::uint8_t {
  kNone,           // no progress on the button
  kIndeterminate,  // working, amount not known yet
  kNormal,         // working: green
  kPaused,         // stopped by the player, resumable: yellow
  kError,          // the work failed: red
};

struct TaskbarProgress {
  TaskbarState state = TaskbarState::kNone;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const TaskbarProgress&) const = default;
};

// The button's progress for the work's snapshot: while work runs, the bytes
// of the downloads (once their total is known) or the items done; after a
// failure the error state and after the player's stop the paused state, at
// the value reached (full when nothing was counted), until the next run; a
// run that completed shows nothing.
TaskbarProgress TaskbarProgressFor(const Progress& p, bool running);

// A run at least this long that ends while the window is in the background
// flashes the taskbar button.
inline constexpr std::chrono::seconds kFlashAfter{10};

bool FlashWhenWorkEnds(std::chrono::steady_clock::duration took, bool foreground);

}  // namespace kestrune::ui
