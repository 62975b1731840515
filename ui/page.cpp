/*
 * Builds each launcher page as a list of ControlSpec records in logical pixels, through
 * PageBuilder, whose helpers translate captions and append in call order. PlayerPage picks one of
 * four layouts: a retry page when settings did not load, the main page, the options page, and for
 * any other page the log. Positions are measured from the right and bottom edges so controls
 * follow the window size. Every page ends with the window-size button. ToDevice scales a rectangle
 * for the window.
 */
#include "ui/page.h"

#include <algorithm>
#include <cmath>

#include "core/settings/preferences.h"
#include "ui/ids.h"
#include "ui/links.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

// The options page in full ends with its closing remark at 485 and keeps
// 12 pixels above the buttons, which stand 103 above the bottom.
constexpr int kOptionsFullHeight = 485 + 12 + 103;
// The narrowest a number field of the options page gets beside another:
// its caption ("Потоки проверки (1–32)" and the like) keeps one line.
constexpr int kMinNumberField = 220;

// Inverse of LinkKey over ids 210..216; 213 has no key and is passed over. An unknown name gives
// 0, and links() then places no button but still advances x.
int linkIdOf(std::string_view name) {
  for (int id = kLinkRegistration; id <= kLinkDiscordSupport; ++id) {
    if (auto key = LinkKey(id); key && *key == name)
      return id;
  }
  return 0;
}

void links(PageBuilder& b, const PageInput& in) {
  auto visible = in.settings->VisibleLinks();
  if (visible.empty())
    return;
  std::vector<int> widths;
  int total = 0;
  for (const auto& link : visible) {
    double measured = in.measureLink ? in.measureLink(link.Label) : 0;
    // Measured text rounded up plus 36, at least 104: measured 80.2 gives floor(81.199) = 81, so
    // 117.
    int w = std::max(static_cast<int>(std::floor(measured + 0.999)) + 36, 104);
    widths.push_back(w);
    total += w;
  }
  total += 12 * (static_cast<int>(visible.size()) - 1);
  std::size_t firstRow = visible.size();
  // If the links plus their 12-pixel gaps do not fit in width − 116, they split into two rows with
  // the larger half first; 5 links go 3 then 2.
  if (total > std::max(in.width - 116, 0))
    firstRow = (visible.size() + 1) / 2;
  int x = 34;
  int y = firstRow == visible.size() ? 27 : 9;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    if (i == firstRow) {
      x = 34;
      y = 49;
    }
    int id = linkIdOf(visible[i].Name);
    if (id != 0)
      b.literal(id, visible[i].Label, "link", x, y, widths[i], 36);
    x += widths[i] + 12;
  }
}

}  // namespace

std::vector<ControlSpec> PlayerPage(const PageInput& in) {
  PageBuilder b(in.translate);
  const int W = in.width;
  const int H = in.height;
  // Without loaded settings only the retry and log buttons show; the log box is added only on page
  // 2.
  if (!in.configLoaded) {
    b.button(kCheckUpdates, "Повторить загрузку", "update", 34, H - 103, 230, 42);
    b.button(kLogPage, "Журнал", "", 280, H - 103, 120, 42);
    if (in.page == 2)
      b.logBox(34, 150, W - 68, H - 280);
  } else if (in.page == kMainPage) {
    links(b, in);
    b.button(kPlay, "ИГРАТЬ", "play", W - 302, H - 196, 268, 52);
    b.button(kCheckUpdates, "Проверить обновления", "update", W - 302, H - 132, 268, 38);
    if (in.pause == PauseButton::kPause)
      b.button(kPause, kPauseCaption, "", W - 302, H - 84, 168, 34);
    else if (in.pause == PauseButton::kResume)
      b.button(kResume, kResumeCaption, "", W - 302, H - 84, 168, 34);
    else
      b.button(kFullCheck, "Полная проверка", "", W - 302, H - 84, 168, 34);
    b.button(kStopPlayer, "Стоп", "danger", W - 122, H - 84, 88, 34);
    b.button(kOptions, "Настройки", "", W - 302, H - 43, 168, 28);
    b.button(kLogPage, "Журнал", "", W - 122, H - 43, 88, 28);
    b.language(38, H - 43, 175);
  } else if (in.page == kOptionsPage) {
    const Settings& st = *in.settings;
    // Both lambdas prefer the draft's entry for an id, so typed but unsaved values survive
    // rebuilding the page.
    auto text = [&](int id, std::string stored) {
      if (in.draft) {
        if (auto typed = in.draft->texts.find(id); typed != in.draft->texts.end())
          return typed->second;
      }
      return stored;
    };
    auto ticked = [&](int id, bool stored) {
      if (in.draft) {
        if (auto on = in.draft->checks.find(id); on != in.draft->checks.end())
          return on->second;
      }
      return stored;
    };
    // A window too low for the full page (a small screen at a large scale)
    // gets the rows closer together and the closing remark right under
    // them, so that everything stays and nothing lies under Save and Back.
    const bool low = H < kOptionsFullHeight;
    const int fields = low ? 84 : 105, threads = low ? 150 : 205, checks = low ? 220 : 310;
    const int gap = low ? 38 : 50;
    b.field(kClientFolder, kClientFolderLabel, text(kClientFolder, ShownClientFolder(st)), 34,
            fields, W - 188);
    b.button(kBrowseFolder, "Обзор", "", W - 138, fields + 24, 104, 32);
    // The right column holds the check threads and the speed limit side by
    // side, so the rows below keep their places. In a narrow window (a small
    // screen at a large scale) that leaves their captions no room for one
    // line: the row is then shared in three equal fields.
    int half = (W - 534 - 26) / 2;
    int firstW = 440, secondX = 500;
    if (half < kMinNumberField) {
      firstW = half = (W - 68 - 2 * 26) / 3;
      secondX = 34 + firstW + 26;
    }
    b.field(kDownloadThreads, kDownloadThreadsLabel,
            text(kDownloadThreads, std::to_string(st.Update.Threads)), 34, threads, firstW);
    b.field(kCheckThreads, kCheckThreadsLabel,
            text(kCheckThreads, std::to_string(st.Update.HashThreads)), secondX, threads, half);
    // The limit field takes the rest of the row up to 34 from the right edge; LimitRate is shown
    // in whole MiB, truncated by integer division.
    b.field(kDownloadLimit, kDownloadLimitLabel,
            text(kDownloadLimit, std::to_string(st.Update.LimitRate / kBytesPerMiB)),
            secondX + half + 26, threads, W - 34 - (secondX + half + 26));
    b.check(kKeepArchives, "Хранить скачанные архивы",
            ticked(kKeepArchives, st.Update.KeepArchives), 34, checks, 440, 30);
    b.check(kUseCheckCache, "Быстрая повторная проверка",
            ticked(kUseCheckCache, st.Update.UseCheckCache), 34, checks + gap, 440, 30);
    b.label("Язык интерфейса", 500, checks, W - 534, 22);
    b.language(500, checks + 30, W - 534);
    const int remarkY = low ? checks + gap + 40 : 425;
    // In the low layout the remark shrinks to end 8 pixels above the buttons, clamped to 0..60.
    const int remarkH = low ? std::clamp(H - 103 - 8 - remarkY, 0, 60) : 60;
    b.label(kOptionsRemark, 34, remarkY, W - 68, remarkH);
    b.button(kSaveOptions, "Сохранить", "primary", 34, H - 103, 210, 42);
    b.button(kBack, "Назад", "", 260, H - 103, 140, 42);
  } else {
    b.logBox(34, 100, W - 68, H - 224);
    b.button(kBack, "Назад", "", 34, H - 100, 180, 40);
    b.button(kStopPlayer, "Остановить", "danger", 230, H - 100, 180, 40);
  }
  // Added last on every page, which lets b.last() copy its translated caption into the tooltip.
  b.button(kWindowSize, "Размер окна по умолчанию", "window_size", W - 70, 27, 36, 36);
  b.last().tooltip = b.last().caption;
  return b.take();
}

std::string ShownClientFolder(const Settings& s) {
  return s.Resolve(s.Client.Directory);
}

std::string PageBuilder::shown(std::string_view caption) const {
  return translate_ ? translate_(caption) : std::string(caption);
}

void PageBuilder::button(int id,
                         std::string_view caption,
                         std::string kind,
                         int x,
                         int y,
                         int w,
                         int h) {
  // Translates the caption; literal adds text unchanged.
  literal(id, shown(caption), std::move(kind), x, y, w, h);
}

void PageBuilder::literal(int id,
                          std::string caption,
                          std::string kind,
                          int x,
                          int y,
                          int w,
                          int h) {
  add(id, ControlClass::kButton, std::move(caption), std::move(kind), x, y, w, h);
}

void PageBuilder::add(int id,
                      ControlClass cls,
                      std::string caption,
                      std::string kind,
                      int x,
                      int y,
                      int w,
                      int h) {
  ControlSpec spec;
  spec.id = id;
  spec.cls = cls;
  spec.caption = std::move(caption);
  spec.kind = std::move(kind);
  spec.x = x;
  spec.y = y;
  spec.w = w;
  spec.h = h;
  out_.push_back(std::move(spec));
}

void PageBuilder::check(int id, std::string_view caption, bool on, int x, int y, int w, int h) {
  button(id, caption, "check", x, y, w, h);
  // Works because button has just appended this control as the last spec.
  out_.back().checked = on;
}

void PageBuilder::label(std::string_view text, int x, int y, int w, int h) {
  add(0, ControlClass::kLabel, shown(text), "", x, y, w, h);
}

void PageBuilder::edit(int id, std::string text, std::string kind, int x, int y, int w, int h) {
  add(id, ControlClass::kEdit, std::move(text), std::move(kind), x, y, w, h);
}

void PageBuilder::field(int id,
                        std::string_view caption,
                        std::string text,
                        int x,
                        int y,
                        int w,
                        std::string kind) {
  // Label 20 high, with the edit 24 below its top and 32 high, so a field spans 56.
  label(caption, x, y, w, 20);
  edit(id, std::move(text), std::move(kind), x, y + 24, w, 32);
}

void PageBuilder::listField(int id,
                            std::string_view caption,
                            const std::vector<std::string>& lines,
                            int x,
                            int y,
                            int w) {
  // Joins lines with CRLF and no trailing separator; an empty list gives empty text.
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty())
      text += "\r\n";
    text += line;
  }
  label(caption, x, y, w, 20);
  edit(id, std::move(text), "multiline", x, y + 24, w, 48);
}

void PageBuilder::list(int id, int x, int y, int w, int h) {
  add(id, ControlClass::kListBox, "", "", x, y, w, h);
}

void PageBuilder::logBox(int x, int y, int w, int h) {
  add(kLogBox, ControlClass::kLogBox, "", "", x, y, w, h);
}

void PageBuilder::language(int x, int y, int w) {
  add(kLanguage, ControlClass::kLanguage, "", "", x, y, w, 200);
}

// Position of code in kLanguageChoices, or −1 when it is not there.
int LanguageIndex(std::string_view code) {
  for (std::size_t i = 0; i < std::size(kLanguageChoices); ++i) {
    if (code == kLanguageChoices[i].code)
      return static_cast<int>(i);
  }
  return -1;
}

DeviceRect ToDevice(int x, int y, int w, int h, double scale) {
  return {Scaled(x, scale), Scaled(y, scale), Scaled(w, scale), Scaled(h, scale)};
}

}  // namespace kestrune::ui
