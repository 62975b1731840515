/*
 * Paints the launcher window and its owner-drawn controls with GDI. Each pass draws into an
 * off-screen bitmap and copies it to the screen with one BitBlt. paintWindow builds a painter over
 * the memory DC, which draws either the console page, the player's main page, another player page
 * or the settings-loading page; the language ring, the labels and the status line then go on top.
 * drawButton, drawLanguageItem and paintLanguageControl each draw one control from App's view and
 * the shared PaintTools, using system colours when high contrast is on. BackgroundPicture holds
 * the worker's scaled copy, paints or stretches it, and reports the colour under a box as last
 * painted.
 */
#include "ui/win32/paint.h"

#include <algorithm>
#include <cmath>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/base/version.h"
#include "core/net/remote_settings.h"
#include "core/platform/files.h"
#include "core/platform/image.h"
#include "core/settings/translations.h"
#include "ui/button_look.h"
#include "ui/colors.h"
#include "ui/ids.h"
#include "ui/page.h"
#include "ui/paint_model.h"
#include "ui/win32/draw.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

constexpr const char* kFace = "Segoe UI";
constexpr const char* kSymbolFace = "Segoe UI Symbol";
constexpr const char* kGlyphFace = "Segoe MDL2 Assets";
constexpr const wchar_t* kWindowSizeGlyph = L"\uE923";
constexpr const wchar_t* kReloadGlyph = L"\u21BB";

// An off-screen bitmap compatible with `target`, selected into a memory DC.
class offscreen {
 public:
  // Sizes are clamped to at least 1, so an empty client area still gets a valid bitmap. The bitmap
  // is selected only when the DC was created. Members are destroyed in reverse order, so the
  // selection, declared last, goes before the bitmap and the DC.
  offscreen(HDC target, int w, int h)
      : memory_(CreateCompatibleDC(target)),
        bitmap_(CreateCompatibleBitmap(target, std::max(w, 1), std::max(h, 1))),
        selected_(memory_.get(), memory_ ? bitmap_.get() : nullptr) {}

  // Callers check this before drawing; if either the DC or the bitmap failed, the pass draws
  // nothing.
  bool ok() const { return memory_ && bitmap_; }
  HDC dc() const { return memory_.get(); }

 private:
  ScopedMemoryDC memory_;
  ScopedBitmap bitmap_;
  ScopedSelectObject selected_;
};

// How far the language selector's ring moves towards white with the focus.
constexpr double kFocusLight = 0.55;

int weightOf(const VisualStyle& style) {
  return style.FontWeight();
}

// Holds the state of one paint pass: the memory DC, the app, the tools and the scale. Its methods
// take logical pixels and turn each edge into device pixels with Scaled(…, s). launcher() sets
// statusBox, and paintWindow reads it later in the same pass, so launcher() must run first.
struct painter {
  HDC dc;
  const App& app;
  PaintTools& tools;
  // Device pixels per logical pixel, taken from the view's scale.
  double s;
  // Where the main page's status line goes (MainPageLayout), once painted.
  Box statusBox{};

  // Player texts are written in Russian and shown in the player's language.
  std::string shown(std::string_view t) const {
    // The console shows its own source texts.
    if (app.view().admin)
      return std::string(t);
    // Player pages pass source texts, and this picks the line for the chosen language.
    return translate(app.view().s.Language, t);
  }
  // Uses a fixed face at weight 400. t goes through shown(), so callers pass the untranslated
  // source text.
  void text(std::string_view t, int x, int y, int w, int h, double size, Color color, UINT flags) {
    drawTextFont(dc, tools.fonts, s, shown(t), x, y, w, h, size, kFace, color, 400, flags);
  }
  void
  visualText(std::string_view t, int x, int y, int w, int h, UINT flags, const VisualStyle& style) {
    // The style's colour falls back to kTextColor when the theme gives none.
    Color color = themeColor(style.Color, kTextColor);
    if (tools.highContrast)
      color = GetSysColor(COLOR_WINDOWTEXT);
    // Unlike text(), the string is drawn exactly as given; accentText translates before it calls
    // this.
    drawTextFont(dc, tools.fonts, s, t, x, y, w, h, static_cast<double>(style.Size), style.Font,
                 color, weightOf(style), flags);
  }
  void accentText(std::string_view t, int x, int y, int w, int h, UINT flags) {
    visualText(shown(t), x, y, w, h, flags, app.view().s.Theme.Accent);
  }
  // Each edge is scaled on its own, so neighbouring fills share device edges with no gaps.
  void fillLogical(int l, int t, int r, int b, Color c) {
    fill(dc, Scaled(l, s), Scaled(t, s), Scaled(r, s), Scaled(b, s), c);
  }

  // The launcher's own warning takes the progress heading's place, except
  // while the launcher updates itself.
  bool warningHeading() const {
    return !app.view().launcherWarning.empty() && !app.view().selfUpdating();
  }
  // The progress panel's heading as the player reads it.
  std::string heading() const {
    return app.playerMessage(warningHeading() ? app.view().launcherWarning
                                              : ProgressHeading(app.view()));
  }

  // Places its parts at logical offsets from (x, y). The heading sits at 16, or a red wrapped
  // warning sits at 10 in a 44-high box. A 6-pixel track runs from 61 to 67 with the accent bar
  // over it, and the counts sit at 78. The current file goes at 108, but only when the panel is at
  // least 140 high; the console's 104-high panel leaves it out.
  void progress(int x, int y, int w, int h) {
    panel(dc, x, y, w, h, s);
    const Progress& p = app.view().snapshot;
    if (!warningHeading()) {
      text(heading(), x + 20, y + 16, w - 40, 28, 20, kTextColor, DT_SINGLELINE);
    } else {
      text(heading(), x + 20, y + 10, w - 40, 44, 14, Hex(0xFF5555), DT_WORDBREAK);
    }
    fillLogical(x + 20, y + 61, x + w - 20, y + 67, kLineColor);
    int bar = ProgressBarLength(w - 40, p.Done, p.Total);
    // A zero-length bar, for example when nothing is counted yet, leaves only the track showing.
    if (bar > 0)
      fillLogical(x + 20, y + 61, x + 20 + bar, y + 67, accentColor(app.view().s.Theme));
    text(ProgressCountsLine(p), x + 20, y + 78, w - 40, 24, 14, kMutedTextColor, DT_SINGLELINE);
    if (h >= 140) {
      // With no file name a general line is shown instead. Either text goes through playerMessage,
      // and DT_PATH_ELLIPSIS shortens the middle of a long path.
      std::string file = p.File.empty() ? "Проверка, загрузка и установка файлов" : p.File;
      text(app.playerMessage(file), x + 20, y + 108, w - 40, 24, 12, kMutedTextColor,
           DT_SINGLELINE | DT_PATH_ELLIPSIS);
    }
  }

  // The console's header band, title and panels, under its controls.
  void adminPage() {
    const int W = app.view().width, H = app.view().height;
    // The header band is 68 logical pixels high and fades from a lighter grey to the window
    // background.
    gradient(dc, 0, 0, Scaled(W, s), Scaled(68, s), Hex(0x2F2F2F), kBackgroundColor);
    // Drawn with drawTextFont directly rather than text(), so no translation step applies.
    drawTextFont(dc, tools.fonts, s, "Конструктор", 30, 22, 700, 36, 26, kFace, kTextColor, 400,
                 DT_SINGLELINE);
    // Right-aligned in a 226-wide box from W-308, so the version ends 82 pixels from the right
    // edge.
    drawTextFont(dc, tools.fonts, s, "VELMORIC TOOLS  /  " + std::string(kProgramVersion), W - 308,
                 31, 226, 20, 12, kFace, kMutedTextColor, 400, DT_SINGLELINE | DT_RIGHT);
    fillLogical(30, 126, W - 30, 127, kLineColor);
    // Page 0 gets two panels: the left one is 494 wide from x=18, and the right one runs from 528
    // to W-18. Every panel stops 53 pixels above the bottom, which leaves room for the status
    // line.
    if (app.view().page == 0) {
      panel(dc, 18, 140, 494, H - 193, s);
      panel(dc, 528, 140, W - 546, H - 193, s);
    } else {
      panel(dc, 18, 140, W - 36, H - 193, s);
    }
  }
  // The console's progress panel, status line and missing-keys warning,
  // over its labels.
  void adminStatus() {
    const int W = app.view().width, H = app.view().height;
    if (app.view().page == 0)
      progress(540, 155, W - 570, 104);
    if (!app.view().status.empty())
      accentText(app.view().status, 30, H - 46, W - 60, 38, DT_WORDBREAK);
    if (!app.view().s.MissingKeys.empty()) {
      // Painted after the status line: it first blanks the same band, so this warning replaces any
      // status text there.
      fillLogical(30, H - 46, W - 30, H - 6, kBackgroundColor);
      drawTextFont(dc, tools.fonts, s,
                   Format("В admin.cfg не указано параметров: %d. Список — в журнале упаковщика. "
                          "Сохраните настройки, чтобы добавить их.",
                          static_cast<std::int64_t>(app.view().s.MissingKeys.size())),
                   30, H - 46, W - 60, 38, 13, kFace, Hex(0xFFC460), 400, DT_WORDBREAK);
    }
  }

  // The height of one line of a theme style's font, in logical pixels.
  int lineHeight(const VisualStyle& style) {
    // The font stays selected only for this call. The device height is divided by s and rounded
    // up; for example, tmHeight 19 at s=1.5 gives ceil(12.67)=13.
    ScopedSelectObject font(
        dc, tools.fonts.namedFont(style.Font, static_cast<double>(style.Size), weightOf(style), s));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    return static_cast<int>(std::ceil(tm.tmHeight / s));
  }
  // The size of `t` wrapped at a logical width in a theme style's font, in
  // logical pixels: its widest line and its height.
  Size wrappedSize(std::string_view t, const VisualStyle& style, int width, UINT wrap) {
    // Empty text or no width measures as zero, so callers get a zero box with no DC work.
    if (t.empty() || width <= 0)
      return {};
    ScopedSelectObject font(
        dc, tools.fonts.namedFont(style.Font, static_cast<double>(style.Size), weightOf(style), s));
    std::wstring wide = Widen(t);
    // With a zero height, DT_CALCRECT grows the bottom to fit the wrapped text, while the scaled
    // width stays the wrap limit.
    RECT r{0, 0, Scaled(width, s), 0};
    DrawTextExW(dc, wide.data(), static_cast<int>(wide.size()), &r,
                DT_CALCRECT | DT_NOPREFIX | (wrap & ~DT_END_ELLIPSIS), nullptr);
    // Both sides are rounded up when turned back to logical pixels, so the plate never falls short
    // of the text.
    return {static_cast<int>(std::ceil((r.right - r.left) / s)),
            static_cast<int>(std::ceil((r.bottom - r.top) / s))};
  }

  // A text over the background picture: where the picture under it is too
  // bright (or too dark) for the text's colour, a light translucent plate
  // with rounded corners behind the lines it takes makes it readable (the
  // text lifted towards white where the theme's colour would need a dark
  // band).
  void overPicture(std::string_view t, const Box& b, UINT flags, const VisualStyle& style) {
    if (t.empty() || b.h <= 0 || b.w <= 0)
      return;
    Color color = themeColor(style.Color, kTextColor);
    if (!tools.highContrast) {
      // light is true when the text colour stands out more from black than from white. It tells
      // under() which end of the picture's brightness matters.
      const bool light = contrast(color, kBlack) >= contrast(color, kWhite);
      const Size text = wrappedSize(t, style, b.w, flags);
      // The plate covers the text actually wrapped, capped to the box, so a short title gets a
      // short plate.
      const int w = std::min(text.w, b.w), h = std::min(text.h, b.h);
      // Where no picture is painted under the box, no plate is drawn and the theme colour stays.
      if (auto under = tools.background.under(b.x, b.y, w, h, s, light)) {
        const TextOverPicture look = readableOverPicture(
            color, *under, readableContrast(static_cast<double>(style.Size), weightOf(style)));
        color = look.text;
        constexpr int kMargin = 6, kCorner = 6;
        // The plate reaches 6 logical pixels past the text on the left and right, and 3
        // (kMargin/2) above and below.
        translucentRoundedFill(dc, Scaled(b.x - kMargin, s), Scaled(b.y - kMargin / 2, s),
                               Scaled(b.x + w + kMargin, s), Scaled(b.y + h + kMargin / 2, s),
                               Scaled(kCorner, s), look.plate.color, look.plate.alpha);
      }
    }
    // High contrast skips the plate entirely and uses the system text colour.
    if (tools.highContrast)
      color = GetSysColor(COLOR_WINDOWTEXT);
    drawTextFont(dc, tools.fonts, s, t, b.x, b.y, b.w, b.h, static_cast<double>(style.Size),
                 style.Font, color, weightOf(style), flags);
  }

  // Measures first, then draws back to front. Line heights and an attention-text height callback
  // feed MainPageLayout. Then come the news panel, the picture, the texts over it, the attention
  // panel, the progress panel and the footer.
  void launcher() {
    const int W = app.view().width, H = app.view().height;
    const Theme& th = app.view().s.Theme;
    LauncherText texts = app.view().s.LauncherText();
    News attention = app.view().s.Attention();
    // DT_EDITCONTROL leaves out a last line that would show only in part.
    const UINT wrap = DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL;
    LauncherLines lines{lineHeight(th.NewsTitle), lineHeight(th.NewsText), lineHeight(th.Subtitle)};
    // The layout calls this with widths it tries, and gets the attention text's wrapped height at
    // that width.
    LauncherLayout l = MainPageLayout(W, H, lines, [&](int width) {
      return wrappedSize(attention.Text, th.AttentionText, width, wrap).h;
    });
    panel(dc, l.newsPanel.x, l.newsPanel.y, l.newsPanel.w, l.newsPanel.h, s);
    // This must come before overPicture: paint() records where the picture went, and under() reads
    // that placement.
    tools.background.paint(dc, l.picture.x, l.picture.y, l.picture.w, l.picture.h, s);
    auto draw = [&](std::string_view t, const Box& b, UINT flags, const VisualStyle& style) {
      // The layout gives zero-height boxes to parts it leaves out, and those are skipped.
      if (b.h > 0)
        visualText(t, b.x, b.y, b.w, b.h, flags, style);
    };
    overPicture(texts.NewsTitle, l.newsTitle, wrap, th.NewsTitle);
    overPicture(texts.NewsText, l.newsText, wrap, th.NewsText);
    overPicture(texts.Subtitle, l.subtitle, wrap, th.Subtitle);

    panel(dc, l.attentionPanel.x, l.attentionPanel.y, l.attentionPanel.w, l.attentionPanel.h, s);
    fillLogical(l.attentionTitle.x, l.separatorY, l.attentionTitle.x + l.attentionTitle.w,
                l.separatorY + 1, kLineColor);
    draw(attention.Title, l.attentionTitle, DT_SINGLELINE | DT_END_ELLIPSIS, th.AttentionTitle);
    draw(attention.Text, l.attentionText, wrap, th.AttentionText);

    progress(l.progress.x, l.progress.y, l.progress.w, l.progress.h);
    // The status line is drawn later by paintWindow, after the labels, in this box.
    statusBox = l.status;

    auto [footer, n] = launcherFooterVersion(dc, app, tools);
    // The footer starts at x=229 and is n logical pixels wide. The rate line starts at n+285 and
    // is W-n-621 wide, so it stays 56 pixels clear of the footer.
    drawTextFont(dc, tools.fonts, s, footer, 229, H - 38, n, 24, 12, kFace, kMutedTextColor, 400,
                 DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER);
    // The rate line shows only during a run that has fetched or will fetch bytes.
    if (app.view().running() &&
        (app.view().snapshot.Bytes > 0 || app.view().snapshot.ToDownload > 0)) {
      // The rate is measured on a steady clock; with no time passed yet
      // there is none to show, and the line says what the run will fetch.
      std::string rate = TransferText(app.view().snapshot.Bytes, app.view().transferRate,
                                      app.view().snapshot.ToDownload);
      text(rate, n + 285, H - 38, W - n - 621, 24, 12, kMutedTextColor,
           DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER);
    }
  }

  // The language selector's ring; with the keyboard focus on the selector
  // the ring lights up (the selector draws no focus box of its own).
  void languageFrame(bool focused) {
    const RECT& f = tools.languageFrame;
    // A zero right edge means no frame rectangle has been set, so nothing is drawn.
    if (f.right == 0)
      return;
    Color ring = themeColor(app.view().s.Theme.Controls.LanguageBorder.value, Hex(0x32CD32));
    if (focused)
      ring = mixColor(ring, kWhite, kFocusLight);
    if (tools.highContrast)
      ring = GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_WINDOWTEXT);
    // Two fills draw the ring: the outer one in the ring colour with radius 16, and an inner field
    // colour inset 3 pixels with radius 10. Together they leave a 3-pixel rounded band.
    smoothRoundedGradient(dc, f.left, f.top, f.right, f.bottom, Scaled(16, s), ring, ring);
    int d = Scaled(3, s);
    smoothRoundedGradient(dc, f.left + d, f.top + d, f.right - d, f.bottom - d, Scaled(10, s),
                          kFieldColor, kFieldColor);
  }
};

}  // namespace

bool HighContrastOn() {
  // cbSize must be set before the query. A failed query reads as high contrast being off.
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof hc;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) &&
         (hc.dwFlags & HCF_HIGHCONTRASTON);
}

std::pair<std::string, int> launcherFooterVersion(HDC dc, const App& app, PaintTools& tools) {
  // In the console's preview the version comes from the previewed settings' self-update entry;
  // otherwise it is the stamped version.
  std::string text = FooterText(tools.preview ? app.view().s.SelfUpdate.Version : tools.version);
  RECT r{0, 0, 0, 0};
  std::wstring wide = Widen(text);
  // Measured in the same 12-point face and weight that the footer is drawn with, at the view's
  // scale. FooterWidth then turns the device width into the width the caller lays out with.
  ScopedSelectObject font(dc, tools.fonts.namedFont(kFace, 12, 400, app.view().scale));
  DrawTextExW(dc, wide.data(), static_cast<int>(wide.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX, nullptr);
  return {text, FooterWidth(r.right - r.left, app.view().scale)};
}

void paintWindow(HWND hwnd, const App& app, PaintTools& tools) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  // Without a DC there is nothing to pair with EndPaint, so the pass ends here.
  if (!dc)
    return;
  const double s = app.view().scale;
  const int W = app.view().width, H = app.view().height;
  RECT client{};
  GetClientRect(hwnd, &client);
  {
    // Sized to the client rectangle in device pixels, not to the view's logical W and H.
    offscreen off(dc, client.right, client.bottom);
    if (off.ok()) {
      HDC m = off.dc();
      Color base = tools.highContrast ? GetSysColor(COLOR_WINDOW) : kBackgroundColor;
      fill(m, 0, 0, client.right, client.bottom, base);
      painter p{m, app, tools, s};
      const Color titleColor = tools.highContrast ? GetSysColor(COLOR_WINDOWTEXT) : kTextColor;
      // The page body is painted first, then the language ring, the labels and the status. Later
      // parts draw over earlier ones.
      if (app.view().admin) {
        p.adminPage();
      } else if (app.view().configLoaded) {
        if (app.view().page == 0)
          p.launcher();
        else
          p.text(app.view().page == 2 ? "Журнал обновления" : "Настройки лаунчера", 34, 28, 800, 40,
                 28, titleColor, DT_SINGLELINE);
      } else {
        drawTextFont(m, tools.fonts, s, app.windowTitle(), 34, 28, W - 120, 40, 28, kFace,
                     titleColor, 400, DT_SINGLELINE);
        p.text(
            app.view().loadingSettings() ? "Получение настроек" : "Не удалось загрузить настройки",
            34, 96, W - 68, 36, 22, titleColor, DT_SINGLELINE);
      }
      HWND focus = GetFocus();
      // The ring lights only when keyboard cues are on and the language control itself has the
      // focus.
      p.languageFrame(app.view().keyboardCues && focus && focus == GetDlgItem(hwnd, kLanguage));
      // Labels are drawn after the panels so that they sit on top of them.
      for (const auto& l : app.view().labels) {
        // Labels were translated when the page was built.
        drawTextFont(m, tools.fonts, s, l.caption, l.x, l.y, l.w, l.h, 13, kFace,
                     tools.highContrast ? GetSysColor(COLOR_WINDOWTEXT) : kMutedTextColor, 400,
                     DT_WORDBREAK);
      }
      if (app.view().admin) {
        p.adminStatus();
      } else if (!app.view().status.empty()) {
        std::string status = app.playerMessage(app.view().status);
        // Before the settings load, the status is a wrapped red message 176 pixels above the
        // bottom.
        if (!app.view().configLoaded) {
          drawTextFont(m, tools.fonts, s, status, 34, H - 176, W - 68, 60, 14, kFace, Hex(0xFF7070),
                       400, DT_WORDBREAK);
        } else if (app.view().page == 0) {
          // statusBox was set earlier in this pass by launcher(). StatusLineText joins the status
          // with the progress heading.
          const Box& b = p.statusBox;
          p.visualText(StatusLineText(status, p.heading()), b.x, b.y, b.w, b.h,
                       DT_SINGLELINE | DT_END_ELLIPSIS, app.view().s.Theme.Accent);
        } else {
          p.visualText(status, 30, H - 46, W - 226, 38, DT_WORDBREAK, app.view().s.Theme.Accent);
        }
      }
      // The whole frame reaches the screen in this one copy.
      BitBlt(dc, 0, 0, client.right, client.bottom, m, 0, 0, SRCCOPY);
    }
  }
  EndPaint(hwnd, &ps);
}

void drawButton(const DRAWITEMSTRUCT& item, const App& app, PaintTools& tools) {
  const int id = static_cast<int>(item.CtlID);
  const double s = app.view().scale;
  auto kindIt = app.view().buttons.find(id);
  // An id with no entry gets an empty kind, and so the default look and the default font.
  std::string kind = kindIt == app.view().buttons.end() ? "" : kindIt->second;
  ButtonInput in;
  in.kind = kind;
  // The tab of the page shown is drawn in the primary look.
  in.primary = kind == "primary" || kind == "tab_active";
  in.itemState = item.itemState;
  // No ring before the player used the keyboard (Wine never sets the flag).
  if (!app.view().keyboardCues)
    in.itemState |= kItemNoFocusRect;
  // The hover animation's current value for this button; the frameless check treats values above 0
  // as hovered.
  in.hover = tools.hover.value(id);
  in.running = app.view().running();
  in.highContrast = tools.highContrast;
  if (in.highContrast) {
    in.systemFace = GetSysColor(COLOR_BTNFACE);
    in.systemText = GetSysColor(COLOR_BTNTEXT);
    in.systemGrayText = GetSysColor(COLOR_GRAYTEXT);
    in.systemHighlight = GetSysColor(COLOR_HIGHLIGHT);
  }
  ButtonLook look = buttonLook(app.view().s.Theme, in);

  const RECT& rc = item.rcItem;
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // The button is drawn at (0, 0) in its own bitmap, then copied to rcItem's corner.
  offscreen off(item.hDC, w, h);
  if (!off.ok())
    return;
  HDC m = off.dc();
  Color base = tools.highContrast ? GetSysColor(COLOR_WINDOW) : kBackgroundColor;
  fill(m, 0, 0, w, h, base);
  const bool link = kind == "link";
  // A check button is a box and its caption on the window's background; its
  // row shows a frame only while hovered, pressed or focused.
  const bool frameless =
      kind == "check" && (look.disabled || (!look.focused && !look.pressed && in.hover <= 0));
  if (!frameless) {
    // The outer rounded shape, radius 12, is the border colour, with its second colour mixed 20%
    // toward the background.
    smoothRoundedGradient(m, 0, 0, w, h, Scaled(12, s), look.border,
                          mixColor(look.border, base, 0.2));
    int e = look.borderWidth;
    // Link buttons get a dark 1-pixel ring and then a border-tinted gradient 2 pixels in, under
    // the face.
    if (link) {
      int a = Scaled(1, s), b = Scaled(2, s);
      smoothRoundedGradient(m, a, a, w - a, h - a, Scaled(10, s), Hex(0x181220), Hex(0x181220));
      smoothRoundedGradient(m, b, b, w - b, h - b, Scaled(8, s),
                            mixColor(look.border, look.top, 0.35),
                            mixColor(look.border, look.bottom, 0.55));
    }
    // The face is inset by the border width, and its radius shrinks by twice that width to keep
    // the corners concentric. For example, e=2 at s=1.5 gives floor(1.5×8+0.5)=12.
    int in2 = Scaled(e, s);
    smoothRoundedGradient(m, in2, in2, w - in2, h - in2,
                          static_cast<int>(std::floor(s * (12 - 2 * e) + 0.5)), look.top,
                          look.bottom);
  }

  // Font and caption.
  const Theme& th = app.view().s.Theme;
  std::string face = kFace;
  double size = 14;
  int weight = 400;
  // The first matching kind wins. Play uses the accent face, at least 18 points and bold; links
  // use the theme's button style; glyph buttons use symbol faces; other primary buttons use the
  // accent style.
  if (kind == "play") {
    face = th.Accent.Font;
    size = std::max<double>(static_cast<double>(th.Accent.Size), 18);
    weight = 700;
  } else if (link) {
    face = th.Buttons.Font;
    size = static_cast<double>(th.Buttons.Size);
    weight = th.Buttons.FontWeight();
  } else if (kind == "reload") {
    face = kSymbolFace;
    size = 20;
  } else if (kind == "window_size") {
    face = kGlyphFace;
    size = 16;
  } else if (in.primary) {
    face = th.Accent.Font;
    size = static_cast<double>(th.Accent.Size);
    weight = th.Accent.FontWeight();
  }
  // A dark caption is raised to at least weight 600.
  if (look.darkCaption)
    weight = std::max(weight, 600);
  SetBkMode(m, TRANSPARENT);
  SetTextColor(m, look.text);
  ScopedSelectObject font(m, tools.fonts.namedFont(face, size, weight, s));
  // A pressed button moves its caption and glyph down by one logical pixel.
  const int down = look.pressed ? Scaled(1, s) : 0;
  RECT tr{Scaled(10, s), down, w - Scaled(10, s), h};
  if (link) {
    tr.left += Scaled(6, s);
    tr.right -= Scaled(6, s);
  }
  UINT flags = DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
  std::wstring caption;
  if (kind == "check") {
    // The 16-pixel box is centred vertically at x=10, and its caption starts 28 pixels further
    // right.
    int z = Scaled(16, s);
    int left = Scaled(10, s), top = (h - z) / 2;
    roundedGradient(m, left, top, left + z, top + z, Scaled(3, s), look.box, kLineColor);
    roundedGradient(m, left + 1, top + 1, left + z - 1, top + z - 1, Scaled(2, s), kFieldColor,
                    kFieldColor);
    auto on = app.view().checks.find(id);
    // A check button with no entry in checks is drawn unchecked.
    if (on != app.view().checks.end() && on->second) {
      Color a = accentColor(th);
      roundedGradient(m, left + 1, top + 1, left + z - 1, top + z - 1, Scaled(2, s), a,
                      mixColor(a, kBackgroundColor, 0.2));
      // The tick is drawn in the background colour on the accent fill, then the caption colour is
      // restored.
      SetTextColor(m, kBackgroundColor);
      RECT box{left, top, left + z, top + z};
      DrawTextW(m, L"\u2713", 1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      SetTextColor(m, look.text);
    }
    tr.left += Scaled(28, s);
  } else {
    flags |= DT_CENTER;
  }
  if (kind == "reload" || kind == "window_size") {
    // The glyph area is inset 3 pixels and moves down with the press like the caption.
    RECT gr{Scaled(3, s), Scaled(3, s) + down, w - Scaled(3, s), h - Scaled(3, s) + down};
    const wchar_t* glyph = kind == "reload" ? kReloadGlyph : kWindowSizeGlyph;
    // A face the machine lacks draws these as nothing: draw them with lines.
    if (hasGlyphs(m, glyph)) {
      DrawTextW(m, glyph, 1, &gr, flags);
    } else if (kind == "reload") {
      drawReloadGlyph(m, gr, look.text, s);
    } else {
      drawWindowSizeGlyph(m, gr, look.text, s);
    }
  } else {
    int n = GetWindowTextLengthW(item.hwndItem);
    // The buffer has room for the terminator and is then cut to the count actually copied. A
    // negative length counts as empty.
    caption.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, L'\0');
    n = GetWindowTextW(item.hwndItem, caption.data(), n + 1);
    caption.resize(static_cast<std::size_t>(std::max(n, 0)));
    // Some buttons are narrow for their captions in a wide face or a long
    // language (the console's, the Greek "Журнал"): the caption steps down
    // a size or two before it is cut.
    for (double smaller = size - 1; smaller >= size - 3; smaller -= 1) {
      RECT need{0, 0, 0, 0};
      DrawTextExW(m, caption.data(), static_cast<int>(caption.size()), &need,
                  DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX, nullptr);
      if (need.right - need.left <= tr.right - tr.left)
        break;
      SelectObject(m, tools.fonts.namedFont(face, smaller, weight, s));
    }
    DrawTextExW(m, caption.data(), static_cast<int>(caption.size()), &tr, flags, nullptr);
  }
  // The dotted focus rectangle is drawn only in high contrast, 4 pixels inside the edge.
  if (look.focused && !look.disabled && tools.highContrast) {
    RECT focus{Scaled(4, s), Scaled(4, s), w - Scaled(4, s), h - Scaled(4, s)};
    DrawFocusRect(m, &focus);
  }
  BitBlt(item.hDC, rc.left, rc.top, w, h, m, 0, 0, SRCCOPY);
}

static void drawLanguageText(HDC dc,
                             PaintTools& tools,
                             double s,
                             int left,
                             int top,
                             int right,
                             int bottom,
                             int index,
                             Color color) {
  // An index outside kLanguageChoices, such as -1 when nothing is selected, draws nothing.
  if (index < 0 || index >= static_cast<int>(std::size(kLanguageChoices)))
    return;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  ScopedSelectObject font(dc, tools.fonts.namedFont(kFace, 14, 400, s));
  RECT r{left, top, right, bottom};
  std::wstring wide = Widen(kLanguageChoices[index].caption);
  DrawTextExW(dc, wide.data(), static_cast<int>(wide.size()), &r,
              DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX, nullptr);
}

void drawLanguageItem(const DRAWITEMSTRUCT& item, const App& app, PaintTools& tools) {
  const double s = app.view().scale;
  // Restores the list's DC state after the colours and font set here.
  ScopedSaveDC saved(item.hDC);
  Color background = tools.highContrast ? GetSysColor(COLOR_WINDOW) : kFieldColor;
  Color text = tools.highContrast ? GetSysColor(COLOR_WINDOWTEXT) : kTextColor;
  // The combo box marks the item under the mouse (or the keyboard) in its
  // open list with ODS_SELECTED; the selection field itself is never lit.
  if ((item.itemState & kItemSelected) && !(item.itemState & kItemComboEdit)) {
    // The lit item takes the theme's button hover colour, with a text colour picked to read on it.
    background = tools.highContrast
                     ? GetSysColor(COLOR_HIGHLIGHT)
                     : themeColor(app.view().s.Theme.Controls.ButtonHover.value, Hex(0x8B46CF));
    text = tools.highContrast ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                              : readableButtonText(kTextColor, background, background);
  }
  const RECT& r = item.rcItem;
  fill(item.hDC, r.left, r.top, r.right, r.bottom, background);
  // itemID indexes kLanguageChoices. The text is inset 8 pixels on the left and 4 on the right.
  drawLanguageText(item.hDC, tools, s, r.left + Scaled(8, s), r.top, r.right - Scaled(4, s),
                   r.bottom, static_cast<int>(item.itemID), text);
}

// Paints the closed selector off screen: a dark 1-pixel frame, a rounded field, an arrow cell 24
// pixels wide at the right, and the selected language's name.
void paintLanguageControl(HWND combo, HDC dc, const App& app, PaintTools& tools) {
  RECT c{};
  GetClientRect(combo, &c);
  if (c.right <= 0 || c.bottom <= 0)
    return;
  const double s = app.view().scale;
  offscreen off(dc, c.right, c.bottom);
  if (!off.ok())
    return;
  HDC m = off.dc();
  fill(m, 0, 0, c.right, c.bottom, Hex(0x111111));
  int one = Scaled(1, s);
  smoothRoundedGradient(m, one, one, c.right - one, c.bottom - one, Scaled(6, s), Hex(0x252525),
                        kFieldColor);
  int b = Scaled(2, s);
  RECT arrow{c.right - b - Scaled(24, s), b, c.right - b, c.bottom - b};
  double v = tools.hover.value(-kLanguage);
  Color h = themeColor(app.view().s.Theme.Controls.LanguageArrowHover.value, Hex(0x8B46CF));
  // v blends from the resting greys toward the arrow's hover colour: fully at the top edge, 60% at
  // most at the top and 30% at the bottom.
  Color border = mixColor(Hex(0x4C4C4C), mixColor(h, kTextColor, 0.5), v);
  Color top = mixColor(Hex(0x3A3A3A), h, 0.6 * v);
  Color bottom = mixColor(Hex(0x242424), h, 0.3 * v);
  // While the list is open, both arrow colours move 18% toward black.
  if (SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) {
    top = mixColor(top, kBlack, 0.18);
    bottom = mixColor(bottom, kBlack, 0.18);
  }
  smoothRoundedGradient(m, arrow.left, arrow.top, arrow.right, arrow.bottom, Scaled(4, s), border,
                        Hex(0x181818));
  smoothRoundedGradient(m, arrow.left + one, arrow.top + one, arrow.right - one, arrow.bottom - one,
                        Scaled(2, s), top, bottom);
  // A disabled selector shows its arrow and text in the muted colour.
  Color text = IsWindowEnabled(combo) ? kTextColor : kMutedTextColor;
  SetBkMode(m, TRANSPARENT);
  SetTextColor(m, text);
  {
    ScopedSelectObject symbols(m, tools.fonts.namedFont(kSymbolFace, 16, 400, s));
    // Without the arrow glyph in the face, the arrow is drawn with lines instead.
    if (hasGlyphs(m, L"\u25BE")) {
      DrawTextW(m, L"\u25BE", 1, &arrow, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    } else {
      drawDropArrow(m, arrow, text, s);
    }
  }
  int selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
  // CB_GETCURSEL gives -1 when nothing is selected, and drawLanguageText then draws no name.
  drawLanguageText(m, tools, s, b + Scaled(8, s), b, arrow.left - Scaled(5, s), c.bottom - b,
                   selected, text);
  BitBlt(dc, 0, 0, c.right, c.bottom, m, 0, 0, SRCCOPY);
}

// ---- background ----

BackgroundPicture::BackgroundPicture()
    : work_([this] {
        // Runs when background work finishes and wakes the window if one has been given. It reads
        // window_ atomically because notify() stores it from the window thread.
        if (HWND w = window_.load())
          PostMessageW(w, static_cast<UINT>(Wake::kBackground), 0, 0);
      }) {}

void BackgroundPicture::load(const Settings& s, diagnostics::SessionPtr log) {
  // The old copy is dropped at once, so paint() and under() stop using it until the new picture is
  // scaled.
  scaled_.reset();
  bits_ = nullptr;
  scaledW_ = scaledH_ = 0;
  scalings_ = 0;
  // The settings are copied into the job and the log is moved in, so the job does not depend on
  // the caller's objects.
  work_.Load([s, log = std::move(log)] {
    diagnostics::Event(log, "background.decode-start");
    return DecodeBackground(s);
  });
}

std::optional<std::string> BackgroundPicture::takeFinished() {
  // A finished scaling is copied into a 32-bit DIB section. If that fails, the previous copy and
  // its size stay.
  BackgroundWork::Finished done = work_.Take();
  if (done.scaled) {
    const int dw = done.scaled->width, dh = done.scaled->height;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = dw;
    // A negative height makes the DIB top-down, so rows keep the order of the BGRA buffer.
    bi.bmiHeader.biHeight = -dh;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    ScopedBitmap made(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (made && bits) {
      std::copy(done.scaled->bgra.begin(), done.scaled->bgra.end(),
                static_cast<std::uint8_t*>(bits));
      scaled_ = std::move(made);
      bits_ = static_cast<const std::uint8_t*>(bits);
      scaledW_ = dw;
      scaledH_ = dh;
      // Counts only the copies the window actually received.
      ++scalings_;
    }
  }
  return done.problem;
}

std::optional<Color> BackgroundPicture::under(int x, int y, int w, int h, double s, bool light)
    const {
  // Answers from the last paint only; with no copy or no recorded placement there is nothing to
  // report.
  if (!scaled_ || !bits_ || shown_.w <= 0 || shown_.h <= 0)
    return std::nullopt;
  // From the window's device pixels to the copy's (they differ while a new
  // size is being scaled and the last copy is stretched).
  auto across = [&](int v, int from, int shown, int copy) {
    // Maps a logical edge into the copy's pixels. For example, with the picture shown 800 device
    // pixels wide from 0, a 600-wide copy, and x=100 at s=1, this gives 100×600/800=75. The 64-bit
    // product keeps the multiply from overflowing.
    return static_cast<int>(static_cast<std::int64_t>(Scaled(v, s) - from) * copy / shown);
  };
  const int left = across(x, shown_.x, shown_.w, scaledW_);
  const int top = across(y, shown_.y, shown_.h, scaledH_);
  const int right = across(x + w, shown_.x, shown_.w, scaledW_);
  const int bottom = across(y + h, shown_.y, shown_.h, scaledH_);
  // A box wholly outside the copy reports nothing.
  if (right <= 0 || bottom <= 0 || left >= scaledW_ || top >= scaledH_)
    return std::nullopt;
  return PictureUnder(bits_, scaledW_, scaledH_, Box{left, top, right - left, bottom - top}, light);
}

void BackgroundPicture::paint(HDC dc, int x, int y, int w, int h, double s) {
  // Cleared first, so under() reports nothing when this paint puts no picture down.
  shown_ = {};
  if (w <= 0 || h <= 0 || !work_.HasPicture())
    return;
  int dx = Scaled(x, s), dy = Scaled(y, s), dw = Scaled(w, s), dh = Scaled(h, s);
  shown_ = {dx, dy, dw, dh};
  // A new scaling is asked for whenever the held copy is missing or a different size from the
  // device box.
  if (!scaled_ || scaledW_ != dw || scaledH_ != dh)
    work_.Scale(w, h, dw, dh);
  if (!scaled_)
    return;  // the plain background until the first copy is ready
  ScopedMemoryDC mem(CreateCompatibleDC(dc));
  if (!mem)
    return;
  ScopedSelectObject picture(mem.get(), scaled_.get());
  // When the sizes match, the copy is drawn one to one with no stretching.
  if (scaledW_ == dw && scaledH_ == dh) {
    BitBlt(dc, dx, dy, dw, dh, mem.get(), 0, 0, SRCCOPY);
    return;
  }
  // A quick stretch of the last copy while the new size is scaled.
  int mode = SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, dx, dy, dw, dh, mem.get(), 0, 0, scaledW_, scaledH_, SRCCOPY);
  SetStretchBltMode(dc, mode);
}

}  // namespace kestrune::ui
