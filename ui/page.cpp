#include "ui/page.h"

#include <algorithm>
#include <cmath>

#include "ui/ids.h"
#include "ui/links.h"

namespace kestrune::ui {
namespace {

struct builder {
  const PageInput& in;
  std::vector<ControlSpec> out;

  void button(int id, std::string_view caption, std::string kind, int x, int y, int w, int h) {
    out.push_back({id, ControlClass::kButton, in.translate(caption), std::move(kind), x, y, w, h});
  }
  void literal(int id, std::string caption, std::string kind, int x, int y, int w, int h) {
    out.push_back({id, ControlClass::kButton, std::move(caption), std::move(kind), x, y, w, h});
  }
  void logBox(int x, int y, int w, int h) {
    out.push_back({kLogBox, ControlClass::kLogBox, "", "", x, y, w, h});
  }
};

int linkIdOf(std::string_view name) {
  for (int id = 210; id <= 216; ++id) {
    if (auto key = LinkKey(id); key && *key == name)
      return id;
  }
  return 0;
}

void links(builder& b) {
  auto visible = b.in.settings->VisibleLinks();
  if (visible.empty())
    return;
  std::vector<int> widths;
  int total = 0;
  for (const auto& link : visible) {
    double measured = b.in.measureLink ? b.in.measureLink(link.Label) : 0;
    int w = std::max(static_cast<int>(std::floor(measured + 0.999)) + 36, 104);
    widths.push_back(w);
    total += w;
  }
  total += 12 * (static_cast<int>(visible.size()) - 1);
  std::size_t firstRow = visible.size();
  if (total > std::max(b.in.width - 116, 0))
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
  builder b{in, {}};
  const int W = in.width;
  const int H = in.height;
  if (!in.configLoaded) {
    b.button(kCheckUpdates, "Повторить загрузку", "update", 34, H - 103, 230, 42);
    b.button(kLogPage, "Журнал", "", 280, H - 103, 120, 42);
    if (in.page == 2)
      b.logBox(34, 150, W - 68, H - 280);
  } else if (in.page == 0) {
    links(b);
    b.button(kPlay, "ИГРАТЬ", "play", W - 302, H - 196, 268, 52);
    b.button(kCheckUpdates, "Проверить обновления", "update", W - 302, H - 132, 268, 38);
    b.button(kFullCheck, "Полная проверка", "", W - 302, H - 84, 168, 34);
    b.button(kStopPlayer, "Стоп", "danger", W - 122, H - 84, 88, 34);
    b.button(kOptions, "Настройки", "", W - 302, H - 43, 168, 28);
    b.button(kLogPage, "Журнал", "", W - 122, H - 43, 88, 28);
  } else if (in.page == 1) {
    b.button(kBack, "Назад", "", 260, H - 103, 140, 42);
  } else {
    b.logBox(34, 100, W - 68, H - 224);
    b.button(kBack, "Назад", "", 34, H - 100, 180, 40);
    b.button(kStopPlayer, "Остановить", "danger", 230, H - 100, 180, 40);
  }
  b.button(kWindowSize, "Размер окна по умолчанию", "window_size", W - 70, 27, 36, 36);
  return std::move(b.out);
}

}  // namespace kestrune::ui
