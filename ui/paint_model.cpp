#include "ui/paint_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/format.h"
#include "core/update/download_plan.h"

namespace kestrune::ui {
namespace {

constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kGiB = 1073741824;
constexpr const char* kProgressIdleTitle = "Готов к работе";
constexpr const char* kProgressFailedTitle = "Ошибка";

std::string printf1(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

double ProgressFraction(std::int64_t done, std::int64_t total) {
  if (total < 1)
    return 0;
  return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

int ProgressBarLength(int inner, std::int64_t done, std::int64_t total) {
  return static_cast<int>(std::floor(inner * ProgressFraction(done, total)));
}

std::string ProgressCounts(std::int64_t done, std::int64_t total) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%lld / %lld     •     %.0f%%", static_cast<long long>(done),
                static_cast<long long>(total), ProgressFraction(done, total) * 100);
  return buf;
}

std::string ProgressTitle(const Progress& p) {
  if (p.Stage == ProgressStage::kStopped && p.Outcome == OperationOutcome::kFailed)
    return kProgressFailedTitle;
  std::string stage = StageText(p.Stage);
  return stage.empty() ? std::string(kProgressIdleTitle) : stage;
}

std::string ProgressCountsLine(const Progress& p) {
  return p.Total > 0 ? ProgressCounts(p.Done, p.Total) : std::string();
}

std::string HumanSize(std::int64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes > kGiB)
    return printf1("%.1f ГБ", b / kGiB);
  if (bytes <= kMiB)
    return printf1("%.0f КБ", b / 1024);
  return printf1("%.1f МБ", b / kMiB);
}

std::string TransferText(std::int64_t bytes, double rate, std::int64_t toDownload) {
  if (bytes <= 0 || !(rate > 0)) {
    // Until the transfer can be measured the line says what it will fetch.
    return toDownload > 0 ? Format(kToDownloadFormat, HumanSize(toDownload)) : "";
  }
  auto perSecond = static_cast<std::int64_t>(std::floor(rate));
  return HumanSize(bytes) + "  •  " + HumanSize(perSecond) + "/с";
}

std::string FooterText(const std::string& version) {
  return "v" + version;
}

int FooterWidth(int measuredPixels, double scale) {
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

std::string AccessibleProgress(const std::string& stage,
                               const std::string& counts,
                               const std::string& transfer,
                               const std::string& status) {
  std::string out;
  for (const std::string* part : {&stage, &counts, &transfer, &status}) {
    if (part->empty())
      continue;
    if (!out.empty())
      out += ". ";
    out += *part;
  }
  return out;
}

int CompositeOverBackground(int channel16, int alpha16) {
  return static_cast<int>((static_cast<std::int64_t>(channel16) * 255 +
                           static_cast<std::int64_t>(65535 - alpha16) * 36 + 32767) /
                          65535);
}

}  // namespace kestrune::ui
