/*
 * Drives the progress bar and flash of a window's taskbar button through ITaskbarList3. Attach
 * binds to a window, creates the COM object and replays wanted_. Show always records the requested
 * progress in wanted_, but it calls the shell only when a list exists and the progress differs
 * from shown_, the last progress the shell accepted. Attach clears shown_, so a button the shell
 * created again is redrawn in full.
 */
#include "ui/win32/taskbar.h"

namespace kestrune::ui {

namespace {

// CLSID_TaskbarList and IID_ITaskbarList3, spelled out so that no GUID
// library is needed.
constexpr GUID kTaskbarListClass = {0x56fdf344,
                                    0xfd6d,
                                    0x11d0,
                                    {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
constexpr GUID kTaskbarList3 = {0xea1afb91,
                                0x9e28,
                                0x4b86,
                                {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

TBPFLAG flagOf(TaskbarState s) {
  switch (s) {
    case TaskbarState::kIndeterminate:
      return TBPF_INDETERMINATE;
    case TaskbarState::kNormal:
      return TBPF_NORMAL;
    case TaskbarState::kPaused:
      return TBPF_PAUSED;
    case TaskbarState::kError:
      return TBPF_ERROR;
    case TaskbarState::kNone:
      break;
  }
  // kNone and any value not listed fall through to no progress, which clears the bar.
  return TBPF_NOPROGRESS;
}

}  // namespace

UINT TaskbarButton::CreatedMessage() {
  // Registered on the first call and kept; the system returns the same number for the same string
  // in every process, so it matches the message the shell broadcasts.
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

void TaskbarButton::Attach(HWND hwnd) {
  hwnd_ = hwnd;
  // A newly created button shows nothing yet, so the comparison in Show must not skip the replay
  // below.
  shown_.reset();
  // An elevated window would not receive the shell's message otherwise.
  ChangeWindowMessageFilterEx(hwnd, CreatedMessage(), MSGFLT_ALLOW, nullptr);
  if (FAILED(CoCreateInstance(kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3,
                              list_.put())) ||
      !list_ || FAILED(list_->HrInit())) {
    list_.reset();
    return;
  }
  Show(wanted_);
}

void TaskbarButton::Show(const TaskbarProgress& progress) {
  wanted_ = progress;
  // Without a list or a window the request is only remembered; Attach shows it later.
  if (!list_ || !hwnd_ || shown_ == progress)
    return;
  const TBPFLAG flag = flagOf(progress.state);
  bool ok = SUCCEEDED(list_->SetProgressState(hwnd_, flag));
  // The indeterminate and no-progress states carry no value, so only the other states set done out
  // of total.
  if (ok && flag != TBPF_NOPROGRESS && flag != TBPF_INDETERMINATE)
    ok = SUCCEEDED(list_->SetProgressValue(hwnd_, progress.done, progress.total));
  // A shell that refuses is asked again with the next change.
  if (ok)
    shown_ = progress;
}

void TaskbarButton::Flash() {
  if (!hwnd_)
    return;
  // FLASHW_TIMERNOFG keeps the button flashing until the window comes to the foreground; zero
  // count and rate take the system defaults.
  FLASHWINFO info{sizeof info, hwnd_, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
  FlashWindowEx(&info);
}

}  // namespace kestrune::ui
