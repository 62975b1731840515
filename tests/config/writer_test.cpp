/*
 * Checks the writing side. configRecords splits text into lines with their endings, and
 * configRecordKey finds a line's key. mergeConfig updates an existing document from generated
 * text, and MarshalConfig renders a Settings record. ConfigDescription and AdminTemplate supply
 * the comment text and the starting admin.cfg. MarshalConfig output is compared against the
 * configBindings table and read back through parseConfig, so writer, reader and table must agree
 * on key order and value forms.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/settings/config_bindings.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"
#include "core/settings/config_writer.h"
#include "core/settings/settings.h"

namespace kestrune {
namespace {

// Bodies of all records without their endings, so marshalled text can be compared line by line and
// by index.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& r : configRecords(text))
    out.push_back(r.body);
  return out;
}

// A lone CR ends a line as it does for the reader (and in an editor): a
// value cannot hold one, since the writer could not write it back.
TEST(ConfigRecords, SplitAtEveryLineEnd) {
  // Five records: one ended by CRLF, one by LF, an empty line, one ended by a lone CR, and a final
  // line with no ending.
  auto r = configRecords("a\r\nb\n\nc\rd");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].body, "a");
  EXPECT_EQ(r[0].ending, "\r\n");
  EXPECT_EQ(r[1].body, "b");
  EXPECT_EQ(r[1].ending, "\n");
  EXPECT_EQ(r[2].body, "");
  EXPECT_EQ(r[3].body, "c");
  EXPECT_EQ(r[3].ending, "\r");
  EXPECT_EQ(r[4].body, "d");
  EXPECT_EQ(r[4].ending, "");
  // A trailing line end does not create an extra empty record, and empty text yields no records at
  // all.
  EXPECT_EQ(configRecords("a\n").size(), 1u);
  EXPECT_TRUE(configRecords("").empty());
}

// configRecordKey trims and lower-cases the part before the first =. Comment lines, blank lines
// and lines without = have an empty key.
TEST(ConfigRecords, KeyOfALine) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Title = x", "title"},
      {"a=b=c", "a"},
      {"# k=v", ""},
      {"  ; k=v", ""},
      {"", ""},
      {"   ", ""},
      {"no equals", ""},
      {"ftp.1.Host=", "ftp.1.host"},
  };
  for (const auto& [line, key] : cases)
    EXPECT_EQ(configRecordKey(line), key) << line;
}

struct MergeCase {
  const char* name;
  std::string existing;
  std::string generated;
  // When true, a document with no comment other than the header gets a description above every key
  // line. Otherwise only appended keys not yet in the document get one.
  bool describe;
  std::string want;
};

// Description lines that mergeConfig inserts, each # plus ConfigDescription of the key; every
// ftp.N field shares the target note.
const std::string kRetriesNote = "# Число повторов загрузки: 0–10.";
const std::string kTitleNote = "# Название проекта в главной панели и в заголовке окна.";
const std::string kTargetNote = "# Параметр публикации FTP/SFTP; хранится только у администратора.";

// mergeConfig keeps everything it need not change, including comments, unknown lines and the BOM.
// It edits values inside their own lines and appends new keys at the end.
TEST(MergeConfig, KeepsTheDocumentAndChangesValuesInPlace) {
  // kConfigHeader is the first line of administrator output; a document holding only it and key
  // lines counts as bare.
  const std::string header = std::string(kConfigHeader);
  // A value is replaced in place, keeping the spacing, tabs and key spelling around it, and an old
  // value made only of blanks keeps those blanks before the new value. An unchanged value leaves
  // the line byte for byte. A CRLF document gets CRLF on appended lines too, and a missing final
  // line end is added in the document's style.
  const MergeCase cases[] = {
      {"spacing kept", "# c\nretries = 3  \n", "retries=5\n", true, "# c\nretries = 5  \n"},
      {"empty value gains no gap", "# c\ntitle=\n", "title=Game\n", true, "# c\ntitle=Game\n"},
      {"document without comments is bare", "title=\n", "title=Game\n", true,
       kTitleNote + "\ntitle=Game\n"},
      {"tabs kept", "\ttitle =\t old \t\n", "title=Game\n", false, "\ttitle =\t Game \t\n"},
      {"blank-only old value", "title=   \n", "title=Game\n", false, "title=   Game\n"},
      {"unchanged value untouched", "# c\nTITLE =  Game \n", "title=Game\n", true,
       "# c\nTITLE =  Game \n"},
      {"key spelling kept", "# c\nTITLE = a\n", "title=b\n", true, "# c\nTITLE = b\n"},
      {"crlf everywhere", "# mine\r\ntitle=a\r\n", "title=b\nretries=4\n", true,
       "# mine\r\ntitle=b\r\n" + kRetriesNote + "\r\nretries=4\r\n"},
      {"bom kept", "\xEF\xBB\xBF# c\ntitle=a\n", "title=b\n", true, "\xEF\xBB\xBF# c\ntitle=b\n"},
      {"comment between keys stays", "title=a\n# note\n\nretries=3\n", "title=b\nretries=3\n", true,
       "title=b\n# note\n\nretries=3\n"},
      {"unknown lines kept", "# c\nfree text\nnew_key=1\ntitle=a\n", "title=b\n", true,
       "# c\nfree text\nnew_key=1\ntitle=b\n"},
      {"list got shorter", "# c\nmanifest_url=a\nmanifest_url=b\ntitle=x\n",
       "manifest_url=a\ntitle=x\n", true, "# c\nmanifest_url=a\ntitle=x\n"},
      {"list got longer", "# c\nmanifest_url=a\ntitle=x\n",
       "manifest_url=a\nmanifest_url=b\ntitle=x\n", true,
       "# c\nmanifest_url=a\ntitle=x\nmanifest_url=b\n"},
      {"removed target dropped", "# c\nftp.1.host=a\nftp.2.host=b\n# kept\nftp.2.user=u\n",
       "ftp.1.host=a\n", true, "# c\nftp.1.host=a\n# kept\n"},
      {"added target appended", "# c\nftp.1.host=a\n",
       "ftp.1.host=a\nftp.2.host=b\nftp.2.port=22\n", true,
       "# c\nftp.1.host=a\n" + kTargetNote + "\nftp.2.host=b\n" + kTargetNote +
           "\nftp.2.port=22\n"},
      {"legacy keys renamed in place", "# c\naccent_vis = 111111;Arial;20\nRegistration_URL=x\n",
       "accent.vis=111111;Arial;20\nregistration.url=https://y/\n", true,
       "# c\naccent.vis = 111111;Arial;20\nRegistration.URL=https://y/\n"},
      {"folded legacy keys dropped",
       "# c\nconfig_version=1.5\nsubtitle=x\naccent_color=111111\nformat_version=1\n"
       "keep_existing_file=a\ntitle=t\n",
       "title=t\n", true, "# c\ntitle=t\n"},
      {"bare document gets descriptions", header + "\nretries=3\ntitle=x\n",
       header + "\nretries=3\ntitle=x\n", true,
       header + "\n" + kRetriesNote + "\nretries=3\n" + kTitleNote + "\ntitle=x\n"},
      {"bare document without describe", header + "\nretries=3\n", "retries=4\n", false,
       header + "\nretries=4\n"},
      {"no final line end", "# c\ntitle=a", "title=a\nretries=4\n", false,
       "# c\ntitle=a\nretries=4\n"},
      {"no final line end, crlf", "# c\r\ntitle=a", "title=b\nretries=4\n", false,
       "# c\r\ntitle=b\r\nretries=4\r\n"},
      {"empty public document", "", "title=a\nmanifest_url=x\nmanifest_url=y\n", false,
       "title=a\nmanifest_url=x\nmanifest_url=y\n"},
      {"appended keys keep generated order", "# c\n", "b.url=1\nretries=2\nb.url=3\n", false,
       "# c\nb.url=1\nb.url=3\nretries=2\n"},
  };
  // Lines with no generated counterpart are dropped while nearby comments stay: extra list
  // entries, lines of removed targets, and legacy keys folded into others. Legacy spellings of a
  // single key are renamed in place and keep their case, as in Registration.URL. Appended repeated
  // keys are grouped at their first appearance, so b.url=1 and b.url=3 come before retries.
  for (const auto& c : cases) {
    EXPECT_EQ(mergeConfig(c.existing, c.generated, c.describe), c.want) << c.name;
  }
}

// Administrator output is the header plus one line per key-table row, in table order and with LF
// endings only.
TEST(MarshalConfig, AdministratorFormFollowsTheKeyTable) {
  Settings s = Defaults();
  auto text = MarshalConfig(s, false);
  ASSERT_TRUE(text) << text.error().message();
  auto l = lines(*text);
  // 133 is the header plus 132 rows, so each default row writes exactly one line, even an empty
  // value such as hosts=.
  ASSERT_EQ(l.size(), 133u);
  EXPECT_EQ(l[0], kConfigHeader);
  auto rows = configBindings(s);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The key of each line after the header must equal the row key at the same index.
    EXPECT_EQ(configRecordKey(l[i + 1]), rows[i].key);
  }
  EXPECT_EQ(text->find('\r'), std::string::npos);
  // Sample lines that fix the value forms: semicolon lists on one line, true and false flags,
  // canonical styles and colours, and empty values written as key=.
  for (const char* line :
       {"hosts=", "launcher_url=", "close_launcher_after_start=true", "http_fallback=false",
        "keep_existing_files=system/Option.ini;system/WindowsInfo.ini",
        "ignore_extension=.log;.tmp;.bak", "ignore_path=archive/**;Kestrune.exe",
        "buttons.vis=F8EDFF;Segoe UI;14;semibold", "accent.vis=7FA9E8;Segoe UI;14",
        "top_buttons_color=493159", "discord_support.el=Υποστήριξη Discord", "pack_threads=0"}) {
    EXPECT_NE(std::find(l.begin(), l.end(), line), l.end()) << line;
  }
}

// Public output has no header, no admin-only row, and one line per manifest address.
TEST(MarshalConfig, PublicFormHasNoHeaderAndNoAdminOnlyKey) {
  Settings s = Defaults();
  // One target adds 11 admin-only rows, none of which may appear in the public text.
  s.Packer.Targets.resize(1);
  s.Update.ManifestURLs = {"https://a.example/l.csv", "https://b.example/l.csv"};
  auto text = MarshalConfig(s, true);
  ASSERT_TRUE(text) << text.error().message();
  auto l = lines(*text);
  // 132 rows minus the 22 admin-only ones, plus one line for the second manifest address; the
  // target rows add nothing here.
  EXPECT_EQ(l.size(), 132u - 22u + 1u);  // one extra line for the second address
  EXPECT_EQ(l[0], "hosts=");
  auto rows = configBindings(s);
  for (const auto& row : rows) {
    if (!row.adminOnly)
      continue;
    // Matching \n + key + = skips the first line, but that line is hosts=, which is not
    // admin-only.
    EXPECT_EQ(text->find("\n" + row.key + "="), std::string::npos) << row.key;
  }
  EXPECT_NE(
      text->find("manifest_url=https://a.example/l.csv\nmanifest_url=https://b.example/l.csv\n"),
      std::string::npos);
}

TEST(MarshalConfig, RefusesValuesThatWouldNotReadBack) {
  struct Case {
    const char* name;
    // Applied to a fresh Defaults() record before marshalling.
    void (*change)(Settings&);
    const char* error;
  };
  const Case cases[] = {
      {"list item with separator", [](Settings& s) { s.Packer.IgnoreExtensions = {".a;.b"}; },
       "ignore_extension: элемент не должен содержать разделители списка"},
      {"list item with line end", [](Settings& s) { s.Packer.IgnorePaths = {"a\nb"}; },
       "ignore_path: элемент не должен содержать разделители списка"},
      {"text with line end", [](Settings& s) { s.Title = "a\r\nb"; },
       "title: значение должно занимать одну строку"},
      {"address with line end", [](Settings& s) { s.Update.ArchiveURLs = {"https://a/\n"}; },
       "archive_url: значение должно занимать одну строку"},
      {"target text with NUL",
       [](Settings& s) {
         // The user string is built with an explicit length, so the NUL stays in it.
         s.Packer.Targets.resize(1);
         s.Packer.Targets[0].User = std::string("a\0b", 3);
       },
       "ftp.1.user: значение должно занимать одну строку"},
      {"bad colour", [](Settings& s) { s.Theme.Controls.UpdateButton.value = "#12"; },
       "update_button_color: цвет: 6 символов RRGGBB, знак # необязателен"},
      {"bad style", [](Settings& s) { s.Theme.NewsText.Size = 200; },
       "news_text.vis: размер шрифта: целое число от 6 до 96"},
      {"bad host", [](Settings& s) { s.Hosts = {"a b"}; },
       "hosts: ожидается домен или IP с необязательным портом, без схемы и пути; разделитель "
       "только ;"},
      {"keep list with comma", [](Settings& s) { s.Packer.OptionalFiles = {"a,b"}; },
       "keep_existing_files: перечисляйте пути в одной строке только через ; (запятые не "
       "поддерживаются)"},
  };
  for (const auto& c : cases) {
    Settings s = Defaults();
    c.change(s);
    auto r = MarshalConfig(s, false);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

// Round trip: marshal, parse, and marshal again must give identical text and a record with no
// missing keys.
TEST(MarshalConfig, ReadsBackToTheSameRecord) {
  Settings s = Defaults();
  s.Hosts = {"a.example", "b.example:8443"};
  s.Title = "Мой мир";
  s.Update.ManifestURLs = {"https://%s/l.csv", "https://c.example/l.csv"};
  s.Update.ArchiveURLs = {"https://%s/c/"};
  s.Packer.IgnoreExtensions = {};
  s.Packer.OptionalFiles = {"a.ini", "b/*.ini"};
  // The weight is given as Bold and reads back as bold.
  s.Theme.Accent = {"abcdef", "Arial", 20, "Bold"};
  // An empty per-language text must still be written, or its key would show up as missing after
  // reading back.
  s.Texts["el"].Subtitle = "";
  s.Packer.Targets.resize(2);
  // Port is 990 here, as checked after reading back.
  s.Packer.Targets[1] = {"", "n", true, "ftps", "h.example", 990, "u", "ENV", "", "", "/a", "/l"};
  auto text = MarshalConfig(s, false);
  ASSERT_TRUE(text) << text.error().message();
  auto back = parseConfig("C:\\a\\admin.cfg", *text, false);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->MissingKeys.empty());
  EXPECT_EQ(back->Theme.Accent.Weight, "bold");
  // An empty list is written as an empty value and reads back empty rather than as the default
  // extensions.
  EXPECT_TRUE(back->Packer.IgnoreExtensions.empty());
  EXPECT_EQ(back->Packer.Targets[1].Port, 990);
  auto again = MarshalConfig(*back, false);
  ASSERT_TRUE(again);
  // The second marshal equals the first, so the text does not change under another read and write.
  EXPECT_EQ(*again, *text);
}

// ConfigDescription maps a key to one comment line. Per-language keys get a caption plus the
// language, every ftp.N key shares one text, and unknown keys or languages give an empty string.
TEST(ConfigDescription, RowsAndRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"hosts",
       "Хосты для %s через ;, без http(s):// и путей. Порядок задаёт приоритет. URL без %s "
       "использует только свой хост; hosts можно оставить пустым."},
      {"language", "Язык: auto, ru, en, uk, es, pt, el. Игрок может изменить язык."},
      {"download_threads", "Число одновременных загрузок: 1–32."},
      {"timeout_seconds", "Тайм-аут сетевых операций в секундах: 5–3600."},
      {"keep_existing_files",
       "Не заменять существующие файлы независимо от версии; пути/маски только через ;."},
      {"registration.url", "Ссылка кнопки Регистрация; пустое значение скрывает кнопку."},
      {"accent.vis",
       "Название проекта/акценты: цвет;шрифт;размер[;bold или semibold]. Цвет с # или без."},
      {"play_button_color",
       "Цвет кнопки ИГРАТЬ. RRGGBB, # необязателен; оттенки рамки и градиента рассчитываются "
       "автоматически."},
      {"pack_threads", "Потоки упаковки: 0 — автоматически (до 8); вручную 1–32."},
      {"compression_level", "Сжатие ZIP/Deflate: 0–9. По умолчанию 1 — быстрая упаковка."},
      {"ignore_path", "Исключаемые пути/маски через ;, например archive/**;Kestrune.exe."},
      {"settings_url",
       "Полный HTTP(S)-адрес sets.cfg без %s. Для зеркал повторите settings_url на новых "
       "строках; весь список встраивается в EXE и проверяется по порядку."},
      {"launcher_output", "Путь готового EXE для игроков, например player/Kestrune.exe."},
      {"public_settings_path", "Куда экспортировать публичный sets.cfg; не совпадает с admin.cfg."},
      {"account.el", "Подпись кнопки «Личный Кабинет»: язык el."},
      {"discord_support.ru", "Подпись кнопки «Discord Поддержка»: язык ru."},
      {"attention_text.pt", "Текст предупреждения: язык pt."},
      {"news_title.uk", "Заголовок приветствия: язык uk."},
      {"subtitle.es", "Подзаголовок главной панели: язык es."},
      {"ftp.7.host_key_sha256", "Параметр публикации FTP/SFTP; хранится только у администратора."},
      {"subtitle.xx", ""},
      {"unknown", ""},
  };
  for (const auto& [key, text] : cases)
    EXPECT_EQ(ConfigDescription(key), text) << key;
  // Every key outside the per-language and target rows has a description,
  // and the templates of the address rows give their examples.
  Settings s = Defaults();
  auto rows = configBindings(s);
  for (std::size_t i = 0; i < 61; ++i) {
    EXPECT_FALSE(ConfigDescription(rows[i].key).empty()) << rows[i].key;
  }
  // The address descriptions include the template URLs, with %s standing for the host.
  EXPECT_NE(ConfigDescription("launcher_url").find("https://%s/upd/Kestrune.exe"),
            std::string::npos);
  EXPECT_NE(ConfigDescription("manifest_url").find("https://%s/upd/client/link.csv"),
            std::string::npos);
  EXPECT_NE(ConfigDescription("archive_url").find("https://%s/upd/client/"), std::string::npos);
  EXPECT_NE(ConfigDescription("background_url").find("https://%s/upd/bkg.webp"), std::string::npos);
}

// Pins the built-in admin.cfg: exact size, first line, LF endings, final LF, blank lines each
// opening a group, comments above keys, and the grouped key order.
TEST(AdminTemplate, LayoutAndValues) {
  const std::string& t = AdminTemplate();
  // Any edit to the template text changes this byte count.
  EXPECT_EQ(t.size(), 19236u);
  EXPECT_EQ(t.rfind("# Настройки администратора. На хостинг отправляйте только sets.cfg.\n", 0),
            0u);
  EXPECT_EQ(t.find('\r'), std::string::npos);
  EXPECT_EQ(t.back(), '\n');

  auto records = configRecords(t);
  std::vector<std::string> order;
  int blanks = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& body = records[i].body;
    if (body.empty()) {
      ++blanks;
      // Each blank line opens a group with a heading comment.
      ASSERT_LT(i + 1, records.size());
      EXPECT_EQ(records[i + 1].body.rfind("# ", 0), 0u);
      continue;
    }
    std::string key = configRecordKey(body);
    if (key.empty()) {
      EXPECT_EQ(body.rfind("# ", 0), 0u) << body;
      continue;
    }
    order.push_back(key);
    // launcher_sha256 is the only key with no comment line directly above it.
    bool commented = i > 0 && records[i - 1].body.rfind("# ", 0) == 0;
    EXPECT_EQ(commented, key != "launcher_sha256") << key;
    // These carry a heading or a shorter comment of their own instead.
    static const std::set<std::string> own = {"launcher_sha256",     "settings_url",
                                              "top_buttons_color",   "play_button_color",
                                              "update_button_color", "language_border_color",
                                              "button_hover_color",  "top_buttons_hover_color"};
    // For all other keys the comment above is exactly # plus the key's description, which keeps
    // the template and ConfigDescription in step.
    if (!own.contains(key)) {
      EXPECT_EQ(records[i - 1].body, "# " + ConfigDescription(key)) << key;
    }
  }
  // Exactly four groups are opened by blank lines.
  EXPECT_EQ(blanks, 4);

  // The template groups keys differently from the key table. launcher_url and the other launcher
  // rows come before language and title, and each link's .url row is followed by its captions in
  // every supported language.
  std::vector<std::string> want = {"hosts",
                                   "launcher_version",
                                   "launcher_url",
                                   "launcher_sha256",
                                   "launcher_size",
                                   "language",
                                   "title",
                                   "client_directory",
                                   "client_executable",
                                   "client_arguments",
                                   "close_launcher_after_start",
                                   "manifest_url",
                                   "archive_url",
                                   "http_fallback",
                                   "download_threads",
                                   "check_threads",
                                   "retries",
                                   "timeout_seconds",
                                   "keep_archives",
                                   "check_on_start",
                                   "use_check_cache",
                                   "keep_existing_files",
                                   "managed_paths"};
  for (const char* b :
       {"registration", "community", "account", "telegram", "support", "discord_support"}) {
    want.push_back(std::string(b) + ".url");
    for (auto lang : kSupportedLanguages)
      want.push_back(std::string(b) + "." + std::string(lang));
  }
  want.push_back("background_url");
  for (const char* v : {"accent", "buttons", "attention_title", "attention_text", "subtitle",
                        "news_title", "news_text"}) {
    want.push_back(std::string(v) + ".vis");
  }
  for (auto lang : kSupportedLanguages) {
    for (const char* p : {"subtitle", "news_title", "news_text"}) {
      want.push_back(std::string(p) + "." + std::string(lang));
    }
  }
  // The 22 admin-only packer and builder keys sit between the per-language texts and the attention
  // texts.
  for (const char* k : {"pack_client_directory", "pack_output_directory",  "pack_manifest_path",
                        "pack_threads",          "compression_level",      "skip_unchanged",
                        "verify_unchanged",      "ignore_extension",       "ignore_path",
                        "upload_after_pack",     "upload_threads",         "archive_layout",
                        "chunk_store",           "prune_keep_lists",       "prune_grace_days",
                        "cache_directory",       "legacy_archive_pattern", "settings_url",
                        "launcher_template",     "launcher_output",        "launcher_icon_png",
                        "public_settings_path"}) {
    want.push_back(k);
  }
  for (auto lang : kSupportedLanguages) {
    want.push_back("attention_title." + std::string(lang));
    want.push_back("attention_text." + std::string(lang));
  }
  for (const char* k :
       {"top_buttons_color", "play_button_color", "update_button_color", "language_border_color",
        "button_hover_color", "top_buttons_hover_color", "language_arrow_hover_color"}) {
    want.push_back(k);
  }
  EXPECT_EQ(order, want);
  // The count confirms that the template holds all 132 table keys, each once.
  EXPECT_EQ(order.size(), 132u);
}

// Reading the template gives the default record except for the example addresses and two packer
// values. Once those are reset, both records marshal to the same text.
TEST(AdminTemplate, ReadsAsTheDefaultsWithTheExampleAddresses) {
  auto s = parseConfig("C:\\admin\\admin.cfg", AdminTemplate(), false);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->MissingKeys.empty());
  ASSERT_EQ(s->Update.ManifestURLs.size(), 1u);
  EXPECT_EQ(s->Update.ManifestURLs[0].rfind("https://", 0), 0u);
  EXPECT_TRUE(s->Update.ManifestURLs[0].ends_with("/ipdjs/link.csv"));
  ASSERT_EQ(s->Update.ArchiveURLs.size(), 1u);
  EXPECT_TRUE(s->Update.ArchiveURLs[0].ends_with("/ipdjs/client/"));
  s->Update.ManifestURLs.clear();
  s->Update.ArchiveURLs.clear();
  // A new admin.cfg names archives by content; the record's default keeps
  // the path names of an admin.cfg made before the key existed.
  EXPECT_EQ(s->Packer.ArchiveLayout, "content");
  // Reset to the Defaults() value so the comparison excludes only the intended differences.
  s->Packer.ArchiveLayout = Defaults().Packer.ArchiveLayout;
  // The template also turns ChunkStore on, unlike the default record.
  EXPECT_TRUE(s->Packer.ChunkStore);
  s->Packer.ChunkStore = Defaults().Packer.ChunkStore;
  // value() throws if either marshal fails, which also fails the test.
  EXPECT_EQ(MarshalConfig(*s, false).value(), MarshalConfig(Defaults(), false).value());
}

}  // namespace
}  // namespace kestrune
