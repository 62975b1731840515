/*
 * Table-driven tests of Settings::Validate and of how VisualStyle is checked and formatted. Each
 * Case starts from Defaults and applies one change through its lambda, then check compares the
 * outcome. A null want means Validate must pass, a want ending in * is matched as a prefix, and
 * any other want must equal the whole message. Paired cases such as 32 and 33 download threads pin
 * each range on both sides.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/settings/settings.h"
#include "core/settings/validate.h"

namespace kestrune {
namespace {

struct Case {
  const char* name;
  // The lambda edits a default Settings in place, so each case differs from the defaults only in
  // what it touches.
  std::function<void(Settings&)> change;
  const char* want;  // nullptr: passes; otherwise the message (prefix when ending in "*")
};

void check(const Case& c) {
  Settings s = Defaults();
  c.change(s);
  auto r = s.Validate();
  if (!c.want) {
    // gtest evaluates the streamed message only when the expectation fails, so r.error() is read
    // only on a failed result.
    EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    return;
  }
  ASSERT_FALSE(r) << c.name;
  std::string want = c.want;
  // The trailing * is removed, and rfind at position 0 then tests for a prefix. For example,
  // "client.executable: *" accepts any detail after the key.
  if (!want.empty() && want.back() == '*') {
    want.pop_back();
    EXPECT_EQ(r.error().message().rfind(want, 0), 0u) << c.name << ": " << r.error().message();
  } else {
    EXPECT_EQ(r.error().message(), want) << c.name;
  }
}

// Shared by the rejected versions, one containing a space and one of 65 characters. The empty
// version passes.
const char* kVersion =
    "launcher_version: от 1 до 64 символов A–Z, a–z, 0–9, точки, дефисы и подчёркивания";

TEST(Validate, BoundsAndMessages) {
  // Language must match exactly, so "RU" fails while "el" passes. pack_threads allows 0, but the
  // download and check thread counts start at 1. Colours accept surrounding spaces and a leading
  // #, but five digits or an empty value fail. Weights ignore case and trailing spaces. Link
  // addresses must use http(s).
  const Case cases[] = {
      {"language RU", [](Settings& s) { s.Language = "RU"; },
       "language: auto, ru, en, uk, es, pt, el"},
      {"language el", [](Settings& s) { s.Language = "el"; }, nullptr},
      {"version dotted", [](Settings& s) { s.SelfUpdate.Version = "1.2.33"; }, nullptr},
      {"version blank", [](Settings& s) { s.SelfUpdate.Version = "1.2 beta"; }, kVersion},
      {"version 65", [](Settings& s) { s.SelfUpdate.Version = std::string(65, 'a'); }, kVersion},
      {"version empty", [](Settings& s) { s.SelfUpdate.Version = ""; }, nullptr},
      {"download 0", [](Settings& s) { s.Update.Threads = 0; },
       "download_threads: допустимо от 1 до 32"},
      {"download 33", [](Settings& s) { s.Update.Threads = 33; },
       "download_threads: допустимо от 1 до 32"},
      {"download 32", [](Settings& s) { s.Update.Threads = 32; }, nullptr},
      {"check 0", [](Settings& s) { s.Update.HashThreads = 0; },
       "check_threads: допустимо от 1 до 32"},
      {"pack -1", [](Settings& s) { s.Packer.Threads = -1; }, "pack_threads: допустимо от 0 до 32"},
      {"upload 17", [](Settings& s) { s.Packer.UploadThreads = 17; },
       "upload_threads: допустимо от 1 до 16"},
      {"timeout 4", [](Settings& s) { s.Update.TimeoutSeconds = 4; },
       "timeout_seconds: допустимо от 5 до 3600"},
      {"timeout 3601", [](Settings& s) { s.Update.TimeoutSeconds = 3601; },
       "timeout_seconds: допустимо от 5 до 3600"},
      {"timeout 3600", [](Settings& s) { s.Update.TimeoutSeconds = 3600; }, nullptr},
      {"retries 11", [](Settings& s) { s.Update.Retries = 11; }, "retries: допустимо от 0 до 10"},
      {"compression 10", [](Settings& s) { s.Packer.Compression = 10; },
       "compression_level: допустимо от 0 до 9"},
      {"compression 9", [](Settings& s) { s.Packer.Compression = 9; }, nullptr},
      {"executable", [](Settings& s) { s.Client.Executable = "../x.exe"; }, "client.executable: *"},
      {"empty path", [](Settings& s) { s.Packer.ManifestPath = "  "; },
       "пути в конфиге не могут быть пустыми"},
      {"keep list", [](Settings& s) { s.Packer.OptionalFiles = {"a,b"}; },
       "keep_existing_files: перечисляйте пути в одной строке только через ; (запятые не "
       "поддерживаются)"},
      {"colour", [](Settings& s) { s.Theme.Controls.ButtonHover.value = "#12345"; },
       "button_hover_color: цвет: 6 символов RRGGBB, знак # необязателен"},
      {"empty colour", [](Settings& s) { s.Theme.Controls.TopButtons.value = ""; },
       "top_buttons_color: цвет: 6 символов RRGGBB, знак # необязателен"},
      {"hash colour", [](Settings& s) { s.Theme.Controls.TopButtons.value = " #abcdef "; },
       nullptr},
      {"style size", [](Settings& s) { s.Theme.NewsText.Size = 97; },
       "news_text.vis: размер шрифта: целое число от 6 до 96"},
      {"style weight", [](Settings& s) { s.Theme.Accent.Weight = "heavy"; },
       "accent.vis: начертание: bold, semibold или пустое значение"},
      {"style weight Bold", [](Settings& s) { s.Theme.Accent.Weight = "Bold "; }, nullptr},
      {"template without hosts", [](Settings& s) { s.Update.ArchiveURLs = {"https://%s/a"}; },
       "archive_url: для шаблона с %s заполните hosts"},
      {"settings url", [](Settings& s) { s.Launcher.SettingsURLs = {"https://%s/sets.cfg"}; },
       "settings_url: укажите полный адрес без %s; зеркала задаются повторением settings_url"},
      {"link address", [](Settings& s) { s.Links.Support = "mailto:x@y"; },
       "ожидается HTTP(S) URL без логина и пароля: \"mailto:x@y\""},
  };
  for (const auto& c : cases)
    check(c);
}

// The font limit is 31 UTF-16 units: 31 ASCII letters pass and 32 fail. Sixteen emoji are 64 bytes
// but 32 units, so they fail. A semicolon (the field separator of String) or a tab is refused.
// Sizes 5 and 97 lie just outside 6..96.
TEST(VisualStyle, FontNameLimitsCountUtf16Units) {
  VisualStyle s{"FFFFFF", std::string(31, 'a'), 12, ""};
  EXPECT_TRUE(s.Validate());
  s.Font = std::string(32, 'a');
  EXPECT_FALSE(s.Validate());
  s.Font.clear();
  for (int i = 0; i < 16; ++i)
    s.Font += "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  EXPECT_FALSE(s.Validate());
  s.Font = "Bad;Font";
  EXPECT_FALSE(s.Validate());
  s.Font = "Tab\tFont";
  EXPECT_FALSE(s.Validate());
  for (std::int64_t size : {5, 97}) {
    VisualStyle t{"FFFFFF", "Arial", size, ""};
    EXPECT_FALSE(t.Validate()) << size;
  }
}

// String uppercases the colour, drops the #, trims the font and lowercases the weight. An empty
// weight leaves out the fourth field. Weights map bold to 700, semibold to 600 in any case, and
// empty to 400.
TEST(VisualStyle, CanonicalFormAndWeights) {
  VisualStyle s{"#abcdef", "  Arial ", 12, " Bold "};
  EXPECT_EQ(s.String(), "ABCDEF;Arial;12;bold");
  EXPECT_EQ(s.FontWeight(), 700);
  s.Weight = "SemiBold";
  EXPECT_EQ(s.FontWeight(), 600);
  s.Weight = "";
  EXPECT_EQ(s.FontWeight(), 400);
  EXPECT_EQ(s.String(), "ABCDEF;Arial;12");
  // A non-hex digit or a doubled # gives nullopt.
  EXPECT_EQ(normalizeColor("12345g"), std::nullopt);
  EXPECT_EQ(normalizeColor("##123456"), std::nullopt);
}

}  // namespace
}  // namespace kestrune
