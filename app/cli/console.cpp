#include "app/cli/console.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "app/cli/cli.h"
#include "core/base/utf.h"

namespace kestrune::cli {
namespace {

struct stream {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool console = false;
};

struct consoleState {
  std::mutex mu;
  stream out;
  stream err;
  // The status line as it stands on the console (empty: none shown).
  std::wstring status;

  std::mutex interruptMu;
  std::function<void()> cancel;
  std::atomic<int> presses{0};
};

consoleState& state() {
  static consoleState s;
  return s;
}

stream openStream(DWORD which) {
  stream s;
  s.handle = GetStdHandle(which);
  DWORD mode = 0;
  if (s.handle == nullptr || s.handle == INVALID_HANDLE_VALUE || !GetConsoleMode(s.handle, &mode)) {
    return s;
  }
  s.console = true;
  // Carriage return and line feed must move the cursor, not print.
  if ((mode & ENABLE_PROCESSED_OUTPUT) == 0)
    SetConsoleMode(s.handle, mode | ENABLE_PROCESSED_OUTPUT);
  return s;
}

void writeWide(const stream& s, std::wstring_view text) {
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    DWORD put = 0;
    if (!WriteConsoleW(s.handle, text.data(), chunk, &put, nullptr) || put == 0)
      return;
    text.remove_prefix(put);
  }
}

void writeBytes(const stream& s, std::string_view text) {
  if (s.console) {
    writeWide(s, Widen(text));
    return;
  }
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    DWORD put = 0;
    if (!WriteFile(s.handle, text.data(), chunk, &put, nullptr) || put == 0)
      return;
    text.remove_prefix(put);
  }
}

// The console's visible width in character cells.
std::size_t consoleWidth(const stream& s) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(s.handle, &info)) {
    int w = info.srWindow.Right - info.srWindow.Left + 1;
    if (w > 10)
      return static_cast<std::size_t>(w);
  }
  return 80;
}

// Under the lock: erases the shown status line. Blanks written over it work
// on every console; escape sequences need a console that processes them,
// and one that accepts the mode without processing them (Wine's) would show
// them as text and count them as columns.
void eraseStatus(consoleState& st) {
  if (st.status.empty())
    return;
  writeWide(st.err, L"\r" + std::wstring(st.status.size(), L' ') + L"\r");
  st.status.clear();
}

// Under the lock: draws `line` over the shown status line.
void drawStatus(consoleState& st, std::wstring line) {
  // One column stays free: a line that fills the width wraps on some
  // consoles, and a carriage return then no longer reaches its start.
  std::size_t width = consoleWidth(st.err) - 1;
  if (line.size() > width) {
    line.resize(width);
    if (!line.empty() && IS_HIGH_SURROGATE(line.back()))
      line.pop_back();
  }
  if (line.empty()) {
    eraseStatus(st);
    return;
  }
  std::wstring text = L"\r" + line;
  // What the longer previous line showed beyond this one is blanked out.
  if (st.status.size() > line.size())
    text += std::wstring(st.status.size() - line.size(), L' ');
  writeWide(st.err, text);
  st.status = std::move(line);
}

BOOL WINAPI onControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
    return FALSE;
  auto& st = state();
  int press = ++st.presses;
  std::function<void()> cancel;
  {
    std::lock_guard lock(st.interruptMu);
    cancel = st.cancel;
  }
  if (press == 1 && cancel) {
    // The command's own thread reports the interruption and exits.
    cancel();
    return TRUE;
  }
  // Nothing to stop in an orderly way, or asked a second time: what was
  // written so far is in files that the next run resumes or replaces whole.
  ClearStatus();
  Write(Stream::kErr, "Прервано (Ctrl+C).\n");
  ExitProcess(kExitInterrupted);
}

}  // namespace

void InitConsole() {
  auto& st = state();
  std::lock_guard lock(st.mu);
  SetConsoleOutputCP(CP_UTF8);
  st.out = openStream(STD_OUTPUT_HANDLE);
  st.err = openStream(STD_ERROR_HANDLE);
  SetConsoleCtrlHandler(onControl, TRUE);
}

void Write(Stream which, std::string_view text) {
  auto& st = state();
  std::lock_guard lock(st.mu);
  const stream& s = which == Stream::kOut ? st.out : st.err;
  // A line for the console that shows the status line goes above it.
  bool redraw = s.console && !st.status.empty();
  std::wstring status = st.status;
  if (redraw)
    eraseStatus(st);
  writeBytes(s, text);
  if (redraw && text.ends_with('\n'))
    drawStatus(st, std::move(status));
}

bool StatusOnConsole() {
  auto& st = state();
  std::lock_guard lock(st.mu);
  return st.err.console;
}

void ShowStatus(std::string_view line) {
  auto& st = state();
  std::lock_guard lock(st.mu);
  if (!st.err.console)
    return;
  drawStatus(st, Widen(line));
}

void ClearStatus() {
  auto& st = state();
  std::lock_guard lock(st.mu);
  eraseStatus(st);
}

InterruptScope::InterruptScope(std::function<void()> cancel) {
  auto& st = state();
  std::lock_guard lock(st.interruptMu);
  st.cancel = std::move(cancel);
}

InterruptScope::~InterruptScope() {
  auto& st = state();
  std::lock_guard lock(st.interruptMu);
  st.cancel = nullptr;
}

bool Interrupted() {
  return state().presses.load() > 0;
}

}  // namespace kestrune::cli
