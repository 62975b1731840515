#include "ui/win32/window.h"

// windows.h first: the other Windows headers need its types.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/settings/translations.h"
#include "diagnostics/session.h"
#include "ui/app.h"
#include "ui/services.h"
#include "ui/win32/fonts.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

constexpr const char* kBuildVersion = "1.2.33";
constexpr COLORREF kBackgroundColor = 0x242424;
constexpr COLORREF kFieldColor = 0x1C1C1C;
constexpr COLORREF kTextColor = 0xECECEC;
constexpr COLORREF kMutedTextColor = 0xADADAD;
constexpr const char* kWindowFailedText = "Ошибка обработки окна. Перезапустите программу.";

// The registry of the one main window of the process.
class win32Host;
win32Host* g_window = nullptr;

RECT scaledRect(const ControlSpec& c, double s) {
  int x = Scaled(c.x, s), y = Scaled(c.y, s);
  return RECT{x, y, x + Scaled(c.w, s), y + Scaled(c.h, s)};
}

class win32Host final : public WindowHost {
 public:
  win32Host(HINSTANCE instance, bool admin) : instance_(instance), admin_(admin) {}

  void attach(App* app, HWND hwnd) {
    app_ = app;
    hwnd_ = hwnd;
  }
  HWND hwnd() const { return hwnd_; }
  App* app() const { return app_; }
  FontCache& fonts() { return fonts_; }
  HBRUSH brush() const { return brush_; }
  void setBrush(HBRUSH b) { brush_ = b; }

  bool Post(Wake message) override {
    return hwnd_ && PostMessageW(hwnd_, static_cast<UINT>(message), 0, 0);
  }

  void CreateControls(const std::vector<ControlSpec>& specs,
                      std::map<int, ControlHandle>& controls) override {
    bool visible = IsWindowVisible(hwnd_);
    if (visible)
      SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
    for (auto& [id, handle] : controls)
      DestroyWindow(static_cast<HWND>(handle));
    controls.clear();
    HFONT font = fonts_.namedFont("Segoe UI", 14, 400, app_->scale);
    for (const auto& c : specs) {
      const wchar_t* cls = L"BUTTON";
      DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
      if (c.cls == ControlClass::kButton) {
        style |= BS_PUSHBUTTON;
      } else {
        cls = L"EDIT";
        style |= WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL;
      }
      RECT r = scaledRect(c, app_->scale);
      HWND h =
          CreateWindowExW(0, cls, Widen(c.caption).c_str(), style, r.left, r.top, r.right - r.left,
                          r.bottom - r.top, hwnd_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance_, nullptr);
      if (!h)
        continue;
      controls[c.id] = h;
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      if (c.cls == ControlClass::kLogBox) {
        SendMessageW(h, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(8, 8));
        SendMessageW(h, EM_SETLIMITTEXT, 0x100000, 0);
        SendMessageW(h, EM_SETREADONLY, TRUE, 0);
      }
    }
    if (visible)
      SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  }

  void Enable(ControlHandle control, bool enabled) override {
    HWND h = static_cast<HWND>(control);
    EnableWindow(h, enabled);
    InvalidateRect(h, nullptr, TRUE);
  }

  void Invalidate(bool erase) override {
    if (hwnd_)
      InvalidateRect(hwnd_, nullptr, erase);
  }

  void Show() override {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
  }

  void Destroy() override {
    if (hwnd_)
      DestroyWindow(hwnd_);
  }

  void SetTitle(const std::string& title) override { SetWindowTextW(hwnd_, Widen(title).c_str()); }

  void SetLogText(ControlHandle box, const std::string& text) override {
    HWND h = static_cast<HWND>(box);
    SetWindowTextW(h, Widen(text).c_str());
    LRESULT length = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(h, EM_SETSEL, length, length);
    SendMessageW(h, EM_SCROLLCARET, 0, 0);
  }

  Status ShellOpen(const std::string& file,
                   const std::string& parameters,
                   const std::string& directory) override {
    std::wstring f = Widen(file), p = Widen(parameters), d = Widen(directory);
    HINSTANCE r = ShellExecuteW(hwnd_, L"open", f.c_str(), p.empty() ? nullptr : p.c_str(),
                                d.empty() ? nullptr : d.c_str(), SW_SHOWNORMAL);
    auto code = reinterpret_cast<INT_PTR>(r);
    if (code > 32)
      return {};
    return Fail(Errorf("Windows не смог открыть файл или ссылку (код %d)", code));
  }

  double MeasureLink(std::string_view text) override {
    HDC dc = GetDC(hwnd_);
    if (!dc)
      return 0;
    const auto& b = app_->s.Theme.Buttons;
    HFONT font = fonts_.namedFont(b.Font, static_cast<double>(b.Size), b.FontWeight(), app_->scale);
    HGDIOBJ old = SelectObject(dc, font);
    std::wstring wide = Widen(text);
    RECT r{0, 0, 0, 0};
    DrawTextExW(dc, wide.data(), static_cast<int>(wide.size()), &r,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX, nullptr);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return (r.right - r.left) / app_->scale;
  }

  void ResetWindowSize() override {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) {
      work = info.rcWork;
    }
    if (IsZoomed(hwnd_) || IsIconic(hwnd_))
      ShowWindow(hwnd_, SW_RESTORE);
    int ww = work.right - work.left, wh = work.bottom - work.top;
    int w = std::min(Scaled(admin_ ? 1140 : 1040, app_->scale), ww);
    int h = std::min(Scaled(admin_ ? 810 : 690, app_->scale), wh);
    SetWindowPos(hwnd_, nullptr, work.left + (ww - w) / 2, work.top + (wh - h) / 2, w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Re-reads the client size in logical pixels; true when it changed.
  bool resize() {
    RECT r{};
    GetClientRect(hwnd_, &r);
    int w = static_cast<int>((r.right - r.left) / app_->scale);
    int h = static_cast<int>((r.bottom - r.top) / app_->scale);
    bool changed = w != app_->width || h != app_->height;
    app_->width = w;
    app_->height = h;
    return changed;
  }

  void paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client{};
    GetClientRect(hwnd_, &client);
    int cw = client.right, ch = client.bottom;
    // Off-screen, then one copy: the tick repaints five times a second.
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, cw, ch);
    HGDIOBJ oldBmp = SelectObject(mem, bmp);
    HBRUSH bg = CreateSolidBrush(kBackgroundColor);
    FillRect(mem, &client, bg);
    DeleteObject(bg);
    SetBkMode(mem, TRANSPARENT);
    double s = app_->scale;
    auto text = [&](const std::string& t, int x, int y, int w, int h, double size, int weight,
                    COLORREF color) {
      HGDIOBJ old = SelectObject(mem, fonts_.namedFont("Segoe UI", size, weight, s));
      SetTextColor(mem, color);
      RECT r{Scaled(x, s), Scaled(y, s), Scaled(x + w, s), Scaled(y + h, s)};
      std::wstring wide = Widen(t);
      DrawTextExW(mem, wide.data(), static_cast<int>(wide.size()), &r,
                  DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_VCENTER, nullptr);
      SelectObject(mem, old);
    };
    const App& a = *app_;
    int W = a.width, H = a.height;
    text(a.s.Title, 34, 100, W - 68, 44, 28, 700, kTextColor);
    std::string progress;
    if (a.running) {
      progress = a.playerMessage(StageText(a.snapshot.Stage));
      if (a.snapshot.Total > 0) {
        progress += Format("  %d / %d  •  %d%%", a.snapshot.Done, a.snapshot.Total,
                           a.snapshot.Done * 100 / a.snapshot.Total);
      }
      if (!a.snapshot.File.empty())
        progress += "  " + a.snapshot.File;
    }
    text(progress, 34, H - 250, W - 370, 24, 14, 400, kTextColor);
    text(a.playerMessage(a.status), 34, H - 222, W - 370, 24, 14, 400, kMutedTextColor);
    BitBlt(dc, 0, 0, cw, ch, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBmp);
    DeleteObject(bmp);
    DeleteDC(mem);
    EndPaint(hwnd_, &ps);
  }

 private:
  HINSTANCE instance_;
  bool admin_;
  App* app_ = nullptr;
  HWND hwnd_ = nullptr;
  FontCache fonts_;
  HBRUSH brush_ = nullptr;
};

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  win32Host* host = g_window;
  if (!host || host->hwnd() != hwnd || !host->app() || !host->app()->registered()) {
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  App& app = *host->app();
  switch (msg) {
    case WM_DESTROY:
      app.onDestroy();
      KillTimer(hwnd, kHoverTimer);
      KillTimer(hwnd, kTickTimer);
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (wp != SIZE_MINIMIZED && host->resize() && !app.controls.empty())
        app.requestLayout();
      return 0;
    case WM_PAINT:
      host->paint();
      return 0;
    case WM_CLOSE:
      app.onClose();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_ACTIVATEAPP:
      diagnostics::Event(app.diagnostic, "window.activation active=%t", wp != 0);
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      Size work{};
      MONITORINFO mi{};
      mi.cbSize = sizeof mi;
      if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
        work = {mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
      }
      Size min = MinimumTrackSize(false, app.scale, work);
      info->ptMinTrackSize = POINT{min.w, min.h};
      return 0;
    }
    case WM_COMMAND:
      app.onCommandMessage(LOWORD(wp), HIWORD(wp), reinterpret_cast<ControlHandle>(lp));
      return 0;
    case WM_SYSCOMMAND:
      diagnostics::Event(app.diagnostic, "window.system-command code=%#x",
                         static_cast<std::int64_t>(wp & 0xFFF0));
      break;
    case WM_TIMER:
      if (wp == kTickTimer)
        app.onTickTimer();
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, kTextColor);
      SetBkColor(dc, kFieldColor);
      return reinterpret_cast<LRESULT>(host->brush());
    }
    case WM_DPICHANGED: {
      double old = app.scale;
      app.scale = LOWORD(wp) / 96.0;
      RECT r{};
      if (lp) {
        r = *reinterpret_cast<const RECT*>(lp);
      } else {
        // Sent without the system's suggestion (by a test tool): scale the
        // size around the old centre and keep it on the monitor.
        GetWindowRect(hwnd, &r);
        RECT work = r;
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
          work = mi.rcWork;
        }
        double ratio = app.scale / old;
        LONG w = std::min(static_cast<LONG>((r.right - r.left) * ratio), work.right - work.left);
        LONG h = std::min(static_cast<LONG>((r.bottom - r.top) * ratio), work.bottom - work.top);
        LONG x = std::clamp((r.left + r.right - w) / 2, work.left, work.right - w);
        LONG y = std::clamp((r.top + r.bottom - h) / 2, work.top, work.bottom - h);
        r = RECT{x, y, x + w, y + h};
      }
      SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      host->resize();
      app.requestLayout();
      return 0;
    }
    case static_cast<UINT>(Wake::kLanguage):
    case static_cast<UINT>(Wake::kCommand):
    case static_cast<UINT>(Wake::kLayout):
    case static_cast<UINT>(Wake::kFrame):
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Binds the thread to COM for the run and undoes it on every exit.
struct comApartment {
  bool ok = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  ~comApartment() {
    if (ok)
      CoUninitialize();
  }
};

void setPerMonitorAware() {
  using setContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user = GetModuleHandleW(L"user32.dll");
  auto fn = user ? reinterpret_cast<setContext>(reinterpret_cast<void*>(
                       GetProcAddress(user, "SetProcessDpiAwarenessContext")))
                 : nullptr;
  if (fn)
    fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

}  // namespace

int Run(bool admin) {
  if (admin)
    return 1;
  comApartment com;
  setPerMonitorAware();
  INITCOMMONCONTROLSEX icc{sizeof icc, 0xFF};
  InitCommonControlsEx(&icc);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  std::string executable = PathText(ExecutablePath());

  diagnostics::SessionPtr session;
  if (auto started = diagnostics::Start("launcher", kBuildVersion))
    session = *started;
  struct closeSession {
    diagnostics::SessionPtr& s;
    ~closeSession() {
      if (s)
        s->Close();
    }
  } sessionCloser{session};
  (void)loadTranslations();

  Services services = DefaultServices();
  Settings settings = Defaults();
  settings.Base = PathText(PathFromText(executable).parent_path());
  settings.Language = services.windowsLanguage();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  wc.lpszClassName = kMainWindowClass;
  RegisterClassExW(&wc);

  win32Host host(instance, admin);
  App app(host, services, std::move(settings), session);
  app.bootstrap.executable = executable;
  std::optional<Error> startupError;
  if (auto boot = ReadBootstrap(executable)) {
    app.bootstrap = std::move(*boot);
  } else {
    startupError = boot.error();
  }

  if (HDC screen = GetDC(nullptr)) {
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    if (dpi > 0)
      app.scale = dpi / 96.0;
  }
  Placement at = InitialPlacement(false, app.scale,
                                  {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
  HWND hwnd = CreateWindowExW(0, kMainWindowClass, Widen(app.windowTitle()).c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, at.x, at.y, at.w, at.h,
                              nullptr, nullptr, instance, nullptr);
  if (!hwnd) {
    diagnostics::Event(session, "%s", "window.create failed");
    return 1;
  }
  host.attach(&app, hwnd);
  g_window = &host;
  diagnostics::Event(session, "%s", "window.created native-frame-pending");
  host.setBrush(CreateSolidBrush(kFieldColor));
  host.resize();
  SetTimer(hwnd, kTickTimer, kTickMilliseconds, nullptr);
  app.begin(startupError);

  MSG msg;
  BOOL got;
  int exitCode = 0;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    if (!IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    app.processDeferredEvents();
  }
  if (got < 0) {
    diagnostics::Event(session, "message-loop.error code=%v", LastSystemError("GetMessage"));
    app.onDestroy();
    MessageBoxW(hwnd, Widen(app.playerMessage(kWindowFailedText)).c_str(),
                Widen(app.windowTitle()).c_str(), MB_ICONERROR);
    exitCode = 1;
  } else {
    exitCode = static_cast<int>(msg.wParam);
    diagnostics::Event(session, "message-loop.quit code=%d closing=%t destroyed=%t",
                       static_cast<std::int64_t>(msg.wParam), app.closing, !app.registered());
  }
  diagnostics::Event(session, "%s", "ui.return");
  g_window = nullptr;
  if (host.brush())
    DeleteObject(host.brush());
  if (wc.hIconSm)
    DestroyIcon(wc.hIconSm);
  return exitCode;
}

}  // namespace kestrune::ui
