// Every Russian text of the program that can reach a player has a row in the
// translation table. The texts are read from the product's sources, the one
// place where all of them are written (as constants, message formats and
// literals), so a new message without a row fails here by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf.h"
#include "core/settings/translations.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// The folders whose texts a player can meet: what the player launcher runs
// (its window, the settings it loads, the network, the update, its own
// replacement) and the services below them.
constexpr std::string_view kPlayerFolders[] = {
    "core/base", "core/platform", "core/settings", "core/net", "core/update", "core/launcher",
    "ui",        "ui/win32",      "app/player",
};

// Files in those folders whose Russian texts are not messages for a player,
// and why.
constexpr std::string_view kSkippedFiles[] = {
    // The table itself.
    "core/settings/translation_table.cpp",
    // The built-in texts of the settings, written out in each language.
    "core/settings/settings.cpp",
    // The names of the languages in the selector, each in its own language.
    "ui/page.h",
    // The comments of a new admin.cfg and the head of a saved one.
    "core/settings/config_template.cpp",
    "core/settings/config_writer.cpp",
    "core/settings/config_writer.h",
    // Loading, creating and saving admin.cfg, for the administrator.
    "core/settings/config_load.cpp",
    "core/settings/config_save.cpp",
    // Building the player launcher and its distribution, for the
    // administrator.
    "core/launcher/distribution.cpp",
    "core/launcher/distribution.h",
    "core/launcher/icon.cpp",
    "core/launcher/icon.h",
    "core/launcher/icon_file.cpp",
    // The console's list of the computer's fonts.
    "ui/font_list.cpp",
    "ui/font_list.h",
};

// Texts in player folders that a player never meets, and why.
constexpr std::string_view kSkippedTexts[] = {
    // Stages of the administrator's operations.
    "Соединение с сервером",
    "Чтение папок сервера",
    "Настройки перезагружены",
    "Упаковка",
    "Публикация",
    // Detail lines, which the player's log does not show.
    "Получение списка: ",
    "Удалено временных файлов прерванной установки: %d",
    "Загрузка лаунчера: ",
    // The builder of the player launcher and the version stamp it writes.
    "выберите отдельный выходной Launcher.exe, чтобы сохранить шаблон",
    "готовый EXE не должен заменять исходную картинку PNG",
    "шаблон превышает 64 МБ",
    "нужен шаблон Windows x64",
    "шаблон не поддерживает несколько settings_url; используйте новый Launcher.template.exe",
    "неоднозначная запись версии EXE",
    "шаблон не поддерживает выбор launcher_version; используйте новый Launcher.template.exe",
    // The console's own lines in the shared window code.
    "Конструктор",
    "В admin.cfg не указано параметров: %d. Список — в журнале упаковщика. Сохраните настройки, "
    "чтобы добавить их.",
    "Ошибка предпросмотра",
    "Ошибка admin.cfg",
    "Не удалось обновить fonts.txt: ",
    // The end of the rate text, built as size, "  •  ", size and "/с": the
    // whole has its row ("{0}  •  {1}/с").
    "/с",
};

bool hasCyrillic(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == 0xD0 || u == 0xD1;
  });
}

// The string literals of a C++ source, adjacent ones joined, escapes read;
// comments, character literals and raw strings are skipped.
std::vector<std::string> literalsOf(std::string_view src) {
  std::vector<std::string> out;
  std::string current;
  bool open = false;  // a literal that the next one may continue
  auto flush = [&] {
    if (open)
      out.push_back(current);
    current.clear();
    open = false;
  };
  for (std::size_t i = 0; i < src.size();) {
    char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      i = src.find('\n', i);
      if (i == std::string_view::npos)
        break;
      continue;
    }
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      i = src.find("*/", i + 2);
      if (i == std::string_view::npos)
        break;
      i += 2;
      continue;
    }
    if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
      flush();
      std::size_t paren = src.find('(', i);
      std::string close = ")" + std::string(src.substr(i + 2, paren - i - 2)) + "\"";
      i = src.find(close, paren);
      if (i == std::string_view::npos)
        break;
      i += close.size();
      continue;
    }
    if (c == '\'') {
      flush();
      ++i;
      while (i < src.size() && src[i] != '\'')
        i += src[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '"') {
      open = true;
      ++i;
      while (i < src.size() && src[i] != '"') {
        if (src[i] == '\\' && i + 1 < src.size()) {
          char e = src[i + 1];
          current += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          i += 2;
        } else {
          current += src[i++];
        }
      }
      ++i;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      flush();
    ++i;
  }
  flush();
  return out;
}

// The text a message format gives with sample values; a text that ends
// where a value is appended ("Обновлён: " + path) gets one too.
std::string withSampleValues(std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    std::size_t j = i + 1;
    while (j < format.size() &&
           (format[j] == '#' || format[j] == '.' || (format[j] >= '0' && format[j] <= '9'))) {
      ++j;
    }
    if (j >= format.size()) {
      out += format[i];
      continue;
    }
    char verb = format[j];
    if (verb == '%') {
      out += '%';
    } else if (verb == 'd' || verb == 'x' || verb == 'f') {
      out += "7";
    } else if (verb == 's' || verb == 'v' || verb == 'w' || verb == 'q' || verb == 't') {
      out += "x";
    } else {
      out += format.substr(i, j - i + 1);
    }
    i = j;
  }
  if (out.ends_with(": ") || out.ends_with(" "))
    out += "x";
  return out;
}

TEST(TranslationCoverage, EveryRussianTextAPlayerCanMeetHasARow) {
  ASSERT_TRUE(loadTranslations());
  const auto root = test::FixtureDir().parent_path().parent_path();
  ASSERT_TRUE(std::filesystem::exists(root / "core" / "settings" / "translation_table.cpp"))
      << PathText(root);
  const std::set<std::string_view> skippedFiles(std::begin(kSkippedFiles), std::end(kSkippedFiles));
  const std::set<std::string_view> skippedTexts(std::begin(kSkippedTexts), std::end(kSkippedTexts));
  std::size_t checked = 0;
  std::vector<std::string> missing;
  std::set<std::string_view> seenFiles, seenTexts;
  for (std::string_view folder : kPlayerFolders) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root / PathFromText(folder), ec), end;
         !ec && it != end; it.increment(ec)) {
      auto ext = it->path().extension();
      if (ext == ".cpp" || ext == ".h")
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const std::string name = std::string(folder) + "/" + PathText(file.filename());
      if (auto skipped = skippedFiles.find(name); skipped != skippedFiles.end()) {
        seenFiles.insert(*skipped);
        continue;
      }
      for (const auto& literal : literalsOf(test::ReadFile(file))) {
        if (auto skipped = skippedTexts.find(literal); skipped != skippedTexts.end()) {
          seenTexts.insert(*skipped);
          continue;
        }
        if (!hasCyrillic(literal))
          continue;
        ++checked;
        const std::string sample = withSampleValues(literal);
        const std::string shown = translate("en", sample);
        if (hasCyrillic(shown))
          missing.push_back(name + ": \"" + literal + "\" reads \"" + shown + "\"");
      }
    }
  }
  EXPECT_GT(checked, 150u) << "the sources were not read";
  // The lists of exceptions name only what still exists.
  for (std::string_view f : skippedFiles)
    EXPECT_TRUE(seenFiles.contains(f)) << "no such file: " << f;
  for (std::string_view t : skippedTexts)
    EXPECT_TRUE(seenTexts.contains(t)) << "no such text: " << t;
  std::string list;
  for (const auto& m : missing)
    list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << missing.size() << " texts have no translation:" << list;
}

// The scanner itself: what it reads from a source and how a format becomes
// a sample text.
TEST(TranslationCoverage, ReadsLiteralsAndFillsFormats) {
  const std::string src =
      "// \"в комментарии\"\n"
      "auto a = \"первый \"\n    \"и второй\";  /* \"нет\" */\n"
      "char q = '\"'; auto r = R\"x(сырой)x\";\n"
      "f(\"строка %d: %s\", \"Обновлён: \" + p, \"x\\\"y\");\n";
  EXPECT_EQ(literalsOf(src),
            (std::vector<std::string>{"первый и второй", "строка %d: %s", "Обновлён: ", "x\"y"}));
  EXPECT_EQ(withSampleValues("строка %d: %s"), "строка 7: x");
  EXPECT_EQ(withSampleValues("Обновлён: "), "Обновлён: x");
  EXPECT_EQ(withSampleValues("%w; восстановление: %v; 100%% и %#x"),
            "x; восстановление: x; 100% и 7");
}

}  // namespace
}  // namespace kestrune
