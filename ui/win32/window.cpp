/*
 * Builds and runs the Win32 main window of the launcher, the admin console and its preview. Run
 * reads the command-line switches, loads the settings of the mode, registers the window class,
 * creates win32Host and App, creates the window with the host as its creation parameter and pumps
 * messages until quit. windowProc finds the host in the window's user data and turns system
 * messages into App calls, while win32Host carries out App's requests on native controls, dialogs,
 * shell opens and accessibility. Subclass procedures add hover animation to buttons, a centred
 * line to one-line edits and custom painting to the language combo.
 */
#include "ui/win32/window.h"

// windows.h first: the other Windows headers need its types.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <oleacc.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/base/version.h"
#include "core/launcher/distribution.h"
#include "core/patch/secrets.h"
#include "core/platform/files.h"
#include "core/platform/scoped.h"
#include "core/settings/config_template.h"
#include "core/settings/translations.h"
#include "diagnostics/session.h"
#include "ui/admin/console.h"
#include "ui/admin/preview.h"
#include "ui/app.h"
#include "ui/button_look.h"
#include "ui/colors.h"
#include "ui/font_list.h"
#include "ui/page.h"
#include "ui/paint_model.h"
#include "ui/services.h"
#include "ui/win32/draw.h"
#include "ui/win32/fonts.h"
#include "ui/win32/frame.h"
#include "ui/win32/paint.h"
#include "ui/win32/shell_work.h"
#include "ui/win32/taskbar.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

// Memory the shell allocated for the caller (an item list).
template <class T>
struct taskMemoryTraits {
  using Handle = T;
  // These traits fit ScopedHandle: a null item list is the invalid value, and a valid one is
  // released with CoTaskMemFree, as SHBrowseForFolderW's result must be.
  static Handle Invalid() noexcept { return nullptr; }
  static bool Valid(Handle h) noexcept { return h != nullptr; }
  static void Close(Handle h) noexcept { CoTaskMemFree(h); }
};

constexpr const char* kWindowFailedText = "Ошибка обработки окна. Перезапустите программу.";

class win32Host;

LRESULT CALLBACK controlHoverProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
LRESULT CALLBACK languageControlProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
LRESULT CALLBACK editFieldProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

// The frame of a one-line edit box, drawn by the box's subclass around the
// centred line.
constexpr Color kFieldBorderColor = Hex(0x9E9E9E);

// The dark visual theme of the common controls (scroll bars of the log and
// the list), where uxtheme offers it.
void setDarkTheme(HWND control) {
  using setTheme = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
  // Resolved once: uxtheme.dll is loaded on the first call and kept for the process; where it or
  // SetWindowTheme is missing, fn stays null and the controls keep their usual look.
  static auto fn = [] {
    HMODULE ux = LoadLibraryW(L"uxtheme.dll");
    return ux ? reinterpret_cast<setTheme>(
                    reinterpret_cast<void*>(GetProcAddress(ux, "SetWindowTheme")))
              : nullptr;
  }();
  if (fn)
    fn(control, L"DarkMode_Explorer", nullptr);
}

// Position and size are scaled separately, then right and bottom are summed: x 10 and w 100 at
// scale 1.5 give left 15 and right 165.
RECT scaledRect(const ControlSpec& c, double s) {
  int x = Scaled(c.x, s), y = Scaled(c.y, s);
  return RECT{x, y, x + Scaled(c.w, s), y + Scaled(c.h, s)};
}

// The WindowHost of one main window: App calls its overrides to create and query native controls,
// and windowProc and the subclass procedures call its other members. It owns the fonts, brush,
// hover animation, background picture, shell worker, frame and taskbar button that painting and
// messages share; attach must run before any member that uses app_ or hwnd_.
class win32Host final : public WindowHost {
 public:
  win32Host(HINSTANCE instance, bool admin) : instance_(instance), admin_(admin) {}

  // Until this sets hwnd_, windowProc hands every message of the new window to DefWindowProcW;
  // storing shellWindow_ lets the shell worker post Wake::kShell from here on.
  void attach(App* app, HWND hwnd) {
    app_ = app;
    hwnd_ = hwnd;
    frame_.attach(hwnd, app);
    taskbar_.Attach(hwnd);
    background_.notify(hwnd);
    shellWindow_.store(hwnd);
  }
  // The workers stop posting to a window that is going away.
  void backgroundStops() {
    // Called from WM_DESTROY: afterwards the shell worker's ready callback finds no window and
    // posts nothing, and the picture worker is given no window.
    background_.notify(nullptr);
    shellWindow_.store(nullptr);
  }
  // The background picture's worker finished something: a load's problem
  // goes to the status line, a picture or a new size is painted.
  void backgroundReady() {
    // The event also records whether a picture is now shown; the repaint below runs whether or not
    // a load finished.
    if (auto problem = background_.takeFinished()) {
      diagnostics::Event(app_->view().diagnostic, "background.loaded shown=%t problem=%s",
                         !background_.empty(), *problem);
      app_->backgroundLoaded(*problem);
    }
    InvalidateRect(hwnd_, nullptr, FALSE);
  }
  WindowFrame& frame() { return frame_; }
  TaskbarButton& taskbar() { return taskbar_; }

  // The taskbar button follows the work at every tick: its progress, and a
  // flash when long work ends while the window is in the background.
  void taskbarTick() {
    const AppState& a = app_->view();
    const bool running = a.running();
    const auto now = std::chrono::steady_clock::now();
    taskbar_.Show(TaskbarProgressFor(a.snapshot, running));
    // A flash needs the running-to-idle edge: workStarted_ is stamped on the idle-to-running edge,
    // and FlashWhenWorkEnds decides from the elapsed time and whether this window is in front.
    if (running && !wasRunning_)
      workStarted_ = now;
    if (!running && wasRunning_ &&
        FlashWhenWorkEnds(now - workStarted_, GetForegroundWindow() == hwnd_))
      taskbar_.Flash();
    wasRunning_ = running;
  }
  HWND hwnd() const { return hwnd_; }
  App* app() const { return app_; }
  FontCache& fonts() { return fonts_; }
  HBRUSH brush() const { return brush_.get(); }
  void setBrush(ScopedBrush b) { brush_ = std::move(b); }

  // False when no window is attached yet or PostMessageW fails, so a caller can tell that the wake
  // was not queued.
  bool Post(Wake message) override {
    return hwnd_ && PostMessageW(hwnd_, static_cast<UINT>(message), 0, 0);
  }

  // Rebuilds every control from specs. The hover timer and state, the tooltips, the old controls
  // and the stored list rows are dropped first, since they name windows that go away. Drawing is
  // switched off while the window is visible so the rebuild does not flicker, and one full redraw
  // of the window, its children and its frame follows.
  void CreateControls(const std::vector<ControlSpec>& specs,
                      std::map<int, ControlHandle>& controls) override {
    bool visible = IsWindowVisible(hwnd_);
    if (visible)
      SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
    KillTimer(hwnd_, kHoverTimer);
    hover_.clear();
    for (auto& tip : tooltips_)
      DestroyWindow(tip);
    tooltips_.clear();
    for (auto& [id, handle] : controls)
      DestroyWindow(static_cast<HWND>(handle));
    controls.clear();
    listLines_.clear();
    tools_.languageFrame = RECT{};
    const double s = app_->view().scale;
    // One font at the current scale serves every control made here.
    HFONT font = fonts_.namedFont("Segoe UI", 14, 400, s);
    for (const auto& c : specs) {
      // Each control starts as a push button; the cases below change the class and add styles.
      const wchar_t* cls = L"BUTTON";
      DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
      int h = c.h;
      switch (c.cls) {
        case ControlClass::kButton:
          // Owner-drawn: WM_DRAWITEM in windowProc paints it through drawButton.
          style |= BS_OWNERDRAW;
          break;
        case ControlClass::kEdit:
          cls = L"EDIT";
          if (c.kind == "multiline")
            style |= WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
          else  // framed by editFieldProc, which centres the line
            style |= ES_AUTOHSCROLL | (c.kind == "password" ? ES_PASSWORD : 0);
          break;
        case ControlClass::kListBox:
          cls = L"LISTBOX";
          style |= WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
          // The file list may hold a hundred thousand rows: its lines stay
          // with the host and the box only draws the visible ones.
          if (c.id == admin::kFileList)
            style |= LBS_NODATA | LBS_OWNERDRAWFIXED | WS_HSCROLL;
          else
            style |= LBS_HASSTRINGS;
          break;
        case ControlClass::kLogBox:
          cls = L"EDIT";
          style |= WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL;
          break;
        case ControlClass::kLanguage:
          cls = L"COMBOBOX";
          style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL;
          break;
        case ControlClass::kLabel:
          // Labels get no window, so they have no entry in controls and are painted with the
          // window itself.
          continue;
      }
      RECT r = scaledRect(c, s);
      (void)h;
      // The language combo starts without text; setUpLanguage fills its choices.
      std::wstring text = c.cls == ControlClass::kLanguage ? L"" : Widen(c.caption);
      // The id passes through the menu parameter, so WM_COMMAND reports it and GetDlgItem finds
      // the control by it.
      HWND w = CreateWindowExW(
          0, cls, text.c_str(), style, r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd_,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance_, nullptr);
      // A control that fails to be created gets no entry in controls, and none of the steps below
      // runs for it.
      if (!w)
        continue;
      controls[c.id] = w;
      SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      setDarkTheme(w);
      if (c.cls == ControlClass::kEdit && c.kind == "password")
        SendMessageW(w, EM_SETPASSWORDCHAR, 0x25CF, 0);
      if (c.cls == ControlClass::kEdit || c.cls == ControlClass::kLogBox) {
        // Margins of 8 pixels on both sides, not scaled with the font.
        SendMessageW(w, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(8, 8));
        SendMessageW(w, EM_SETLIMITTEXT, 0x100000, 0);
      }
      if (c.cls == ControlClass::kLogBox)
        SendMessageW(w, EM_SETREADONLY, TRUE, 0);
      if (c.cls == ControlClass::kEdit && c.kind != "multiline") {
        SetWindowSubclass(w, editFieldProc, static_cast<UINT_PTR>(c.id),
                          reinterpret_cast<DWORD_PTR>(this));
        // The client area follows the font set above.
        SetWindowPos(w, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      // Buttons get hover animation and answers about their check state from controlHoverProc,
      // keyed by their id.
      if (c.cls == ControlClass::kButton)
        SetWindowSubclass(w, controlHoverProc, static_cast<UINT_PTR>(c.id),
                          reinterpret_cast<DWORD_PTR>(this));
      // A check button tells screen readers its role and state from the start, without announcing
      // a change.
      if (c.kind == "check")
        describeCheck(w, false);
      if (c.cls == ControlClass::kLanguage)
        setUpLanguage(w);
      if (!c.tooltip.empty())
        addTooltip(w, c.tooltip);
    }
    if (visible)
      SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  }

  void setUpLanguage(HWND combo) {
    const double s = app_->view().scale;
    SetWindowSubclass(combo, languageControlProc, static_cast<UINT_PTR>(kLanguage),
                      reinterpret_cast<DWORD_PTR>(this));
    // Index -1 sets the height of the selection field and index 0 that of the list items, both 24
    // logical pixels.
    SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Scaled(24, s));
    SendMessageW(combo, CB_SETITEMHEIGHT, 0, Scaled(24, s));
    // CB_SETCURSEL below selects by position, so LanguageIndex must count choices in the order
    // kLanguageChoices adds them.
    for (const auto& choice : kLanguageChoices)
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(choice.caption).c_str()));
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(LanguageIndex(app_->view().s.Language)),
                 0);
    // The combo's rectangle in the main window's client coordinates, widened by 4 logical pixels
    // on each side, is the area invalidateLanguageFrame repaints.
    RECT r{};
    GetWindowRect(combo, &r);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    InflateRect(&r, Scaled(4, s), Scaled(4, s));
    tools_.languageFrame = r;
    // A second subclass, under the same id, gives the combo the hover and focus handling of the
    // buttons; languageControlProc still paints it.
    SetWindowSubclass(combo, controlHoverProc, static_cast<UINT_PTR>(kLanguage),
                      reinterpret_cast<DWORD_PTR>(this));
  }

  // Each tooltip is its own top-most popup owned by the main window, kept in tooltips_ so
  // CreateControls can destroy it with the controls.
  void addTooltip(HWND control, const std::string& text) {
    HWND tip = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, TOOLTIPS_CLASSW,
                               nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                               instance_, nullptr);
    if (!tip)
      return;
    SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    std::wstring wide = Widen(text);
    TTTOOLINFOW info{};
    // The size common controls 5 know as well: the launcher carries no
    // manifest, so version 6 is not guaranteed.
    info.cbSize = TTTOOLINFOW_V2_SIZE;
    // TTF_IDISHWND makes uId the control's handle, and TTF_SUBCLASS lets the tooltip see the
    // control's mouse messages itself.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = hwnd_;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = wide.data();
    if (!SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info))) {
      DestroyWindow(tip);
      return;
    }
    // A maximum width makes the tip wrap long text onto several lines instead of one.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, Scaled(300, app_->view().scale));
    tooltips_.push_back(tip);
  }

  // The buffer has one extra slot for the terminator; the count GetWindowTextW returns trims the
  // string, and a zero or negative count gives an empty string.
  std::string Text(ControlHandle control) override {
    HWND h = static_cast<HWND>(control);
    int n = GetWindowTextLengthW(h);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    n = GetWindowTextW(h, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return Narrow(text);
  }
  void SetText(ControlHandle control, const std::string& text) override {
    SetWindowTextW(static_cast<HWND>(control), Widen(text).c_str());
  }
  // A no-data list keeps its rows in listLines_ and gives the box only their count, and
  // drawListLine reads the visible rows from there; other lists receive the strings themselves.
  // Drawing is off during the fill, so many rows cost one repaint.
  void SetItems(ControlHandle control, const std::vector<std::string>& lines) override {
    HWND h = static_cast<HWND>(control);
    SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    if (GetWindowLongW(h, GWL_STYLE) & LBS_NODATA) {
      auto& stored = listLines_[h];
      stored.clear();
      stored.reserve(lines.size());
      for (const auto& line : lines)
        stored.push_back(Widen(line));
      // LB_SETCOUNT only sets the number of rows; their text lives in stored.
      SendMessageW(h, LB_SETCOUNT, stored.size(), 0);
    } else {
      SendMessageW(h, LB_RESETCONTENT, 0, 0);
      for (const auto& line : lines)
        SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(line).c_str()));
    }
    // The file list's rows are long paths: it scrolls sideways.
    if (GetWindowLongW(h, GWL_STYLE) & LBS_NODATA)
      SendMessageW(h, LB_SETHORIZONTALEXTENT, Scaled(1400, app_->view().scale), 0);
    SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(h, nullptr, TRUE);
  }
  // LB_ERR, which is -1, comes back when nothing is selected.
  int Selection(ControlHandle control) override {
    return static_cast<int>(SendMessageW(static_cast<HWND>(control), LB_GETCURSEL, 0, 0));
  }
  // An index of -1 clears the selection.
  void Select(ControlHandle control, int index) override {
    SendMessageW(static_cast<HWND>(control), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  // The line of an owner-drawn list without data.
  const std::wstring* listLine(HWND box, UINT index) const {
    auto it = listLines_.find(box);
    // Null for a box without stored rows or an index past them; drawListLine then paints only the
    // row's background.
    if (it == listLines_.end() || index >= it->second.size())
      return nullptr;
    return &it->second[index];
  }
  // Empty when the dialog is cancelled or the chosen item has no file-system path; item frees the
  // shell's list on every way out.
  std::string BrowseFolder() override {
    std::wstring title = Widen(translate(app_->view().s.Language, "Выберите папку"));
    wchar_t name[260] = {};
    BROWSEINFOW info{};
    info.hwndOwner = hwnd_;
    info.pszDisplayName = name;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    ScopedHandle<taskMemoryTraits<PIDLIST_ABSOLUTE>> item(SHBrowseForFolderW(&info));
    if (!item)
      return "";
    // Room for 32768 wide characters, enough for a long path; the string is cut at the first null
    // afterwards.
    std::wstring path(32768, L'\0');
    BOOL ok = SHGetPathFromIDListEx(item.get(), path.data(), static_cast<DWORD>(path.size()), 0);
    if (!ok)
      return "";
    path.resize(wcslen(path.c_str()));
    return Narrow(path);
  }
  std::string BrowseFile(bool save,
                         const std::string& description,
                         const std::string& pattern) override {
    // Description, null, pattern, null, null: the dialog reads pairs until an empty string, so
    // "Icons" and "*.ico" become "Icons\0*.ico\0\0".
    std::wstring filter = Widen(description);
    filter.push_back(L'\0');
    filter += Widen(pattern);
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    std::wstring file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    // OFN_NOCHANGEDIR leaves the process's current folder as it was; saving asks before
    // overwriting, and opening requires an existing file.
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!ok)
      return "";
    file.resize(wcslen(file.c_str()));
    return Narrow(file);
  }
  // Both sizes load before either is set, so a failure keeps the old icons. The members take the
  // new icons only after WM_SETICON, so the old ones are destroyed once the window no longer uses
  // them.
  Status SetIconsFromFile(const std::string& file) override {
    std::wstring path = Widen(file);
    auto load = [&](int w, int h) {
      return ScopedIcon(
          static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, w, h, LR_LOADFROMFILE)));
    };
    ScopedIcon large = load(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    ScopedIcon small = load(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    if (!large || !small)
      return Fail(Error("не удалось загрузить иконку предпросмотра"));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large.get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    largeIcon_ = std::move(large);
    smallIcon_ = std::move(small);
    return {};
  }
  // Called at the end of Run, after the message loop has ended.
  void clearIcons() {
    largeIcon_.reset();
    smallIcon_.reset();
  }

  int LanguageSelection(ControlHandle box) override {
    return static_cast<int>(SendMessageW(static_cast<HWND>(box), CB_GETCURSEL, 0, 0));
  }
  bool LanguageDropped(ControlHandle box) override {
    return SendMessageW(static_cast<HWND>(box), CB_GETDROPPEDSTATE, 0, 0) != 0;
  }
  void Focus(ControlHandle control) override { SetFocus(static_cast<HWND>(control)); }
  bool Active() override { return GetActiveWindow() == hwnd_; }
  ControlHandle Focused() override {
    HWND focused = GetFocus();
    // The edit part of a combo box stands for the box.
    if (focused && GetParent(focused) != hwnd_ && IsChild(hwnd_, focused))
      focused = GetParent(focused);
    // Null when the focus is outside the window or on a window that is not one of its direct
    // children.
    return focused && GetParent(focused) == hwnd_ ? focused : nullptr;
  }
  std::string LoadBackground() override {
    background_.load(app_->view().s, app_->view().diagnostic);
    return "";  // a problem comes when the worker has read the picture
  }

  // Starts or continues the hover animation of `id`.
  void hoverTo(int id, double target) {
    // The 16 ms timer starts only when hoverTo reports movement; animateHover stops it once
    // nothing moves.
    if (hover_.hoverTo(id, target))
      SetTimer(hwnd_, kHoverTimer, 16, nullptr);
  }
  void animateHover() {
    for (int id : hover_.animate()) {
      // A negative id keys the hover of the combo's drop arrow, so the control is found by the
      // absolute value, and both signs of kLanguage also repaint the frame around the box.
      HWND c = GetDlgItem(hwnd_, id < 0 ? -id : id);
      if (c)
        InvalidateRect(c, nullptr, FALSE);
      if (id == kLanguage || id == -kLanguage)
        invalidateLanguageFrame();
    }
    if (!hover_.moving())
      KillTimer(hwnd_, kHoverTimer);
  }
  void dropHover(int id) { hover_.drop(id); }
  void invalidateLanguageFrame() {
    // A zero right edge means no language combo was set up, as CreateControls resets the frame
    // before each rebuild.
    if (tools_.languageFrame.right != 0)
      InvalidateRect(hwnd_, &tools_.languageFrame, FALSE);
  }
  PaintTools& tools() { return tools_; }
  void setVersion(std::string v, bool preview) {
    tools_.version = std::move(v);
    tools_.preview = preview;
  }
  // Read at start and again on each system setting, colour or theme change.
  void refreshContrast() { tools_.highContrast = HighContrastOn(); }

  // Repainted at once, so an owner-drawn button shows its enabled or disabled look.
  void Enable(ControlHandle control, bool enabled) override {
    HWND h = static_cast<HWND>(control);
    EnableWindow(h, enabled);
    InvalidateRect(h, nullptr, TRUE);
  }

  // Also describes a check button again and announces the change; describeCheck ignores any
  // control that is not a check button of the page.
  void Redraw(ControlHandle control) override {
    InvalidateRect(static_cast<HWND>(control), nullptr, TRUE);
    describeCheck(static_cast<HWND>(control), true);
  }

  void Invalidate(bool erase) override {
    if (hwnd_)
      InvalidateRect(hwnd_, nullptr, erase);
  }

  // The corners are applied after showing and before UpdateWindow's first paint.
  void Show() override {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    frame_.applyWindowCorners();
    UpdateWindow(hwnd_);
  }

  void Destroy() override {
    if (hwnd_)
      DestroyWindow(hwnd_);
  }

  void SetTitle(const std::string& title) override {
    SetWindowTextW(hwnd_, Widen(title).c_str());
    frame_.repaintWindowFrame();
  }

  // The caret moves to the end and is scrolled into view, so the newest line of the log is
  // visible.
  void SetLogText(ControlHandle box, const std::string& text) override {
    HWND h = static_cast<HWND>(box);
    SetWindowTextW(h, Widen(text).c_str());
    LRESULT length = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(h, EM_SETSEL, length, length);
    SendMessageW(h, EM_SCROLLCARET, 0, 0);
  }

  // Blocks the window thread for the whole ShellExecuteW call; ShellOpenLater does the same on the
  // shell worker.
  Status ShellOpen(const std::string& file,
                   const std::string& parameters,
                   const std::string& directory) override {
    return ShellOpenNow(hwnd_, file, parameters, directory);
  }

  void ShellOpenLater(const std::string& file,
                      const std::string& parameters,
                      const std::string& directory,
                      std::function<void(Status)> done) override {
    // done runs later on the window thread, from shellReady when Wake::kShell arrives.
    shell_.Open(hwnd_, file, parameters, directory, std::move(done));
  }
  // The shell's worker finished an open: its result goes to whoever asked.
  void shellReady() { shell_.Deliver(); }

  // Measures the text in the buttons' theme font and returns logical pixels: 150 pixels at scale
  // 1.5 gives 100. Zero when no DC can be had.
  double MeasureLink(std::string_view text) override {
    ScopedWindowDC dc(hwnd_);
    if (!dc.valid())
      return 0;
    const auto& b = app_->view().s.Theme.Buttons;
    HFONT font =
        fonts_.namedFont(b.Font, static_cast<double>(b.Size), b.FontWeight(), app_->view().scale);
    ScopedSelectObject selected(dc.get(), font);
    std::wstring wide = Widen(text);
    RECT r{0, 0, 0, 0};
    DrawTextExW(dc.get(), wide.data(), static_cast<int>(wide.size()), &r,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX, nullptr);
    return (r.right - r.left) / app_->view().scale;
  }

  // Zero when no DC can be had.
  int FooterWidth() override {
    ScopedWindowDC dc(hwnd_);
    return dc.valid() ? launcherFooterVersion(dc.get(), *app_, tools_).second : 0;
  }

  // Centres a default-sized window in the work area of its monitor, or on the whole primary screen
  // when the monitor cannot be read. The size is 1140 by 810 logical pixels for the console and
  // 1040 by 690 otherwise, each cut to the work area.
  void ResetWindowSize() override {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) {
      work = info.rcWork;
    }
    // Restored first, so the new size and position apply to a normal window.
    if (IsZoomed(hwnd_) || IsIconic(hwnd_))
      ShowWindow(hwnd_, SW_RESTORE);
    int ww = work.right - work.left, wh = work.bottom - work.top;
    int w = std::min(Scaled(admin_ ? 1140 : 1040, app_->view().scale), ww);
    int h = std::min(Scaled(admin_ ? 810 : 690, app_->view().scale), wh);
    SetWindowPos(hwnd_, nullptr, work.left + (ww - w) / 2, work.top + (wh - h) / 2, w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Re-reads the client size in logical pixels; true when it changed.
  bool resize() {
    RECT r{};
    GetClientRect(hwnd_, &r);
    // Client pixels divided by the scale and truncated: 1559 pixels at 1.5 give 1039 logical
    // pixels.
    int w = static_cast<int>((r.right - r.left) / app_->view().scale);
    int h = static_cast<int>((r.bottom - r.top) / app_->view().scale);
    return app_->onResize(w, h);
  }

  // announce runs after every paint so screen readers follow what was painted; it returns early
  // when the text is unchanged.
  void paint() {
    paintWindow(hwnd_, *app_, tools_);
    announce();
  }

  // Gives screen readers the painted progress and status texts as the
  // description of the window's client area (Dynamic Annotation), and tells
  // them when it changed.
  void announce() {
    const AppState& a = app_->view();
    std::string stage, counts, transfer;
    // Only the first page of a loaded configuration has progress texts; elsewhere stage, counts
    // and transfer stay empty and only the status is read.
    if (a.configLoaded && a.page == 0) {
      stage = app_->playerMessage(ProgressHeading(a));
      // A paused update keeps its counts; a rate it no longer has is not read.
      if (a.running() || a.phase == Phase::kPaused)
        counts = ProgressCountsLine(a.snapshot);
      if (a.running()) {
        transfer = translate(a.s.Language,
                             TransferText(a.snapshot.Bytes, a.transferRate, a.snapshot.ToDownload));
      }
    }
    std::wstring text =
        Widen(AccessibleProgress(stage, counts, transfer, app_->playerMessage(a.status)));
    // The same text after a repaint raises no event, so a screen reader is not told it again.
    if (text == announced_)
      return;
    announced_ = text;
    IAccPropServices* services = accessibility();
    if (!services)
      return;
    static const GUID description = {
        0x4d48dfe4, 0xbd3f, 0x491f, {0xa6, 0x48, 0x49, 0x2d, 0x6f, 0x20, 0xc5, 0x88}};
    if (SUCCEEDED(services->SetHwndPropStr(hwnd_, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                           description, text.c_str()))) {
      NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
    }
  }

  // The annotation service of the accessibility layer (Dynamic Annotation),
  // created on first use; none where the system lacks it.
  IAccPropServices* accessibility() {
    // A failed creation leaves accessible_ empty, so the next call tries again.
    if (!accessible_) {
      static const GUID clsid = {
          0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
      static const GUID iid = {
          0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
      if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, accessible_.put()))) {
        accessible_.reset();
        return nullptr;
      }
    }
    return accessible_.get();
  }

  // Whether `button` is a check button of the page, and its state.
  std::optional<bool> checkOf(HWND button) const {
    // The control must match by id in checks and by handle in controls, so a window that only
    // shares the id is not taken for the page's check.
    const auto& checks = app_->view().checks;
    auto on = checks.find(GetDlgCtrlID(button));
    auto control = app_->view().controls.find(GetDlgCtrlID(button));
    if (on == checks.end() || control == app_->view().controls.end() || control->second != button)
      return std::nullopt;
    return on->second;
  }

  // Screen readers see an owner-drawn check button as a check box with its
  // state (ticked, focused, unavailable): the system's proxy knows only a
  // push button. `changed`: the state changed and is announced; `focused`
  // when the focus is moving and the system does not say yet.
  void describeCheck(HWND button, bool changed, std::optional<bool> focused = std::nullopt) {
    const std::optional<bool> checked = checkOf(button);
    if (!checked)
      return;
    const bool on = *checked;
    const bool hasFocus = focused ? *focused : GetFocus() == button;
    if (IAccPropServices* services = accessibility()) {
      static const GUID role = {
          0xcb905ff2, 0x7bd1, 0x4c05, {0xb3, 0xc8, 0xe6, 0xc2, 0x41, 0x36, 0x4d, 0x70}};
      static const GUID state = {
          0xa8d4d5b0, 0x0a21, 0x42d0, {0xa5, 0xc0, 0x51, 0x4e, 0x98, 0x4f, 0x45, 0x7b}};
      // One VARIANT carries the role and then the state; both are VT_I4, which holds nothing to
      // free.
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_I4;
      value.lVal = kRoleCheckButton;
      (void)services->SetHwndProp(button, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, role,
                                  value);
      value.lVal =
          static_cast<LONG>(checkButtonState(on, hasFocus, IsWindowEnabled(button) != FALSE));
      (void)services->SetHwndProp(button, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, state,
                                  value);
    }
    if (changed)
      NotifyWinEvent(EVENT_OBJECT_STATECHANGE, button, OBJID_CLIENT, CHILDID_SELF);
  }
  // Called at the end of Run, so the service is released while COM is still initialised on the
  // thread.
  void releaseAccessible() { accessible_.reset(); }

 private:
  HINSTANCE instance_;
  bool admin_;
  // Null until attach; hostOf and windowProc treat a host without App as not ready.
  App* app_ = nullptr;
  HWND hwnd_ = nullptr;
  FontCache fonts_;
  ScopedBrush brush_;
  HoverAnimation hover_;
  BackgroundPicture background_;
  // The shell's worker posts to the window while it exists; destroyed with
  // the host, it waits for the opens in hand (a game that is starting).
  std::atomic<HWND> shellWindow_{nullptr};
  // Declared after shellWindow_, so it is destroyed first: its destructor joins the worker while
  // the callback can still read shellWindow_. The callback runs on the worker, so it reads the
  // window only through the atomic and posts, which keeps Deliver on the window thread.
  ShellWork shell_{[this] {
    if (HWND w = shellWindow_.load())
      PostMessageW(w, static_cast<UINT>(Wake::kShell), 0, 0);
  }};
  PaintTools tools_{fonts_, hover_, background_, {}, {}, false};
  std::vector<HWND> tooltips_;
  ComPtr<IAccPropServices> accessible_;
  std::wstring announced_;
  // Rows of each no-data list box, keyed by the box and read by drawListLine.
  std::map<HWND, std::vector<std::wstring>> listLines_;
  ScopedIcon largeIcon_;
  ScopedIcon smallIcon_;
  // Built from instance_ and fonts_, which are declared earlier and so already constructed.
  WindowFrame frame_{instance_, fonts_};
  TaskbarButton taskbar_;
  bool wasRunning_ = false;
  std::chrono::steady_clock::time_point workStarted_{};
};

// A row of the file list (an owner-drawn list box without data).
void drawListLine(const DRAWITEMSTRUCT& item, win32Host& host) {
  // An item id of -1 comes when the list has no rows; there is nothing to fill.
  if (item.itemID == static_cast<UINT>(-1))
    return;
  const std::wstring* line = host.listLine(item.hwndItem, item.itemID);
  bool selected = item.itemState & ODS_SELECTED;
  const RECT& r = item.rcItem;
  fill(item.hDC, r.left, r.top, r.right, r.bottom, selected ? kLineColor : kFieldColor);
  // A row without stored text still gets its background and selection colour.
  if (!line)
    return;
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, kTextColor);
  ScopedSelectObject font(item.hDC,
                          host.fonts().namedFont("Segoe UI", 14, 400, host.app()->view().scale));
  RECT text = r;
  DrawTextW(item.hDC, line->c_str(), static_cast<int>(line->size()), &text,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// The host a control's subclass was given, while its window takes messages.
win32Host* hostOf(DWORD_PTR ref) {
  // Null while App is missing or not registered, so the subclass procedures fall back to default
  // handling before start and during teardown.
  auto* host = reinterpret_cast<win32Host*>(ref);
  if (!host || !host->app() || !host->app()->registered())
    return nullptr;
  return host;
}

// The id given when subclassing is the hover key: the control's id for buttons and kLanguage for
// the combo.
LRESULT CALLBACK
controlHoverProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref) {
  win32Host* host = hostOf(ref);
  int key = static_cast<int>(id);
  switch (msg) {
    case WM_MOUSEMOVE:
      if (host && IsWindowEnabled(w)) {
        host->hoverTo(key, 1);
        // TME_LEAVE asks for one WM_MOUSELEAVE; it is asked again on every move, so each time the
        // mouse leaves it is reported.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, w, 0};
        TrackMouseEvent(&track);
      }
      break;
    case WM_MOUSELEAVE:
      if (host)
        host->hoverTo(key, 0);
      break;
    case WM_ENABLE:
      // A zero wp means the control was disabled, and its hover is dropped.
      if (host && wp == 0)
        host->dropHover(key);
      if (host)
        host->describeCheck(w, false);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (host && key == kLanguage)
        host->invalidateLanguageFrame();
      if (host)
        host->describeCheck(w, false, msg == WM_SETFOCUS);
      break;
    case BM_GETCHECK:
      // The owner-drawn button keeps no state: the App's is the answer, for
      // the accessibility proxies and tools that ask the control.
      if (host) {
        if (std::optional<bool> on = host->checkOf(w))
          return *on ? BST_CHECKED : BST_UNCHECKED;
      }
      break;
    case BM_GETSTATE:
      if (host) {
        // The default state keeps its other bits, such as focus and pushed, and only the check bit
        // comes from the App's state.
        if (std::optional<bool> on = host->checkOf(w))
          return (DefSubclassProc(w, msg, wp, lp) & ~BST_CHECKED) | (*on ? BST_CHECKED : 0);
      }
      break;
    case WM_NCDESTROY:
      if (host)
        host->dropHover(key);
      // Removed on destruction, so the subclass holds nothing past the window's life.
      RemoveWindowSubclass(w, controlHoverProc, id);
      break;
    default:
      break;
  }
  return DefSubclassProc(w, msg, wp, lp);
}

// The DC of a window's whole area, its frame included (GetWindowDC).
class frameDC {
 public:
  // Releases the DC only when GetWindowDC gave one; copies are deleted, so it is released once.
  explicit frameDC(HWND window) : window_(window), dc_(GetWindowDC(window)) {}
  frameDC(const frameDC&) = delete;
  frameDC& operator=(const frameDC&) = delete;
  ~frameDC() {
    if (dc_)
      ReleaseDC(window_, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// The height in pixels of a line of an edit box's font.
int editLineHeight(HWND edit) {
  // Zero when no DC or no metrics can be had.
  ScopedWindowDC dc(edit);
  if (!dc.valid())
    return 0;
  auto font = reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0));
  ScopedSelectObject selected(dc.get(), font);
  TEXTMETRICW tm{};
  return GetTextMetricsW(dc.get(), &tm) ? static_cast<int>(tm.tmHeight) : 0;
}

// A one-line edit box draws its text at the top of its client area. Its
// subclass narrows the client area to one line in the middle of the box
// and paints the rows around it as the field: its fill and a frame.
LRESULT CALLBACK editFieldProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref) {
  win32Host* host = hostOf(ref);
  switch (msg) {
    case WM_NCCALCSIZE: {
      // A non-zero wp gives the NCCALCSIZE_PARAMS form, whose first rectangle is the proposed
      // client area; otherwise lp is a plain rectangle. Both are narrowed the same way.
      auto* r =
          wp ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0] : reinterpret_cast<RECT*>(lp);
      constexpr int kBorder = 1;
      EditBand band = CentredEditBand(r->bottom - r->top, editLineHeight(w), kBorder);
      r->left += kBorder;
      // The max calls keep the client rectangle from turning inside out when the box is narrower
      // or shorter than border and band.
      r->right = std::max(r->right - kBorder, r->left);
      r->top += band.top;
      r->bottom = std::max(r->bottom - band.bottom, r->top);
      return 0;
    }
    case WM_NCPAINT: {
      // A window DC, since the band around the line lies outside the client area.
      frameDC dc(w);
      if (!dc.get())
        return 0;
      RECT window{}, client{};
      GetWindowRect(w, &window);
      GetClientRect(w, &client);
      MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&client), 2);
      OffsetRect(&client, -window.left, -window.top);
      OffsetRect(&window, -window.left, -window.top);
      const bool contrastOn = host && host->tools().highContrast;
      // The client area is clipped out, so only the band and the frame are filled and the text is
      // not painted over.
      ExcludeClipRect(dc.get(), client.left, client.top, client.right, client.bottom);
      fill(dc.get(), 0, 0, window.right, window.bottom,
           contrastOn ? GetSysColor(COLOR_WINDOW) : kFieldColor);
      const Color frame = contrastOn ? GetSysColor(COLOR_WINDOWTEXT) : kFieldBorderColor;
      // Four lines of one pixel frame the whole window.
      fill(dc.get(), 0, 0, window.right, 1, frame);
      fill(dc.get(), 0, window.bottom - 1, window.right, window.bottom, frame);
      fill(dc.get(), 0, 0, 1, window.bottom, frame);
      fill(dc.get(), window.right - 1, 0, window.right, window.bottom, frame);
      return 0;
    }
    case WM_NCHITTEST: {
      // The rows around the line are the field too: a click there places
      // the caret as one on the line does.
      RECT window{};
      GetWindowRect(w, &window);
      // Screen coordinates, signed on a monitor left of or above the first.
      POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (PtInRect(&window, p))
        return HTCLIENT;
      break;
    }
    case WM_SETFONT: {
      // A new font changes the line height, so the frame is calculated again after the control has
      // taken the font.
      LRESULT r = DefSubclassProc(w, msg, wp, lp);
      SetWindowPos(w, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return r;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(w, editFieldProc, id);
      break;
    default:
      break;
  }
  return DefSubclassProc(w, msg, wp, lp);
}

LRESULT CALLBACK
languageControlProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref) {
  win32Host* host = hostOf(ref);
  // Without a host the combo behaves as a plain owner-drawn combo.
  if (!host)
    return DefSubclassProc(w, msg, wp, lp);
  const double s = host->app()->view().scale;
  switch (msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_KEYDOWN:
    case CB_SETCURSEL:
    case CB_SHOWDROPDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      // These messages change the box's look (focus, drop state, selection, enabled), so after the
      // default handling the box and the frame around it are repainted.
      LRESULT r = DefSubclassProc(w, msg, wp, lp);
      InvalidateRect(w, nullptr, FALSE);
      host->invalidateLanguageFrame();
      return r;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      if (dc)
        paintLanguageControl(w, dc, *host->app(), host->tools());
      EndPaint(w, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      paintLanguageControl(w, reinterpret_cast<HDC>(wp), *host->app(), host->tools());
      return 0;
    // The box paints all of itself: no non-client frame, and no background erase that would
    // flicker.
    case WM_NCPAINT:
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE: {
      RECT c{};
      GetClientRect(w, &c);
      int b = Scaled(2, s);
      int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
      // True inside the drop arrow, a strip 24 logical pixels wide at the right inside the 2-pixel
      // border: at scale 1 on a 200-pixel box, x from 174 to 197 counts.
      bool over =
          x >= c.right - b - Scaled(24, s) && x < c.right - b && y >= c.top + b && y < c.bottom - b;
      // -kLanguage keeps the arrow's hover apart from the box's own, which controlHoverProc keeps
      // under kLanguage.
      host->hoverTo(-kLanguage, IsWindowEnabled(w) && over ? 1 : 0);
      break;
    }
    case WM_MOUSELEAVE:
      host->hoverTo(-kLanguage, 0);
      break;
    case WM_NCDESTROY:
      host->dropHover(-kLanguage);
      RemoveWindowSubclass(w, languageControlProc, id);
      break;
    default:
      break;
  }
  return DefSubclassProc(w, msg, wp, lp);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The host comes with the creation parameters and stays in the window's
  // user data; it answers once it is attached.
  if (msg == WM_NCCREATE) {
    // WM_NCCREATE carries the creation parameters, here the win32Host that Run passes to
    // CreateWindowExW.
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<win32Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages go to DefWindowProcW until attach sets hwnd_ and App is registered, and again once
  // App is no longer registered.
  if (!host || host->hwnd() != hwnd || !host->app() || !host->app()->registered()) {
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  App& app = *host->app();
  // The frame sees mouse messages first; one it consumes goes no further.
  if (host->frame().frameMouseMessage(msg, wp, lp))
    return 0;
  // A registered message is no constant, so it is compared before the switch.
  if (msg == TaskbarButton::CreatedMessage()) {
    host->taskbar().Attach(hwnd);
    return 0;
  }
  switch (msg) {
    // The workers are cut off before App is torn down; then the timers stop and PostQuitMessage
    // ends Run's loop with code 0.
    case WM_DESTROY:
      host->frame().destroy();
      host->backgroundStops();
      app.onDestroy();
      KillTimer(hwnd, kHoverTimer);
      KillTimer(hwnd, kTickTimer);
      PostQuitMessage(0);
      return 0;
    case WM_NCHITTEST:
      if (auto hit = host->frame().roundedWindowHitTest(lp))
        return *hit;
      break;
    case WM_WINDOWPOSCHANGED:
      host->frame().applyWindowCorners();
      break;
    case WM_ACTIVATE: {
      host->frame().setActive(LOWORD(wp) != WA_INACTIVE);
      // The system gives an activated window the focus itself; with no
      // control focused, Enter and Space would do nothing.
      LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      // A non-zero HIWORD means the window is minimised; then no control is focused.
      if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp) && !host->Focused())
        app.focusMainAction();
      return r;
    }
    case WM_DWMCOMPOSITIONCHANGED:
      host->frame().compositionChanged();
      break;
    case WM_SIZE:
      // The frame's own region and moves must not start a rebuild.
      if (host->frame().updating())
        return 0;
      host->frame().applyWindowCorners();
      // Layout is requested only when the logical size changed and controls exist; a minimise
      // keeps the last size.
      if (wp != SIZE_MINIMIZED && host->resize() && !app.view().controls.empty())
        app.requestLayout();
      return 0;
    case WM_PAINT:
      host->paint();
      return 0;
    case WM_CLOSE:
      // Not passed on, so the window is destroyed only when App decides.
      app.onClose();
      return 0;
    case WM_ERASEBKGND:
      // Returning 1 counts the background as erased, so nothing is erased before WM_PAINT.
      return 1;
    case WM_ACTIVATEAPP:
      diagnostics::Event(app.view().diagnostic, "window.activation active=%t", wp != 0);
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // work stays 0 by 0 when the monitor cannot be read, and MinimumTrackSize receives it as it
      // is.
      Size work{};
      MONITORINFO mi{};
      mi.cbSize = sizeof mi;
      if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
        work = {mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
      }
      Size min = MinimumTrackSize(app.view().admin, app.view().scale, work);
      info->ptMinTrackSize = POINT{min.w, min.h};
      return 0;
    }
    case WM_COMMAND:
      app.onCommandMessage(LOWORD(wp), HIWORD(wp), reinterpret_cast<ControlHandle>(lp));
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the code itself; the mask leaves only the command.
      diagnostics::Event(app.view().diagnostic, "window.system-command code=%#x",
                         static_cast<std::int64_t>(wp & 0xFFF0));
      break;
    case WM_TIMER:
      if (wp == kTickTimer) {
        app.onTickTimer();
        // App is checked again after the tick, and the taskbar is left alone once App is no longer
        // registered.
        if (app.registered())
          host->taskbarTick();
      } else if (wp == kHoverTimer)
        host->animateHover();
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      // Owner-drawn list boxes other than the language combo are the file list; the combo's items
      // and every owner-drawn button have their own painters.
      if (item.CtlType == ODT_LISTBOX && item.CtlID != static_cast<UINT>(kLanguage))
        drawListLine(item, *host);
      else if (item.CtlID == static_cast<UINT>(kLanguage))
        drawLanguageItem(item, app, host->tools());
      else
        drawButton(item, app, host->tools());
      return TRUE;
    }
    case WM_MEASUREITEM:
      // Rows of the no-data list are 22 logical pixels high, the combo's items 24; any other
      // control gets the default.
      if (reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->CtlType == ODT_LISTBOX &&
          wp != static_cast<WPARAM>(kLanguage)) {
        reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight =
            static_cast<UINT>(Scaled(22, app.view().scale));
        return TRUE;
      }
      if (wp == static_cast<WPARAM>(kLanguage)) {
        reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight =
            static_cast<UINT>(Scaled(24, app.view().scale));
        return TRUE;
      }
      break;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
      // After a theme change the window corners are set up again, only for a native frame.
      if (msg == WM_THEMECHANGED && host->frame().native())
        host->frame().initWindowCorners();
      // High contrast switched on or off: repaint in the new colours.
      host->refreshContrast();
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      // In high contrast the system's colours stay; otherwise text, background and brush take the
      // field colours.
      if (host->tools().highContrast)
        break;
      SetTextColor(dc, kTextColor);
      SetBkColor(dc, kFieldColor);
      return reinterpret_cast<LRESULT>(host->brush());
    }
    case WM_DPICHANGED: {
      double old = app.view().scale;
      // The new DPI is in LOWORD: 144 gives scale 1.5.
      app.setScale(LOWORD(wp) / 96.0);
      RECT r{};
      if (lp) {
        // The system's suggested rectangle keeps the window in the same place on the new monitor.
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
        // A 1000 by 700 window going from scale 1 to 1.5 becomes 1500 by 1050, cut to a 1920 by
        // 1040 work area as 1500 by 1040, centred on the old centre and clamped inside the area.
        double ratio = app.view().scale / old;
        LONG w = std::min(static_cast<LONG>((r.right - r.left) * ratio), work.right - work.left);
        LONG h = std::min(static_cast<LONG>((r.bottom - r.top) * ratio), work.bottom - work.top);
        LONG x = std::clamp((r.left + r.right - w) / 2, work.left, work.right - w);
        LONG y = std::clamp((r.top + r.bottom - h) / 2, work.top, work.bottom - h);
        r = RECT{x, y, x + w, y + h};
      }
      SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      host->resize();
      host->frame().applyWindowCorners();
      app.requestLayout();
      return 0;
    }
    // These wakes only need the loop to run once more: processDeferredEvents after each dispatch
    // does the work.
    case static_cast<UINT>(Wake::kLanguage):
    case static_cast<UINT>(Wake::kCommand):
    case static_cast<UINT>(Wake::kLayout):
      return 0;
    case static_cast<UINT>(Wake::kFrame):
      host->frame().redrawWindowFrame();
      return 0;
    case static_cast<UINT>(Wake::kBackground):
      host->backgroundReady();
      return 0;
    case static_cast<UINT>(Wake::kShell):
      host->shellReady();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Looked up at run time, so where user32.dll lacks SetProcessDpiAwarenessContext the call is
// skipped and the process keeps its default awareness.
void setPerMonitorAware() {
  using setContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user = GetModuleHandleW(L"user32.dll");
  auto fn = user ? reinterpret_cast<setContext>(reinterpret_cast<void*>(
                       GetProcAddress(user, "SetProcessDpiAwarenessContext")))
                 : nullptr;
  if (fn)
    fn(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

// The switches of the console and its preview, from the process's own
// command line: "--settings", and only for the console "--preview-config",
// "--preview-icon" and "--preview-source". A later switch wins.
struct startSwitches {
  std::string settings, previewConfig, previewIcon, previewSource;
};

startSwitches readSwitches(bool admin) {
  startSwitches out;
  int argc = 0;
  // argv[0] is the program itself; ScopedLocalMemory frees the array.
  ScopedLocalMemory<wchar_t**> arguments(CommandLineToArgvW(GetCommandLineW(), &argc));
  if (!arguments)
    return out;
  wchar_t** argv = arguments.get();
  // Each switch takes the next argument as its value, so a switch in last place is ignored.
  for (int i = 0; i + 1 < argc; ++i) {
    std::wstring_view a = argv[i];
    std::string value = Narrow(argv[i + 1]);
    if (a == L"--settings")
      out.settings = value;
    else if (admin && a == L"--preview-config")
      out.previewConfig = value;
    else if (admin && a == L"--preview-icon")
      out.previewIcon = value;
    else if (admin && a == L"--preview-source")
      out.previewSource = value;
  }
  return out;
}

// Ctrl+A in one of the window's edit boxes: the classic edit control, which
// the launcher gets without a manifest, only beeps at it.
bool selectsAll(const MSG& msg, HWND main) {
  // Only Ctrl+A without Alt or Shift on a child of the main window; GetKeyState's negative sign
  // marks a key that is held down.
  if (msg.message != WM_KEYDOWN || msg.wParam != 'A' || GetKeyState(VK_CONTROL) >= 0 ||
      GetKeyState(VK_MENU) < 0 || GetKeyState(VK_SHIFT) < 0 || !IsChild(main, msg.hwnd)) {
    return false;
  }
  wchar_t cls[16] = {};
  // Class names are compared without case; a longer name is cut to 15 characters and never equals
  // EDIT.
  GetClassNameW(msg.hwnd, cls, 16);
  return lstrcmpiW(cls, L"EDIT") == 0;
}

}  // namespace

int Run(WindowMode mode, const std::string& version) {
  // A preview is the console's, and shows the player's window.
  bool admin = mode == WindowMode::kAdmin;
  // The thread belongs to COM for the run (the shell dialogs and the
  // accessibility service need it).
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  // Declared first, so COM is left after every other local of Run is gone, the host and its COM
  // objects included.
  ScopeGuard leaveCom([com] {
    if (com)
      CoUninitialize();
  });
  setPerMonitorAware();
  INITCOMMONCONTROLSEX icc{sizeof icc, 0xFF};
  InitCommonControlsEx(&icc);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  std::string executable = PathText(ExecutablePath());

  const startSwitches switches = readSwitches(admin);
  // A preview needs the console mode and --preview-config; a preview icon or source alone starts
  // no preview.
  const bool preview = admin && !switches.previewConfig.empty();
  // Without --settings, admin.cfg next to the executable.
  std::string settingsPath = switches.settings.empty()
                                 ? PathText(PathFromText(executable).parent_path() / "admin.cfg")
                                 : switches.settings;

  diagnostics::SessionPtr session;
  // A session that fails to start leaves session empty, and the run goes on.
  if (auto started = diagnostics::Start(preview ? "preview"
                                        : admin ? "admin"
                                                : "launcher",
                                        kProgramVersion))
    session = *started;
  ScopeGuard closeSession([&session] {
    if (session)
      session->Close();
  });
  (void)loadTranslations();

  Services services = DefaultServices(version);
  Settings settings = Defaults();
  settings.Base = PathText(PathFromText(executable).parent_path());
  settings.Language = services.windowsLanguage();
  std::optional<Error> secretsError;
  std::optional<Error> startWarning;
  if (preview) {
    auto loaded = LoadLauncherPreview(PathFromText(switches.previewConfig));
    if (!loaded) {
      MessageBoxW(nullptr, Widen(loaded.error().message()).c_str(), L"Ошибка предпросмотра",
                  MB_ICONERROR);
      return 1;
    }
    settings = std::move(*loaded);
    if (settings.Language == kAutoLanguage || settings.Language.empty())
      settings.Language = services.windowsLanguage();
    // A preview never updates the launcher itself.
    services.checkRelease = nullptr;
    // From here on the preview runs as the player's window: the host and App both see admin false.
    admin = false;
  } else if (admin) {
    // A distribution build that a kill interrupted is finished or undone
    // before admin.cfg is read: it may be the file that goes back.
    std::optional<Error> recovery;
    if (auto recovered = RecoverDistribution(PathFromText(settingsPath)); !recovered)
      recovery = recovered.error();
    auto loaded = LoadOrCreateSettings(settingsPath);
    if (!loaded) {
      MessageBoxW(nullptr, Widen(loaded.error().message()).c_str(), L"Ошибка admin.cfg",
                  MB_ICONERROR);
      return 1;
    }
    settings = std::move(*loaded);
    // Secrets that fail to load are passed to console->begin, and every target's password is
    // cleared.
    if (auto secrets = loadSecrets(settings); !secrets) {
      secretsError = secrets.error();
      for (auto& t : settings.Packer.Targets)
        t.Password.clear();
    }
    // A failed recovery does not stop the start; it reaches the console as a warning.
    startWarning = recovery;
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The class icons live as long as the class, until the run ends.
  ScopedIcon fileIcon, smallIcon;
  if (preview && !switches.previewIcon.empty()) {
    std::wstring icon = Widen(switches.previewIcon);
    fileIcon.reset(static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXICON),
                                                 GetSystemMetrics(SM_CYICON), LR_LOADFROMFILE)));
    smallIcon.reset(static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE)));
  }
  // The small icon falls back to resource 1 when no preview icon was given or it failed to load.
  if (!smallIcon) {
    smallIcon.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), 0)));
  }
  // LoadIcon's icon is shared by the system and never destroyed.
  wc.hIcon = fileIcon ? fileIcon.get() : LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = smallIcon.get();
  wc.lpszClassName = kMainWindowClass;
  RegisterClassExW(&wc);

  // Declared after the icons and before app, so app is destroyed before the host it uses.
  win32Host host(instance, admin);
  // A preview shows the release version of the settings it previews.
  host.setVersion(version, preview);
  host.refreshContrast();
  AppSetup setup;
  setup.admin = admin;
  std::optional<Error> startupError;
  std::string previewFolder;
  if (admin) {
    setup.configLoaded = true;
  } else if (preview) {
    setup.configLoaded = true;
    previewFolder = PathText(PathFromText(switches.previewConfig).parent_path());
    setup.bootstrap.profile = previewFolder;
  } else if (auto boot = ReadBootstrap(executable)) {
    setup.bootstrap = std::move(*boot);
  } else {
    startupError = boot.error();
  }
  setup.bootstrap.executable = executable;
  // The first scale comes from the screen's DPI: 120 gives 1.25; without a DC the setup's default
  // stays.
  if (ScopedWindowDC screen(nullptr); screen.valid()) {
    int dpi = GetDeviceCaps(screen.get(), LOGPIXELSX);
    if (dpi > 0)
      setup.scale = dpi / 96.0;
  }
  // The modes outlive the App, which points at them until it is gone.
  std::unique_ptr<admin::Console> console;
  std::unique_ptr<admin::PreviewMode> previewMode;
  App app(host, services, std::move(settings), session, std::move(setup));
  if (admin) {
    console = std::make_unique<admin::Console>(app);
    app.setMode(console.get());
  } else if (preview) {
    previewMode = std::make_unique<admin::PreviewMode>(
        switches.previewSource.empty() ? settingsPath : switches.previewSource, previewFolder);
    app.setMode(previewMode.get());
  }
  Placement at = InitialPlacement(admin, app.view().scale,
                                  {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
  // &host becomes the creation parameter that windowProc stores in the window's user data.
  HWND hwnd = CreateWindowExW(0, kMainWindowClass, Widen(app.windowTitle()).c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, at.x, at.y, at.w, at.h,
                              nullptr, nullptr, instance, &host);
  if (!hwnd) {
    diagnostics::Event(session, "%s", "window.create failed");
    return 1;
  }
  // Messages sent while CreateWindowExW ran went to DefWindowProcW; from here on windowProc
  // handles them.
  host.attach(&app, hwnd);
  diagnostics::Event(session, "%s", "window.created native-frame-pending");
  // The brush that WM_CTLCOLOREDIT, WM_CTLCOLORLISTBOX and WM_CTLCOLORSTATIC return for the
  // fields.
  host.setBrush(ScopedBrush(CreateSolidBrush(kFieldColor)));
  host.frame().initWindowCorners();
  host.resize();
  // The tick drives App's onTickTimer and the taskbar progress.
  SetTimer(hwnd, kTickTimer, kTickMilliseconds, nullptr);
  if (console) {
    console->begin(secretsError, startWarning);
    // The face names the administrator may use in the theme styles.
    if (auto fonts =
            writeInstalledFontList(PathFromText(executable).parent_path() / kFontListFileName);
        !fonts) {
      app.reporter().Log("Не удалось обновить fonts.txt: " + fonts.error().message());
    }
    app.showInitialWindow();
  } else if (previewMode) {
    app.showInitialWindow();
    (void)previewMode->startBackground(app);
  } else {
    app.begin(startupError);
  }

  MSG msg;
  BOOL got;
  int exitCode = 0;
  // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) &&
        (msg.hwnd == hwnd || IsChild(hwnd, msg.hwnd))) {
      app.keyboardUsed();
    }
    // Enter clicks the focused button, as Space does; the dialog manager
    // alone would send it to a default button the window does not have.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && GetParent(msg.hwnd) == hwnd &&
        (GetWindowLongW(msg.hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW) {
      // Only the BUTTON class passes; the owner-drawn style bits alone could match a control of
      // another class.
      wchar_t cls[16] = {};
      GetClassNameW(msg.hwnd, cls, 16);
      if (lstrcmpiW(cls, L"BUTTON") == 0) {
        SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
        // Each path that skips the dispatch still runs the deferred events, as the usual path does
        // after dispatching.
        app.processDeferredEvents();
        continue;
      }
    }
    if (selectsAll(msg, hwnd)) {
      // Not translated: its WM_CHAR would only beep.
      SendMessageW(msg.hwnd, EM_SETSEL, 0, -1);
      app.processDeferredEvents();
      continue;
    }
    // IsDialogMessageW moves focus between the controls with Tab and the arrows; a message it
    // handles is not dispatched again.
    if (!IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    app.processDeferredEvents();
  }
  if (got < 0) {
    diagnostics::Event(session, "message-loop.error code=%v", LastSystemError("GetMessage"));
    // After a loop error no WM_DESTROY ended the run, so App is torn down here before the error is
    // shown.
    app.onDestroy();
    MessageBoxW(hwnd, Widen(app.playerMessage(kWindowFailedText)).c_str(),
                Widen(app.windowTitle()).c_str(), MB_ICONERROR);
    exitCode = 1;
  } else {
    // The wParam of WM_QUIT, 0 from PostQuitMessage in WM_DESTROY.
    exitCode = static_cast<int>(msg.wParam);
    diagnostics::Event(session, "message-loop.quit code=%d closing=%t destroyed=%t",
                       static_cast<std::int64_t>(msg.wParam), app.view().closing(),
                       !app.registered());
  }
  diagnostics::Event(session, "%s", "ui.return");
  // App drops its mode before the locals of Run are destroyed.
  app.setMode(nullptr);
  host.clearIcons();
  host.releaseAccessible();
  return exitCode;
}

}  // namespace kestrune::ui
