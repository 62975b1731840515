/*
 * Maps a run's progress and outcome to the taskbar button's state and value, and decides whether
 * the window flashes when work ends.
 */
#include "ui/taskbar.h"

#include <algorithm>

namespace kestrune::ui {

namespace {

// The value reached: bytes while downloading with a known total, else items.
TaskbarProgress valueOf(const Progress& p, TaskbarState state) {
  // Bytes are used while downloading with a known byte total, otherwise item counts; with neither
  // the value stays 0 of 0. Done is clamped into 0 to total.
  TaskbarProgress t{state, 0, 0};
  if (p.Stage == ProgressStage::kDownloading && p.TotalBytes > 0) {
    t.total = static_cast<std::uint64_t>(p.TotalBytes);
    t.done = static_cast<std::uint64_t>(std::clamp<std::int64_t>(p.Bytes, 0, p.TotalBytes));
  } else if (p.Total > 0) {
    t.total = static_cast<std::uint64_t>(p.Total);
    t.done = static_cast<std::uint64_t>(std::clamp<std::int64_t>(p.Done, 0, p.Total));
  }
  return t;
}

}  // namespace

TaskbarProgress TaskbarProgressFor(const Progress& p, bool running) {
  if (running) {
    TaskbarProgress t = valueOf(p, TaskbarState::kNormal);
    // Running with no total shows the indeterminate bar.
    if (t.total == 0)
      t.state = TaskbarState::kIndeterminate;
    return t;
  }
  // An unfinished progress clears the taskbar; of the finished outcomes only a failure (error) and
  // a cancel (paused) keep a bar.
  if (!p.Finished)
    return {};
  TaskbarState state;
  switch (p.Outcome) {
    case OperationOutcome::kFailed:
      state = TaskbarState::kError;
      break;
    case OperationOutcome::kCancelled:
      state = TaskbarState::kPaused;
      break;
    default:
      return {};
  }
  TaskbarProgress t = valueOf(p, state);
  // A failure before anything was counted shows a full error bar at 1 of 1.
  if (t.total == 0)
    t = {state, 1, 1};  // a coloured bar needs a value to be seen
  return t;
}

bool FlashWhenWorkEnds(std::chrono::steady_clock::duration took, bool foreground) {
  // Flashes only a window in the background, and only after work that lasted at least kFlashAfter.
  return !foreground && took >= kFlashAfter;
}

}  // namespace kestrune::ui
