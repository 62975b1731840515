// The window's taskbar button: progress through ITaskbarList3, and a flash
// when long work ends in the background. Where the shell offers no
// ITaskbarList3 (older systems, Wine) the button simply shows nothing.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <optional>

#include "core/platform/scoped.h"
#include "ui/taskbar.h"

namespace kestrune::ui {

class TaskbarButton {
 public:
  // The message the shell sends when the button exists (again, after
  // Explorer restarted); Attach must follow it.
  static UINT CreatedMessage();

  // Binds to the window's button: asks the shell for ITaskbarList3 and
  // shows the last progress again. Failing quietly leaves the button plain.
  void Attach(HWND hwnd);
  // Shows `progress` when it differs from what the button shows.
  void Show(const TaskbarProgress& progress);
  // Flashes the button until the window comes to the foreground.
  void Flash();

 private:
  HWND hwnd_ = nullptr;
  ComPtr<ITaskbarList3> list_;
  TaskbarProgress wanted_;
  std::optional<TaskbarProgress> shown_;
};

}  // namespace kestrune::ui
