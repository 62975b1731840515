// Drives the launcher window from outside, as a player would, for the
// end-to-end scenarios (scripts/ui-e2e.sh). One command per run; results on
// stdout as UTF-8 lines; exit 0 on success, 1 on failure or time-out, 2 on
// bad usage.
//
//   wait-window [MS]        waits for the visible launcher window; prints its title
//   controls                one line per child control: id, class, enabled, rectangle, text
//   wait-control ID [MS]    waits until control ID exists and is enabled
//   click ID                clicks control ID (which must be enabled)
//   language INDEX          chooses entry INDEX of the language list (0 ru .. 5 el)
//   client                  the client area's screen position and size: X Y W H
//   close                   asks the window to close (WM_CLOSE)
//   dpi DPI                 sends WM_DPICHANGED for DPI (the window sizes itself)
//   composition             sends WM_DWMCOMPOSITIONCHANGED (never arrives under Xvfb)
//   ping [MS]               one WM_NULL round trip; prints its time in ms
//   watch SECONDS [FILE TEXT [FROM]]
//                           WM_NULL round trips every 50 ms; prints the slowest; with
//                           FILE and TEXT, ends early once FILE holds TEXT; with FROM
//                           also "during N": the round trips sent once FILE held FROM
//                           and answered before it held TEXT
//   wait-gone [MS]          waits until the window no longer exists
//   dismiss                 closes every message box of the launcher's process
//   frame                   the window's frame: "window X Y W H", "client X Y W H",
//                           "layer X Y W H visible|hidden" or "layer none", and
//                           "region N" (rectangles of the window region) or "region none"
//   hit X Y                 the window's answer to WM_NCHITTEST at screen point X Y, and
//                           the class of the top-level window mouse input there reaches
//   mouse move|down|up|click [X Y]
//                           real mouse input (SendInput) at screen point X Y, routed by
//                           the system to whichever window is there; a move ends once
//                           the system still has the pointer there after Wine's own
//                           record of it has lapsed (exit 1 when it never gets there)
//   backdrop SECONDS        a checkered window over the whole screen, below every other
//                           window, for SECONDS: what the frame's corners must show
//   backdrop off            closes the backdrop
//   key NAME...             real key presses (SendInput) to the window, brought to the
//                           front first: tab, space, enter, backspace, end, f4, a letter or
//                           digit, each with shift+, alt+ or ctrl+ before it as wanted
//   chars TEXT              types TEXT (UTF-8 argument) as real key input, character by
//                           character, into whatever has the focus
//   text ID                 the text of control ID
//   selection ID            the selection of edit box ID: START END (in characters)
//   checked ID              what check button ID answers BM_GETCHECK: checked or unchecked
//   focus                   the id and class of the control that has the keyboard focus
//                           ("focus none" when no control of the window has it)
//   type ID TEXT            replaces the text of edit box ID (UTF-8 argument)
//   items ID                the lines of list box ID, one per output line
//   select ID INDEX         selects line INDEX of list box ID, as a click does
//   open ID INDEX           double-clicks line INDEX of list box ID
//
// With KESTRUNE_UI_TITLE set, only a window whose title contains that text
// is driven (the console and its preview share the window class).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/base/utf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const wchar_t* kWindowClass = L"TorvalemphiraWindow";
constexpr const wchar_t* kFrameClass = L"TorvalemphiraSmoothFrame";

void out(const std::string& line) {
  std::string text = line + "\n";
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &put,
            nullptr);
}

// The launcher's window once it has been shown. A rebuild of its page turns
// redrawing off for a moment, which clears WS_VISIBLE, so only the first
// showing is waited for by visibility.
std::string textOf(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
  n = GetWindowTextW(w, buf.data(), n + 1);
  buf.resize(static_cast<std::size_t>(std::max(n, 0)));
  return kestrune::Narrow(buf);
}

HWND mainWindow(bool visible) {
  wchar_t filter[512] = {};
  GetEnvironmentVariableW(L"KESTRUNE_UI_TITLE", filter, 512);
  std::string wanted = kestrune::Narrow(filter);
  for (HWND w = FindWindowExW(nullptr, nullptr, kWindowClass, nullptr); w;
       w = FindWindowExW(nullptr, w, kWindowClass, nullptr)) {
    if (!wanted.empty() && textOf(w).find(wanted) == std::string::npos)
      continue;
    if (!visible || IsWindowVisible(w))
      return w;
  }
  return nullptr;
}

std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n' || c == '\t')
      c = ' ';
  }
  return s;
}

HWND controlOf(HWND main, int id) {
  return GetDlgItem(main, id);
}

// Control ID (a decimal argument) of the window, or none after saying so.
HWND needControl(HWND main, const wchar_t* id) {
  HWND c = controlOf(main, _wtoi(id));
  if (!c)
    out("no control");
  return c;
}

// What control `c` answers `msg`, or 0 when it did not answer in 5 s.
DWORD_PTR ask(HWND c, UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(c, msg, wp, lp, SMTO_ABORTIFHUNG, 5000, &result);
  return result;
}

bool waitFor(int ms, const auto& done) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int argInt(int argc, wchar_t** argv, int at, int fallback) {
  return argc > at ? _wtoi(argv[at]) : fallback;
}

// Milliseconds of one WM_NULL round trip, or -1 when the window did not
// answer within `limit` ms.
double roundTrip(HWND w, UINT limit) {
  DWORD_PTR result = 0;
  auto start = Clock::now();
  if (!SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, limit, &result))
    return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

BOOL CALLBACK listChild(HWND child, LPARAM main) {
  if (GetParent(child) != reinterpret_cast<HWND>(main))
    return TRUE;
  wchar_t cls[64];
  GetClassNameW(child, cls, 64);
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, reinterpret_cast<HWND>(main), reinterpret_cast<POINT*>(&r), 2);
  char line[256];
  std::snprintf(line, sizeof line, "%d\t%s\t%s\t%ld,%ld,%ld,%ld\t", GetDlgCtrlID(child),
                kestrune::Narrow(cls).c_str(), IsWindowEnabled(child) ? "enabled" : "disabled",
                r.left, r.top, r.right - r.left, r.bottom - r.top);
  out(line + oneLine(textOf(child)));
  return TRUE;
}

struct boxSearch {
  DWORD process;
  int closed = 0;
};

BOOL CALLBACK closeBox(HWND w, LPARAM param) {
  auto* search = reinterpret_cast<boxSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[64];
  GetClassNameW(w, cls, 64);
  if (pid == search->process && std::wstring(cls) == L"#32770") {
    out("dismissed\t" + oneLine(textOf(w)));
    PostMessageW(w, WM_COMMAND, IDOK, 0);
    PostMessageW(w, WM_CLOSE, 0, 0);
    ++search->closed;
  }
  return TRUE;
}

std::string rectText(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
}

struct layerSearch {
  HWND owner;
  HWND found = nullptr;
};

BOOL CALLBACK findLayer(HWND w, LPARAM param) {
  auto* search = reinterpret_cast<layerSearch*>(param);
  wchar_t cls[64];
  GetClassNameW(w, cls, 64);
  if (std::wstring(cls) == kFrameClass && GetWindow(w, GW_OWNER) == search->owner) {
    search->found = w;
    return FALSE;
  }
  return TRUE;
}

// One absolute pointer move to screen point (x, y): absolute coordinates are
// 0..65535 over the primary screen.
void sendMove(int x, int y) {
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = static_cast<LONG>((x * 65536LL + 32768) / sw);
  in.mi.dy = static_cast<LONG>((y * 65536LL + 32768) / sh);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
}

// Wine keeps its own record of the pointer for 100 ms after a move and then
// asks the X server where the pointer is. SendInput moves Wine's record at
// once and sends the X server a warp; a driver that ended right after it
// sometimes took that warp with it on a loaded machine (the X server had not
// read it when the connection closed). The window got the mouse message at
// the new point, and 100 ms later the system, and with it the window's leave
// tracking, found the pointer back where it was: a hovered caption button
// lost its hover at once. So a move counts only once the pointer still reads
// as moved after Wine's record has lapsed, and is made again if it does not.
constexpr auto kPointerRecordTime = std::chrono::milliseconds(150);
constexpr auto kPointerMoveDeadline = std::chrono::seconds(1);
constexpr int kPointerMoveTries = 5;

bool pointerAt(int x, int y) {
  POINT p{};
  return GetCursorPos(&p) && p.x == x && p.y == y;
}

// Moves the pointer to screen point (x, y) as a mouse would, and waits until
// the system agrees that it is there.
bool mouseTo(int x, int y) {
  for (int attempt = 0; attempt < kPointerMoveTries; ++attempt) {
    // A move to where the system already thinks the pointer is asks the X
    // server for nothing: a retry starts one pixel away.
    if (attempt > 0)
      sendMove(x + 1, y);
    sendMove(x, y);
    const auto sent = Clock::now();
    while (Clock::now() - sent < kPointerMoveDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (Clock::now() - sent >= kPointerRecordTime && pointerAt(x, y))
        return true;
    }
    POINT p{};
    GetCursorPos(&p);
    std::fprintf(stderr, "the pointer is at %ld,%ld, not %d,%d: moving it again\n", p.x, p.y, x, y);
  }
  return false;
}

void mouseButton(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  SendInput(1, &in, sizeof in);
}

LRESULT CALLBACK backdropProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    // 4-pixel squares of two colours (no frame colour or shade matches
    // them), as one pattern brush: a FillRect per square took seconds on a
    // 200 % screen under load, and the screenshot of it came out half black.
    HDC tile = CreateCompatibleDC(dc);
    HBITMAP bits = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ old = SelectObject(tile, bits);
    HBRUSH a = CreateSolidBrush(RGB(0x30, 0x70, 0xC0));
    HBRUSH b = CreateSolidBrush(RGB(0xC0, 0xC0, 0x30));
    for (int y = 0; y < 8; y += 4) {
      for (int x = 0; x < 8; x += 4) {
        RECT r{x, y, x + 4, y + 4};
        FillRect(tile, &r, ((x ^ y) & 4) ? a : b);
      }
    }
    SelectObject(tile, old);
    DeleteDC(tile);
    DeleteObject(a);
    DeleteObject(b);
    HBRUSH pattern = CreatePatternBrush(bits);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    FillRect(dc, &ps.rcPaint, pattern);
    DeleteObject(pattern);
    DeleteObject(bits);
    EndPaint(w, &ps);
    return 0;
  }
  if (msg == WM_TIMER || msg == WM_DESTROY)
    PostQuitMessage(0);
  return DefWindowProcW(w, msg, wp, lp);
}

int backdrop(int seconds) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = backdropProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KestruneTestBackdrop";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, nullptr,
                           WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                           GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, wc.hInstance, nullptr);
  if (!w)
    return 1;
  SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetTimer(w, 1, static_cast<UINT>(seconds) * 1000, nullptr);
  // Painted before it is announced: the caller's screenshot follows at once.
  UpdateWindow(w);
  GdiFlush();
  out("backdrop");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    DispatchMessageW(&msg);
  DestroyWindow(w);
  return 0;
}

// One key press, with Shift or Alt held around it when asked.
bool pressKey(const std::wstring& name) {
  WORD key = 0;
  WORD modifier = 0;
  std::wstring base = name;
  if (base.starts_with(L"shift+")) {
    modifier = VK_SHIFT;
    base = base.substr(6);
  } else if (base.starts_with(L"alt+")) {
    modifier = VK_MENU;
    base = base.substr(4);
  } else if (base.starts_with(L"ctrl+")) {
    modifier = VK_CONTROL;
    base = base.substr(5);
  }
  if (base == L"tab")
    key = VK_TAB;
  else if (base == L"space")
    key = VK_SPACE;
  else if (base == L"enter")
    key = VK_RETURN;
  else if (base == L"backspace")
    key = VK_BACK;
  else if (base == L"end")
    key = VK_END;
  else if (base == L"f4")
    key = VK_F4;
  else if (base.size() == 1 && base[0] >= L'a' && base[0] <= L'z')
    key = static_cast<WORD>(base[0] - L'a' + 'A');
  else if (base.size() == 1 && base[0] >= L'0' && base[0] <= L'9')
    key = static_cast<WORD>(base[0]);
  else
    return false;
  std::vector<INPUT> in;
  auto add = [&](WORD vk, bool up) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  };
  if (modifier)
    add(modifier, false);
  add(key, false);
  add(key, true);
  if (modifier)
    add(modifier, true);
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  return true;
}

// Types `text` as key input: one Unicode key press per UTF-16 unit.
void typeChars(const std::wstring& text) {
  for (wchar_t ch : text) {
    INPUT in[2]{};
    for (int i = 0; i < 2; ++i) {
      in[i].type = INPUT_KEYBOARD;
      in[i].ki.wScan = ch;
      in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i == 1 ? KEYEVENTF_KEYUP : 0);
    }
    SendInput(2, in, sizeof(INPUT));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

int usage() {
  out("usage: kestrune-ui-driver wait-window|controls|wait-control|click|close|dpi|ping|watch|"
      "wait-gone|dismiss|frame|hit|mouse|backdrop|key|chars|focus|type|text|selection|checked|"
      "items|"
      "select|open ...");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2)
    return usage();
  std::wstring verb = argv[1];
  if (verb == L"wait-window") {
    HWND w = nullptr;
    if (!waitFor(argInt(argc, argv, 2, 30000), [&] { return (w = mainWindow(true)) != nullptr; })) {
      out("no window");
      return 1;
    }
    out(textOf(w));
    return 0;
  }
  if (verb == L"wait-gone") {
    if (!waitFor(argInt(argc, argv, 2, 30000), [] { return !mainWindow(false); })) {
      out("still open");
      return 1;
    }
    out("gone");
    return 0;
  }
  if (verb == L"backdrop" && argc >= 3 && std::wstring(argv[2]) == L"off") {
    HWND w = FindWindowW(L"KestruneTestBackdrop", nullptr);
    if (w)
      PostMessageW(w, WM_CLOSE, 0, 0);
    out(w ? "backdrop closed" : "no backdrop");
    return w ? 0 : 1;
  }
  if (verb == L"backdrop")
    return backdrop(argInt(argc, argv, 2, 60));
  HWND main = mainWindow(false);
  if (!main) {
    out("no window");
    return 1;
  }
  if (verb == L"controls") {
    EnumChildWindows(main, listChild, reinterpret_cast<LPARAM>(main));
    return 0;
  }
  if (verb == L"wait-control" && argc >= 3) {
    int id = _wtoi(argv[2]);
    bool ok = waitFor(argInt(argc, argv, 3, 30000), [&] {
      HWND c = controlOf(main, id);
      return c && IsWindowEnabled(c);
    });
    out(ok ? "enabled" : "not enabled");
    return ok ? 0 : 1;
  }
  if (verb == L"click" && argc >= 3) {
    HWND c = controlOf(main, _wtoi(argv[2]));
    if (!c || !IsWindowEnabled(c)) {
      out("no enabled control");
      return 1;
    }
    // The button's own click: the window receives BN_CLICKED from it.
    PostMessageW(c, BM_CLICK, 0, 0);
    out("clicked");
    return 0;
  }
  if (verb == L"type" && argc >= 4) {
    HWND c = needControl(main, argv[2]);
    if (!c)
      return 1;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]), SMTO_ABORTIFHUNG, 5000,
                        &result);
    out("typed");
    return 0;
  }
  if (verb == L"items" && argc >= 3) {
    HWND c = needControl(main, argv[2]);
    if (!c)
      return 1;
    LRESULT n = SendMessageW(c, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      LRESULT len = SendMessageW(c, LB_GETTEXTLEN, i, 0);
      if (len < 0)
        continue;
      std::wstring line(static_cast<std::size_t>(len) + 1, L'\0');
      SendMessageW(c, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
      line.resize(static_cast<std::size_t>(len));
      out(oneLine(kestrune::Narrow(line)));
    }
    return 0;
  }
  if ((verb == L"select" || verb == L"open") && argc >= 4) {
    int id = _wtoi(argv[2]);
    HWND c = controlOf(main, id);
    if (!c || !IsWindowEnabled(c)) {
      out("no enabled control");
      return 1;
    }
    DWORD_PTR result = 0;
    SendMessageTimeoutW(c, LB_SETCURSEL, static_cast<WPARAM>(_wtoi(argv[3])), 0, SMTO_ABORTIFHUNG,
                        5000, &result);
    // What the list box sends its parent for a click or a double click.
    WORD code = verb == L"select" ? LBN_SELCHANGE : LBN_DBLCLK;
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(c));
    out(verb == L"select" ? "selected" : "opened");
    return 0;
  }
  if (verb == L"language" && argc >= 3) {
    HWND box = controlOf(main, 213);
    if (!box || !IsWindowEnabled(box)) {
      out("no enabled language list");
      return 1;
    }
    // What the combo box does when the player picks an entry of its list.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(box, CB_SETCURSEL, static_cast<WPARAM>(_wtoi(argv[2])), 0, SMTO_ABORTIFHUNG,
                        5000, &result);
    SendMessageTimeoutW(main, WM_COMMAND, MAKEWPARAM(213, CBN_SELENDOK),
                        reinterpret_cast<LPARAM>(box), SMTO_ABORTIFHUNG, 5000, &result);
    out("language " + std::to_string(_wtoi(argv[2])));
    return 0;
  }
  if (verb == L"client") {
    RECT r{};
    GetClientRect(main, &r);
    POINT at{0, 0};
    ClientToScreen(main, &at);
    out(std::to_string(at.x) + " " + std::to_string(at.y) + " " + std::to_string(r.right) + " " +
        std::to_string(r.bottom));
    return 0;
  }
  if (verb == L"close") {
    PostMessageW(main, WM_CLOSE, 0, 0);
    out("close requested");
    return 0;
  }
  if (verb == L"dpi" && argc >= 3) {
    int dpi = _wtoi(argv[2]);
    // No suggested rectangle crosses a process boundary: the window sizes
    // itself from the new scale when lParam is empty.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0, SMTO_ABORTIFHUNG, 5000,
                        &result);
    out("dpi " + std::to_string(dpi));
    return 0;
  }
  if (verb == L"composition") {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(main, WM_DWMCOMPOSITIONCHANGED, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    out("composition");
    return 0;
  }
  if (verb == L"ping") {
    double ms = roundTrip(main, static_cast<UINT>(argInt(argc, argv, 2, 5000)));
    out(ms < 0 ? "no answer" : std::to_string(ms));
    return ms < 0 ? 1 : 0;
  }
  if (verb == L"watch" && argc >= 3) {
    auto until = Clock::now() + std::chrono::seconds(_wtoi(argv[2]));
    // With FILE TEXT: until FILE (a log the window writes) holds TEXT.
    const std::wstring file = argc >= 5 ? argv[3] : L"";
    const std::string text = argc >= 5 ? kestrune::Narrow(argv[4]) : "";
    const std::string from = argc >= 6 ? kestrune::Narrow(argv[5]) : "";
    auto seen = [&](const std::string& text) {
      if (file.empty())
        return false;
      HANDLE h = CreateFileW(file.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE)
        return false;
      std::string content(1 << 20, '\0');
      DWORD got = 0;
      ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
      CloseHandle(h);
      content.resize(got);
      return content.find(text) != std::string::npos;
    };
    bool found = seen(text);
    bool fromSeen = false;
    long during = 0;
    std::vector<double> times;
    while (Clock::now() < until && IsWindow(main) && !found) {
      const bool after = !from.empty() && (fromSeen || (fromSeen = seen(from)));
      double ms = roundTrip(main, 5000);
      if (ms < 0) {
        if (!IsWindow(main))
          break;
        ms = 5000;
      }
      times.push_back(ms);
      found = seen(text);
      if (after && !found)
        ++during;
      if (!found)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
      return times.empty() ? 0.0 : times[static_cast<std::size_t>(q * (times.size() - 1))];
    };
    long over = std::count_if(times.begin(), times.end(), [](double t) { return t >= 100; });
    char line[160];
    std::snprintf(line, sizeof line,
                  "samples %zu median %.1f ms p99 %.1f ms over-100 %ld worst %.1f ms", times.size(),
                  at(0.5), at(0.99), over, times.empty() ? 0.0 : times.back());
    std::string tail = file.empty() ? "" : found ? " until seen" : " until not seen";
    if (!from.empty())
      tail += " during " + std::to_string(during);
    out(line + tail);
    return 0;
  }
  if (verb == L"frame") {
    RECT w{}, c{};
    GetWindowRect(main, &w);
    GetClientRect(main, &c);
    POINT at{0, 0};
    ClientToScreen(main, &at);
    out("window " + rectText(w));
    out("client " + rectText(RECT{at.x, at.y, at.x + c.right, at.y + c.bottom}));
    layerSearch search{main};
    EnumWindows(findLayer, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      RECT l{};
      GetWindowRect(search.found, &l);
      out("layer " + rectText(l) + (IsWindowVisible(search.found) ? " visible" : " hidden"));
    } else {
      out("layer none");
    }
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    int type = GetWindowRgn(main, region);
    DWORD bytes = type == ERROR ? 0 : GetRegionData(region, 0, nullptr);
    if (bytes >= sizeof(RGNDATAHEADER)) {
      std::vector<char> data(bytes);
      GetRegionData(region, bytes, reinterpret_cast<RGNDATA*>(data.data()));
      out("region " + std::to_string(reinterpret_cast<RGNDATA*>(data.data())->rdh.nCount));
    } else {
      out("region none");
    }
    DeleteObject(region);
    return 0;
  }
  if (verb == L"hit" && argc >= 4) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(main, WM_NCHITTEST, 0, MAKELPARAM(_wtoi(argv[2]), _wtoi(argv[3])),
                        SMTO_ABORTIFHUNG, 5000, &result);
    // And the window the system finds there, as mouse input would.
    HWND at = WindowFromPoint(POINT{_wtoi(argv[2]), _wtoi(argv[3])});
    wchar_t cls[64] = L"none";
    if (at)
      GetClassNameW(GetAncestor(at, GA_ROOT), cls, 64);
    out(std::to_string(static_cast<long long>(static_cast<LRESULT>(result))) + "\t" +
        kestrune::Narrow(cls));
    return 0;
  }
  if (verb == L"mouse" && argc >= 3) {
    std::wstring what = argv[2];
    if (argc >= 5 && !mouseTo(_wtoi(argv[3]), _wtoi(argv[4]))) {
      out("the pointer did not reach " + kestrune::Narrow(argv[3]) + " " +
          kestrune::Narrow(argv[4]));
      return 1;
    }
    if (what == L"down" || what == L"click")
      mouseButton(MOUSEEVENTF_LEFTDOWN);
    if (what == L"click")
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (what == L"up" || what == L"click")
      mouseButton(MOUSEEVENTF_LEFTUP);
    POINT p{};
    GetCursorPos(&p);
    out("mouse " + std::to_string(p.x) + " " + std::to_string(p.y));
    return 0;
  }
  if (verb == L"key" && argc >= 3) {
    SetForegroundWindow(main);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 2; i < argc; ++i) {
      if (!pressKey(argv[i]))
        return usage();
      // Each press is handled before the next one is sent.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      DWORD_PTR result = 0;
      SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    }
    out("keys sent");
    return 0;
  }
  if (verb == L"chars" && argc >= 3) {
    SetForegroundWindow(main);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    typeChars(argv[2]);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    out("chars sent");
    return 0;
  }
  if (verb == L"text" && argc >= 3) {
    HWND c = needControl(main, argv[2]);
    if (!c)
      return 1;
    // GetWindowText of another process's control reads only its caption,
    // never an edit box's text: the control is asked.
    DWORD_PTR length = ask(c, WM_GETTEXTLENGTH);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = ask(c, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::min<std::size_t>(got, length));
    out(kestrune::Narrow(text));
    return 0;
  }
  if (verb == L"selection" && argc >= 3) {
    HWND c = needControl(main, argv[2]);
    if (!c)
      return 1;
    // The pointer arguments do not cross processes: the result carries both
    // ends while they are below 65536.
    DWORD_PTR result = ask(c, EM_GETSEL);
    out(std::to_string(LOWORD(result)) + " " + std::to_string(HIWORD(result)));
    return 0;
  }
  if (verb == L"checked" && argc >= 3) {
    HWND c = needControl(main, argv[2]);
    if (!c)
      return 1;
    out(ask(c, BM_GETCHECK) == BST_CHECKED ? "checked" : "unchecked");
    return 0;
  }
  if (verb == L"focus") {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(main, nullptr);
    if (!GetGUIThreadInfo(thread, &info) || !info.hwndFocus ||
        (info.hwndFocus != main && !IsChild(main, info.hwndFocus))) {
      out("focus none");
      return 0;
    }
    HWND f = info.hwndFocus;
    // The edit part of a combo box belongs to the combo box.
    if (GetParent(f) != main && IsChild(main, GetParent(f)))
      f = GetParent(f);
    wchar_t cls[64];
    GetClassNameW(f, cls, 64);
    out("focus " + std::to_string(GetDlgCtrlID(f)) + "\t" + kestrune::Narrow(cls));
    return 0;
  }
  if (verb == L"dismiss") {
    boxSearch search{};
    GetWindowThreadProcessId(main, &search.process);
    EnumWindows(closeBox, reinterpret_cast<LPARAM>(&search));
    out("dismissed " + std::to_string(search.closed));
    return 0;
  }
  return usage();
}
