/*
 * Turns progress counts, byte sizes, the footer version, picture sizes and the window size into
 * the strings, lengths, rectangles and colours the main page paints, without any window or drawing
 * call. The progress helpers build on one another: ProgressFraction feeds the bar length and the
 * counts line, ProgressCountsLine reuses the counts line, and StatusLineText decides both the
 * painted status line and what AccessibleProgress gives a screen reader. MainPageLayout places the
 * panels from fixed margins and measured line heights, PictureUnder samples the background picture
 * under a text, and CompositeOverBackground blends decoded pixels onto the window colour.
 */
#include "ui/paint_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/base/format.h"
#include "core/update/download_plan.h"

namespace kestrune::ui {
namespace {

// Binary units: sizes are divided by 1024, 1048576 and 1073741824, and the captions read КБ, МБ
// and ГБ.
constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kGiB = 1073741824;
constexpr const char* kProgressFailedTitle = "Ошибка";

// Formats one double into a 64-byte buffer; snprintf cuts longer output short instead of
// overrunning the buffer.
std::string printf1(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

double ProgressFraction(std::int64_t done, std::int64_t total) {
  // A total of 0 or below gives 0 instead of dividing by it; a done above the total or below 0 is
  // clamped, so 5 of 4 gives 1.
  if (total < 1)
    return 0;
  return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

int ProgressBarLength(int inner, std::int64_t done, std::int64_t total) {
  // Floors, so the bar fills the track only when done reaches total: 1 of 3 in a 300-pixel track
  // is 100 pixels, 299 of 300 in a 100-pixel track is 99.
  return static_cast<int>(std::floor(inner * ProgressFraction(done, total)));
}

std::string ProgressCounts(std::int64_t done, std::int64_t total) {
  char buf[96];
  // The percentage is rounded by %.0f while the bar floors, so 2 of 3 reads 67%.
  std::snprintf(buf, sizeof buf, "%lld / %lld     •     %.0f%%", static_cast<long long>(done),
                static_cast<long long>(total), ProgressFraction(done, total) * 100);
  return buf;
}

std::string ProgressTitle(const Progress& p) {
  // A stopped stage counts as an error only by its outcome; a stop with any other outcome keeps
  // the stage's own text.
  if (p.Stage == ProgressStage::kStopped && p.Outcome == OperationOutcome::kFailed)
    return kProgressFailedTitle;
  std::string stage = StageText(p.Stage);
  // An empty stage text falls back to the ready text.
  return stage.empty() ? std::string(kReadyText) : stage;
}

std::string StatusLineText(const std::string& status, const std::string& heading) {
  return status == heading ? std::string() : status;
}

std::string ProgressCountsLine(const Progress& p) {
  // With nothing counted (Total 0) there is no line at all, not a "0 / 0" line.
  return p.Total > 0 ? ProgressCounts(p.Done, p.Total) : std::string();
}

std::string HumanSize(std::int64_t bytes) {
  const double b = static_cast<double>(bytes);
  // Exactly 1 MiB stays in КБ ("1024 КБ"); 1572864 bytes gives "1.5 МБ", and ГБ starts only above
  // 1 GiB.
  if (bytes > kGiB)
    return printf1("%.1f ГБ", b / kGiB);
  if (bytes <= kMiB)
    return printf1("%.0f КБ", b / 1024);
  return printf1("%.1f МБ", b / kMiB);
}

std::string TransferText(std::int64_t bytes, double rate, std::int64_t toDownload) {
  // The negated test also catches a NaN rate, which compares false with everything.
  if (bytes <= 0 || !(rate > 0)) {
    // Until the transfer can be measured the line says what it will fetch.
    return toDownload > 0 ? Format(kToDownloadFormat, HumanSize(toDownload)) : "";
  }
  // The rate is floored to whole bytes before HumanSize, so 2621440.7 bytes a second shows as "2.5
  // МБ/с".
  auto perSecond = static_cast<std::int64_t>(std::floor(rate));
  return HumanSize(bytes) + "  •  " + HumanSize(perSecond) + "/с";
}

std::string FooterText(const std::string& version) {
  return "v" + version;
}

int FooterWidth(int measuredPixels, double scale) {
  // Adding 0.999 before the floor rounds the scaled width up unless it is within a thousandth of a
  // whole number: 76 pixels at scale 1.5 are 50.67, which becomes 51, plus 2 gives 53.
  int w = static_cast<int>(std::floor(measuredPixels / scale + 0.999)) + 2;
  return std::clamp(w, 18, 110);
}

Crop BackgroundCrop(int pictureW, int pictureH, int w, int h) {
  if (pictureW <= 0 || pictureH <= 0 || w <= 0 || h <= 0)
    return {};
  Crop c;
  // Compared as whole numbers: bgW / bgH > w / h.
  if (static_cast<std::int64_t>(pictureW) * h > static_cast<std::int64_t>(w) * pictureH) {
    c.h = pictureH;
    c.w = static_cast<int>(static_cast<std::int64_t>(pictureH) * w / h);
  } else {
    c.w = pictureW;
    c.h = static_cast<int>(static_cast<std::int64_t>(pictureW) * h / w);
  }
  c.x = (pictureW - c.w) / 2;
  c.y = (pictureH - c.h) / 2;
  return c;
}

LauncherLayout MainPageLayout(int W,
                              int H,
                              const LauncherLines& lines,
                              const std::function<int(int)>& attentionHeight) {
  // The news and attention panels fill what the links above and the status
  // line, progress panel and buttons below leave.
  constexpr int kTop = 94, kBelow = 220, kFullPanel = 376;
  constexpr int kAttention = 280, kMaxAttention = 480, kMinNews = 300;
  LauncherLayout l;
  // The panels get what is left between 94 above and 220 below, never less than 0; from a height
  // of 690 the panel reaches 376 and the full layout applies.
  const int panelH = std::max(H - kTop - kBelow, 0);
  const int bottom = kTop + panelH;
  const bool full = panelH >= kFullPanel;

  // The attention panel: its text below the title and the separator.
  const int attTop = full ? kTop + 62 : kTop + 50;
  const int attTextH = std::max(bottom - (full ? 12 : 10) - attTop, 0);
  int attW = kAttention;
  const int widest = std::min(kMaxAttention, std::max(W - 90 - kMinNews, kAttention));
  // Widens in steps of 20 while the text, wrapped at the panel width less 44, is taller than its
  // room; at W 800 the widest is 410 (W − 390), so the steps run 280, 300, … 400, 410. Without a
  // measure the panel stays 280.
  while (attentionHeight && attW < widest && attentionHeight(attW - 44) > attTextH)
    attW = std::min(attW + 20, widest);
  const int newsW = W - 90 - attW;

  l.newsPanel = {34, kTop, newsW, panelH};
  l.picture = {36, kTop + 2, newsW - 4, std::max(panelH - 4, 0)};
  l.attentionPanel = {W - 34 - attW, kTop, attW, panelH};
  l.attentionTitle = {W - 12 - attW, full ? kTop + 24 : kTop + 12, attW - 44, 28};
  l.separatorY = full ? kTop + 55 : kTop + 43;
  l.attentionText = {W - 12 - attW, attTop, attW - 44, attTextH};
  l.status = {34, H - 219, W - 68, 22};
  l.progress = {34, H - 196, W - 370, 146};

  const int textX = 62, textW = newsW - 56;
  if (full) {
    // The full layout keeps fixed positions: only the news text grows with the height (H − 560),
    // and the subtitle sits 324 above the bottom.
    l.newsTitle = {textX, 126, textW, 84};
    l.newsText = {textX, 224, textW, H - 560};
    l.subtitle = {textX, H - 324, textW, 40};
    return l;
  }
  constexpr int kPad = 14, kSpace = 6;
  const int inner = std::max(panelH - 2 * kPad, 0);
  // Two title lines where the text keeps three lines and the subtitle its
  // line besides; otherwise one.
  const int twoLines = 2 * lines.newsTitle + 3 * lines.newsText + lines.subtitle + 2 * kSpace;
  // With the default line heights two title lines need 196 pixels of inner room; at H 600 the
  // panel is 286 and the inner room 258, so the title would take 96 but is capped at 84.
  const int titleH = std::min(inner >= twoLines ? 2 * lines.newsTitle : lines.newsTitle, 84);
  l.newsTitle = {textX, kTop + kPad, textW, std::min(titleH, inner)};
  const int textTop = l.newsTitle.bottom() + kSpace;
  int textBottom = bottom - kPad;
  // The subtitle is placed only when the text keeps two lines besides it; continuing H 600, the
  // text has 168 pixels from y 198, the subtitle takes 344 to 366 and the text ends at 338.
  if (textBottom - textTop >= 2 * lines.newsText + kSpace + lines.subtitle) {
    l.subtitle = {textX, textBottom - lines.subtitle, textW, lines.subtitle};
    textBottom = l.subtitle.y - kSpace;
  }
  l.newsText = {textX, textTop, textW, std::max(textBottom - textTop, 0)};
  return l;
}

Color PictureUnder(const std::uint8_t* bgra, int w, int h, Box area, bool lightText) {
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.w, w), y1 = std::min(area.y + area.h, h);
  if (!bgra || x0 >= x1 || y0 >= y1)
    return kBackgroundColor;
  // Every second pixel of every second row is enough to find a bright or
  // dark patch a text could not be read on.
  auto luma = [&](int x, int y) {
    const std::uint8_t* p = bgra + (static_cast<std::size_t>(y) * w + x) * 4;
    // Integer luma with the Rec. 709 weights on the B, G, R bytes; the weights add up to 10000, so
    // white maps to 255 and the histogram index never passes 255.
    return (2126 * p[2] + 7152 * p[1] + 722 * p[0]) / 10000;
  };
  std::array<long, 256> histogram{};
  long count = 0;
  for (int y = y0; y < y1; y += 2) {
    for (int x = x0; x < x1; x += 2) {
      ++histogram[static_cast<std::size_t>(luma(x, y))];
      ++count;
    }
  }
  // The luma that the brightest (or darkest) tenth reaches.
  const long tenth = std::max(count / 10, 1L);
  int limit = lightText ? 255 : 0;
  // Walks in from the extreme end until a tenth of the samples is counted, stopping at the far end
  // at the latest; since the first pass counted at least one sample, the second pass always finds
  // one at or beyond the limit.
  for (long seen = 0;; limit += lightText ? -1 : 1) {
    seen += histogram[static_cast<std::size_t>(limit)];
    if (seen >= tenth || limit == (lightText ? 0 : 255))
      break;
  }
  // Averages every sample at or beyond the limit, ties included, so more than a tenth takes part
  // when many pixels share the limit's luma.
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; y += 2) {
    for (int x = x0; x < x1; x += 2) {
      const int l = luma(x, y);
      if (lightText ? l < limit : l > limit)
        continue;
      const std::uint8_t* p = bgra + (static_cast<std::size_t>(y) * w + x) * 4;
      r += p[2];
      g += p[1];
      b += p[0];
      ++n;
    }
  }
  return Rgb(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

std::string AccessibleProgress(const std::string& stage,
                               const std::string& counts,
                               const std::string& transfer,
                               const std::string& status) {
  std::string out;
  // The status is dropped where it only repeats the stage, as on the painted page.
  const std::string detail = StatusLineText(status, stage);
  // Empty parts are skipped, so no separator is doubled: a stage and counts without a transfer or
  // status give the stage, ". " and the counts.
  for (const std::string* part : {&stage, &counts, &transfer, &detail}) {
    if (part->empty())
      continue;
    if (!out.empty())
      out += ". ";
    out += *part;
  }
  return out;
}

int CompositeOverBackground(int channel16, int alpha16) {
  // Scales the premultiplied 16-bit channel to 8 bits and adds the background value 36 weighted by
  // the missing alpha; the 32767 rounds to nearest. A fully transparent pixel gives 36 and an
  // opaque full channel gives 255.
  return static_cast<int>((static_cast<std::int64_t>(channel16) * 255 +
                           static_cast<std::int64_t>(65535 - alpha16) * 36 + 32767) /
                          65535);
}

}  // namespace kestrune::ui
