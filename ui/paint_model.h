// What the main page's painters show, computed without a window: the
// progress bar's length and counts line, sizes and the transfer rate for
// people, the footer version, and how the background picture is cropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/update/progress.h"
#include "ui/colors.h"

namespace kestrune::ui {

// Done / Total, 0 when Total is below 1, at most 1.
double ProgressFraction(std::int64_t done, std::int64_t total);

// The bar's length in logical pixels inside a track `inner` pixels long.
int ProgressBarLength(int inner, std::int64_t done, std::int64_t total);

// "3 / 4     •     75%" (five spaces each side of the bullet).
std::string ProgressCounts(std::int64_t done, std::int64_t total);

// What the window says while nothing runs and nothing went wrong.
inline constexpr const char* kReadyText = "Готов к работе";

// The progress panel's heading (a Russian source text): "Готов к работе"
// while nothing ran, "Ошибка" for work that failed (its message is in the
// status line and the log), otherwise the stage's own text, so that
// "Остановлено" means the player stopped it.
std::string ProgressTitle(const Progress& p);

// What the main page's status line shows under the progress heading: the
// status, unless it only repeats the heading (both as the player reads them,
// "Готов к работе" over "Готов к работе"): the heading says the state, the
// status line the detail, and a detail that says nothing more is left out.
std::string StatusLineText(const std::string& status, const std::string& heading);

// The panel's counts line (ProgressCounts), or "" while nothing was counted.
std::string ProgressCountsLine(const Progress& p);

// A size for people: "%.0f КБ" up to 1 MiB inclusive, "%.1f МБ" up to
// 1 GiB inclusive, "%.1f ГБ" above.
std::string HumanSize(std::int64_t bytes);

// "10.0 МБ  •  2.5 МБ/с" for the bytes moved and the rate in bytes per
// second. While nothing was moved or no time has passed (a rate of 0 or
// below: never divided by a zero or negative time), "Будет загружено: …"
// when the run knows what it will fetch (`toDownload`), else "".
std::string TransferText(std::int64_t bytes, double rate, std::int64_t toDownload = 0);

// "v" and the version; its width in logical pixels from the measured pixel
// width at `scale`: whole part of (pixels / scale + 0.999) + 2, kept
// between 18 and 110.
std::string FooterText(const std::string& version);
int FooterWidth(int measuredPixels, double scale);

// The largest centred part of a w0 × h0 picture with the aspect ratio of a
// w × h area (cover and crop).
struct Crop {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Crop&) const = default;
};
Crop BackgroundCrop(int pictureW, int pictureH, int w, int h);

// A logical rectangle of the window's client area.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  int bottom() const { return y + h; }
  bool operator==(const Box&) const = default;
};

// The height in logical pixels of one line in each of the main page's theme
// fonts, as the painter measures them.
struct LauncherLines {
  int newsTitle = 48;
  int newsText = 22;
  int subtitle = 22;
};

// Where the main page paints its panels and texts. A box of height 0 is
// left out.
struct LauncherLayout {
  Box newsPanel, picture, newsTitle, newsText, subtitle;
  Box attentionPanel, attentionTitle, attentionText;
  int separatorY = 0;  // the line under the attention title
  Box status, progress;
};

// The main page in a W × H client. At the default height and above, the
// texts stand where they always did. A lower window (a small screen at a
// large scale) takes its room from the news panel, never from the status
// line or the progress panel: the news texts move up, the title keeps one
// line, the news text keeps at least one, the subtitle stays where it still
// fits. An attention text that does not fit its panel (`attentionHeight`
// gives its height wrapped at a width) widens the attention panel, which
// narrows the news panel, down to a news panel of 300.
LauncherLayout MainPageLayout(int W,
                              int H,
                              const LauncherLines& lines,
                              const std::function<int(int width)>& attentionHeight = {});

// The colour of a picture under a text, as the text must read over it: the
// mean of the brightest tenth of the pixels under `area` for a light text,
// of the darkest tenth for a dark one. `bgra` holds `w` × `h` pixels (B, G,
// R, 255), rows top first; the area is in those pixels and is clipped to
// them. Nothing under it: the window's background.
Color PictureUnder(const std::uint8_t* bgra, int w, int h, Box area, bool lightText);

// What a screen reader is given for the painted progress and status texts:
// the non-empty parts joined with ". ", the status left out where it only
// repeats the stage (StatusLineText).
std::string AccessibleProgress(const std::string& stage,
                               const std::string& counts,
                               const std::string& transfer,
                               const std::string& status);

// One pixel of a decoded picture composited over the window background
// #242424: 16-bit premultiplied channel and alpha in, 8-bit channel out.
int CompositeOverBackground(int channel16, int alpha16);

}  // namespace kestrune::ui
