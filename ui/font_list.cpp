/*
 * Builds the font list file from the face names Windows reported. InstalledFontNames filters the
 * names into a map keyed by an ASCII-lower-cased copy and reads the map back in key order;
 * FontListText puts a fixed guide before those names, one a line.
 */
#include "ui/font_list.h"

#include <algorithm>
#include <map>

#include "core/settings/settings.h"

namespace kestrune::ui {

std::vector<std::string> InstalledFontNames(const std::vector<std::string>& reported) {
  // Bytes of non-ASCII letters are left as they are, so such names sort after the ASCII ones.
  std::map<std::string, std::string> byLower;  // ordered by the lower-cased name's bytes
  for (const auto& name : reported) {
    if (name.empty() || name.front() == '@')
      continue;
    // Colour, size and weight are fixed, so the name is the only part that varies in the check.
    VisualStyle style{"FFFFFF", name, 14, ""};
    if (!style.Validate())
      continue;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    // Assignment overwrites, so of "Arial" then "ARIAL" the list keeps "ARIAL".
    byLower[lower] = name;
  }
  std::vector<std::string> out;
  for (auto& [lower, name] : byLower)
    out.push_back(name);
  return out;
}

std::string FontListText(const std::vector<std::string>& names) {
  static const char* const guide[] = {
      "ШРИФТЫ, УСТАНОВЛЕННЫЕ НА ЭТОМ КОМПЬЮТЕРЕ",
      "",
      "Admin обновляет этот файл при запуске. У игроков набор может отличаться.",
      "Формат: цвет;имя шрифта;размер[;bold или semibold].",
      "Примеры: accent.vis=7FA9E8;Segoe UI;14 или accent.vis=7FA9E8;Segoe UI;14;bold",
      "bold — жирное (700), semibold — умеренно жирное (600). Без четвёртого значения — обычное "
      "(400), при любом размере.",
      "Размер: 6–96 пикселей при масштабе Windows 100%. Цвет — с # или без.",
      "Если шрифта у игрока нет, Windows подбирает замену. Шрифты не скачиваются.",
      "Выбирайте шрифты с поддержкой кириллицы, латиницы и греческого для всех языков.",
      "",
  };
  std::string out;
  for (const char* line : guide)
    out += std::string(line) + "\r\n";
  for (const auto& name : names)
    out += name + "\r\n";
  return out;
}

}  // namespace kestrune::ui
