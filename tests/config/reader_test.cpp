/*
 * Checks the configuration reader and the key table it depends on. configBindings builds one row
 * per key from a Settings record, and parseConfig turns text into either a Settings record or an
 * error message. parseVisualStyle and the Split helpers handle single values. Most parser cases go
 * through ReadCase and run(), which either compare the exact error message or pass the parsed
 * record to a check lambda. The row indices asserted in KeyTable are the same indices the writer
 * tests rely on, so changing the key order or count means updating both files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/settings/config_bindings.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_writer.h"
#include "core/settings/settings.h"

namespace kestrune {
namespace {

// Path passed to every parse here. MissingKeysInTableOrder expects the record's Base to be the
// folder part of this path, C:\\game.
constexpr const char* kPath = "C:\\game\\admin.cfg";
// The two addresses every public file needs.
const std::string kPublicMinimum =
    "manifest_url=https://cdn.example.com/l.csv\narchive_url=https://cdn.example.com/c/\n";

// Collects the key of each row in table order, so a whole table or a slice of it can be compared
// against a literal list.
std::vector<std::string> keys(const std::vector<configBinding>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r.key);
  return out;
}

// Pins the default key table: its length, the leading block, chosen indices in the middle, the
// per-language slices, and which rows are admin-only.
TEST(KeyTable, OrderCountAndAdminOnlyRows) {
  Settings s = Defaults();
  // The rows write into s, as the last part of CompletesLanguageMapsAndBindsTheRecordItself shows,
  // so s has to outlive rows.
  auto rows = configBindings(s);
  // 132 is the size of the table for the default record, which has no publish targets; each target
  // adds 11 rows after these.
  ASSERT_EQ(rows.size(), 132u);
  auto k = keys(rows);
  const std::vector<std::string> head = {"hosts",
                                         "launcher_version",
                                         "language",
                                         "title",
                                         "launcher_url",
                                         "launcher_sha256",
                                         "launcher_size",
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
                                         "managed_paths",
                                         "registration.url",
                                         "community.url",
                                         "account.url",
                                         "telegram.url",
                                         "support.url",
                                         "discord_support.url",
                                         "background_url",
                                         "pack_client_directory"};
  // head holds 31 keys, so this covers indices 0 to 30; index 30, pack_client_directory, is the
  // first admin-only row.
  EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + head.size()), head);
  // Index 51 is the last admin-only row. Indices 52 to 58 are the seven .vis style rows and 59 to
  // 65 the colour rows, all public again.
  EXPECT_EQ(k[51], "launcher_icon_png");
  EXPECT_EQ(k[52], "accent.vis");
  EXPECT_EQ(k[59], "top_buttons_color");
  EXPECT_EQ(k[65], "language_arrow_hover_color");
  const std::vector<std::string> ru = {
      "registration.ru", "account.ru",         "community.ru",     "telegram.ru",
      "support.ru",      "discord_support.ru", "subtitle.ru",      "news_title.ru",
      "news_text.ru",    "attention_title.ru", "attention_text.ru"};
  // Indices 66 to 76 are the eleven per-language text rows for ru. Each later language repeats the
  // same eleven, with en starting at 77. Six languages times eleven rows give the 66 rows up to
  // the end, which is el.
  EXPECT_EQ(std::vector<std::string>(k.begin() + 66, k.begin() + 77), ru);
  EXPECT_EQ(k[77], "registration.en");
  EXPECT_EQ(k.back(), "attention_text.el");

  // Exactly the 22 packer and builder rows from pack_client_directory on are
  // admin-only.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The half-open range [30, 52) is the packer and builder block of 22 rows. Adding, removing or
    // moving a row before or inside it shifts both bounds.
    EXPECT_EQ(rows[i].adminOnly, i >= 30 && i < 52) << rows[i].key;
  }
}

// Two targets add 22 rows after the 132 base rows, numbered from 1, and every one of them is
// admin-only.
TEST(KeyTable, TargetsAddElevenAdminOnlyRowsEach) {
  Settings s = Defaults();
  // The two new targets are default-constructed; the key table numbers them ftp.1 and ftp.2.
  s.Packer.Targets.resize(2);
  auto rows = configBindings(s);
  ASSERT_EQ(rows.size(), 132u + 22u);
  const std::vector<std::string> want = {"ftp.2.name",
                                         "ftp.2.enabled",
                                         "ftp.2.protocol",
                                         "ftp.2.host",
                                         "ftp.2.port",
                                         "ftp.2.user",
                                         "ftp.2.password_environment_variable",
                                         "ftp.2.private_key_file",
                                         "ftp.2.host_key_sha256",
                                         "ftp.2.remote_archive_directory",
                                         "ftp.2.remote_manifest_path"};
  auto k = keys(rows);
  EXPECT_EQ(std::vector<std::string>(k.end() - 11, k.end()), want);
  // The first target row follows directly at index 132 and uses the 1-based number.
  EXPECT_EQ(k[132], "ftp.1.name");
  for (std::size_t i = 132; i < rows.size(); ++i)
    EXPECT_TRUE(rows[i].adminOnly) << k[i];
}

// configBindings fills in missing languages in the maps of the record it is given, and its rows
// point into that same record.
TEST(KeyTable, CompletesLanguageMapsAndBindsTheRecordItself) {
  Settings s = Defaults();
  // Removes one language from two maps and empties the Texts map entirely, to see what building
  // the rows restores.
  s.LinkTexts.erase("uk");
  s.Texts.clear();
  s.Notices.erase("el");
  auto rows = configBindings(s);
  // A language removed from the link captions comes back with its default caption.
  EXPECT_EQ(s.LinkTexts.at("uk").Registration, "Реєстрація");
  // A cleared text map is refilled with the default text of each language.
  EXPECT_EQ(s.Texts.at("en").NewsTitle, "Welcome");
  // A language missing from a non-empty notice map gets an empty record.
  EXPECT_EQ(s.Notices.at("el").Title, "");
  // Unlike a map that lost one language, a notice map that was cleared completely gets its
  // non-empty defaults back.
  Settings empty = Defaults();
  empty.Notices.clear();
  configBindings(empty);
  EXPECT_EQ(empty.Notices.at("es").Title, "¡ATENCIÓN!");

  // Rows write into the record they were built for.
  auto it = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.key == "title"; });
  ASSERT_NE(it, rows.end());
  // A successful store through the row changes s itself, not a separate copy.
  ASSERT_TRUE(storeConfigValue(*it, "Mine", true));
  EXPECT_EQ(s.Title, "Mine");
}

// One reader case: a text, the mode, and either the expected error message
// or a check of the record.
struct ReadCase {
  // Label printed with any failure of this case.
  const char* name;
  std::string text;
  // true parses the text as the public file, which refuses admin-only keys and requires both
  // addresses.
  bool isPublic;
  std::string error;  // empty: must succeed
  // Runs only when parsing succeeds; null when success alone is enough.
  std::function<void(const Settings&)> check;
};

// A non-empty error means parsing must fail with exactly that message. Otherwise it must succeed,
// and the check, if any, receives the record.
void run(const ReadCase& c) {
  auto r = parseConfig(kPath, c.text, c.isPublic);
  if (!c.error.empty()) {
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    return;
  }
  // An ASSERT_* failure returns from run, so *r below is only reached when parsing succeeded.
  ASSERT_TRUE(r) << c.name << ": " << r.error().message();
  if (c.check)
    c.check(*r);
}

TEST(ParseConfig, SyntaxAndKinds) {
  const ReadCase cases[] = {
      {"key case and spacing", "Download_Threads = 4\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.Update.Threads, 4); }},
      {"value keeps later =", "manifest_url=https://%s/x?b=c\nhosts=a.example\n", false, "",
       [](const Settings& s) {
         // Only the first = separates key from value, so b=c stays inside the URL. The %s in it is
         // kept as written.
         EXPECT_EQ(s.Update.ManifestURLs, std::vector<std::string>{"https://%s/x?b=c"});
       }},
      {"comments", "# x\n; x\n   # indented\ntitle=A # B\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.Title, "A # B"); }},
      {"empty value", "client_arguments=\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.Client.Arguments, ""); }},
      {"integers with sign and zeros", "retries=+5\ncheck_threads=007\n", false, "",
       [](const Settings& s) {
         // +5 and 007 are both read as plain decimal integers; check_threads fills HashThreads.
         EXPECT_EQ(s.Update.Retries, 5);
         EXPECT_EQ(s.Update.HashThreads, 7);
       }},
      {"negative integer reaches validation", "launcher_size=-3\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.SelfUpdate.Size, -3); }},
      {"integer overflow", "launcher_size=9223372036854775808\n", false,
       "строка 1 (launcher_size): неверное значение", nullptr},
      {"integer max", "launcher_size=9223372036854775807\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.SelfUpdate.Size, 9223372036854775807LL); }},
      {"integer garbage", "\n\nretries=3x\n", false, "строка 3 (retries): неверное значение",
       nullptr},
      // A lone CR ends a line, as an editor shows it: the value before it
      // can be written back, and the line numbers are the editor's.
      {"lone CR ends a line", "title=A\rretries=4\r\n", false, "",
       [](const Settings& s) {
         // The lone CR ends the title line, so retries on the next line is read as well.
         EXPECT_EQ(s.Title, "A");
         EXPECT_EQ(s.Update.Retries, 4);
         // A record read across a lone CR still marshals, because no stored value kept the CR.
         EXPECT_TRUE(MarshalConfig(s, false));
       }},
      {"lone CR counts as a line", "title=A\r\rretries=3x\n", false,
       "строка 3 (retries): неверное значение", nullptr},
      {"flag forms", "http_fallback=T\nkeep_archives=0\ncheck_on_start=True\nuse_check_cache=F\n",
       false, "",
       [](const Settings& s) {
         // T and True read as true, and 0 and F read as false. yes is refused in the next case.
         EXPECT_TRUE(s.Update.HTTPFallback);
         EXPECT_FALSE(s.Update.KeepArchives);
         EXPECT_TRUE(s.Update.AutoCheck);
         EXPECT_FALSE(s.Update.UseCheckCache);
       }},
      {"flag yes refused", "keep_archives=yes\n", false,
       "строка 1 (keep_archives): неверное значение", nullptr},
      {"no equals", "title=x\njust words\n", false, "строка 2: ожидается ключ=значение", nullptr},
      {"only comments", "# a\n\n; b\n", false, "конфиг пуст", nullptr},
      {"empty text", "", false, "конфиг пуст", nullptr},
      {"unknown key admin", "title=x\nnew_key=1\n", false,
       "строка 2: недопустимый параметр new_key", nullptr},
      {"unknown key lower-cased in message", "NEW_Key=1\n", false,
       "строка 1: недопустимый параметр new_key", nullptr},
      {"syntax before unknown key", "new_key=1\nbroken\n", false,
       "строка 2: ожидается ключ=значение", nullptr},
      {"repeated scalar", "download_threads=4\ndownload_threads=5\n", false,
       "строка 2: параметр download_threads повторяется", nullptr},
      {"repeated list", "manifest_url=https://a.example/1\nmanifest_url=https://b.example/2\n",
       false, "",
       [](const Settings& s) {
         // A list key may repeat, and each line appends one address. A repeated scalar key is
         // instead an error on its second line.
         EXPECT_EQ(s.Update.ManifestURLs,
                   (std::vector<std::string>{"https://a.example/1", "https://b.example/2"}));
       }},
      {"empty list line", "manifest_url=\n", false, "",
       [](const Settings& s) { EXPECT_TRUE(s.Update.ManifestURLs.empty()); }},
      {"semicolon list accumulates", "ignore_extension=.log\nignore_extension=.tmp;.bak\n", false,
       "",
       [](const Settings& s) {
         // Semicolon lists split each line and keep accumulating across repeated lines.
         EXPECT_EQ(s.Packer.IgnoreExtensions, (std::vector<std::string>{".log", ".tmp", ".bak"}));
       }},
      {"semicolon list replaces defaults", "ignore_path= a/** ; ;b \n", false, "",
       [](const Settings& s) {
         // A single line replaces the default list. Pieces are trimmed, and the empty piece
         // between the two semicolons is dropped.
         EXPECT_EQ(s.Packer.IgnorePaths, (std::vector<std::string>{"a/**", "b"}));
       }},
      {"hosts split and checked", "hosts= a.example ; b.example:8080\n", false, "",
       [](const Settings& s) {
         // hosts is split on ; and each piece is checked. A port is allowed, but a scheme makes
         // the line fail, as the next case shows.
         EXPECT_EQ(s.Hosts, (std::vector<std::string>{"a.example", "b.example:8080"}));
       }},
      {"bad host", "# c\nhosts=http://a.example\n", false,
       "строка 2: hosts: ожидается домен или IP с необязательным портом, без схемы и пути; "
       "разделитель только ;",
       nullptr},
      {"keep existing list", "keep_existing_files=a.ini; b/*.ini\n", false, "",
       [](const Settings& s) {
         // keep_existing_files splits on ; within one line. Unlike ignore_extension, a comma or a
         // second line is an error.
         EXPECT_EQ(s.Packer.OptionalFiles, (std::vector<std::string>{"a.ini", "b/*.ini"}));
       }},
      {"keep existing comma", "keep_existing_files=a.ini,b.ini\n", false,
       "строка 1: keep_existing_files: перечисляйте пути в одной строке только через ; "
       "(запятые не поддерживаются)",
       nullptr},
      {"keep existing repeated", "keep_existing_files=a\nkeep_existing_files=b\n", false,
       "строка 2: параметр keep_existing_files повторяется", nullptr},
      {"colour canonical", "play_button_color= #ff00aa\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.Theme.Controls.PlayButton.value, "FF00AA"); }},
      {"colour bad", "play_button_color=red\n", false,
       "строка 1 (play_button_color): цвет: 6 символов RRGGBB, знак # необязателен", nullptr},
      {"style bad size", "\n# x\naccent.vis=7FA9E8;Segoe UI;5\n", false,
       "строка 3 (accent.vis): размер шрифта: целое число от 6 до 96", nullptr},
      {"validation error has no line", "download_threads=40\n", false,
       "download_threads: допустимо от 1 до 32", nullptr},
      {"text values trimmed", "title=  Мой сервер  \nlanguage=el\n", false, "",
       [](const Settings& s) {
         // Text values lose their surrounding spaces but keep inner ones, and non-ASCII text
         // passes through unchanged.
         EXPECT_EQ(s.Title, "Мой сервер");
         EXPECT_EQ(s.Language, "el");
       }},
  };
  for (const auto& c : cases)
    run(c);
}

// Publish target keys have the form ftp.N.field, where N is a plain decimal from 1 to 32 with no
// sign or leading zero.
TEST(ParseConfig, PublishTargetKeys) {
  const ReadCase cases[] = {
      {"leading zero", "ftp.01.host=x\n", false, "строка 1: номер FTP должен быть 1–32", nullptr},
      {"too high", "ftp.33.host=x\n", false, "строка 1: номер FTP должен быть 1–32", nullptr},
      {"zero", "ftp.0.host=x\n", false, "строка 1: номер FTP должен быть 1–32", nullptr},
      {"sign", "ftp.+1.host=x\n", false, "строка 1: номер FTP должен быть 1–32", nullptr},
      {"two parts", "ftp.1=x\n", false, "строка 1: неверный параметр FTP", nullptr},
      {"four parts", "ftp.1.host.x=x\n", false, "строка 1: неверный параметр FTP", nullptr},
      {"unknown field", "ftp.1.colour=x\n", false, "строка 1: недопустимый параметр ftp.1.colour",
       nullptr},
      {"syntax pass sees every line first", "ftp.1.colour=x\nftp.40.host=y\n", false,
       "строка 2: номер FTP должен быть 1–32", nullptr},
      {"highest number decides", "ftp.3.host=x\nftp.32.enabled=true\n", false, "",
       [](const Settings& s) {
         // Targets is resized to the highest number seen, 32 here, even though only two targets
         // appear in the text.
         ASSERT_EQ(s.Packer.Targets.size(), 32u);
         EXPECT_EQ(s.Packer.Targets[2].Host, "x");
         EXPECT_TRUE(s.Packer.Targets[31].Enabled);
       }},
      {"lower targets keep defaults", "FTP.3.Host=x\nftp.3.port=2121\n", false, "",
       [](const Settings& s) {
         // Naming ftp.3 creates three targets. Targets 1 and 2 are never mentioned and keep the
         // defaults: sftp, port 22, disabled.
         ASSERT_EQ(s.Packer.Targets.size(), 3u);
         for (int i : {0, 1}) {
           EXPECT_EQ(s.Packer.Targets[i].Protocol, "sftp");
           EXPECT_EQ(s.Packer.Targets[i].Port, 22);
           EXPECT_FALSE(s.Packer.Targets[i].Enabled);
         }
         // Target 3 takes both of its lines; the key case does not matter, as FTP.3.Host shows.
         EXPECT_EQ(s.Packer.Targets[2].Port, 2121);
       }},
      {"target port must be integer", "ftp.1.port=ssh\n", false,
       "строка 1 (ftp.1.port): неверное значение", nullptr},
  };
  for (const auto& c : cases)
    run(c);
}

// The public mode reads the players' file. Admin-only and target keys are errors, unknown keys are
// skipped once their syntax is checked, both addresses are required, and client_directory must
// stay inside the launcher folder.
TEST(ParseConfig, PublicMode) {
  const ReadCase cases[] = {
      {"admin-only key refused", kPublicMinimum + "\npack_threads=4\n", true,
       "строка 4: недопустимый параметр pack_threads", nullptr},
      {"target key refused", "ftp.1.host=x\n" + kPublicMinimum, true,
       "строка 1: недопустимый параметр ftp.1.host", nullptr},
      {"unknown key skipped", "new_key=1\n" + kPublicMinimum, true, "",
       [](const Settings& s) { EXPECT_EQ(s.Update.ManifestURLs.size(), 1u); }},
      {"unknown key still needs syntax", "new_key\n" + kPublicMinimum, true,
       "строка 1: ожидается ключ=значение", nullptr},
      {"needs manifest", "archive_url=https://a.example/c/\n", true,
       "в sets.cfg нужен manifest_url", nullptr},
      {"empty archive line", "manifest_url=https://a.example/l\narchive_url=\n", true,
       "в sets.cfg нужен archive_url", nullptr},
      {"unsafe client folder", kPublicMinimum + "client_directory=..\\outside\n", true,
       "client_directory: ожидается путь внутри папки лаунчера", nullptr},
      {"absolute client folder", kPublicMinimum + "client_directory=C:\\Windows\n", true,
       "client_directory: ожидается путь внутри папки лаунчера", nullptr},
      {"relative client folder", kPublicMinimum + "client_directory=game\n", true, "",
       [](const Settings& s) {
         // In public mode no key is reported as missing, even though most keys are absent here.
         EXPECT_EQ(s.Client.Directory, "game");
         EXPECT_TRUE(s.MissingKeys.empty());
       }},
  };
  for (const auto& c : cases)
    run(c);
}

// Older key spellings are still read and folded into the current fields. In these cases the
// current key wins whichever line comes first.
TEST(ParseConfig, LegacyKeys) {
  // format_version=1 is accepted and 2 is refused in both modes. config_version is folded into
  // launcher_version, so its bad value is reported under launcher_version and without a line
  // number.
  const ReadCase cases[] = {
      {"accent colour alone", "accent_color=#abc123\n", false, "",
       [](const Settings& s) {
         // accent_color sets only the colour. Font and size keep their defaults, and accent.vis is
         // still listed as missing.
         EXPECT_EQ(s.Theme.Accent.Color, "ABC123");
         EXPECT_EQ(s.Theme.Accent.Font, "Segoe UI");
         EXPECT_EQ(s.Theme.Accent.Size, 14);
         EXPECT_NE(std::find(s.MissingKeys.begin(), s.MissingKeys.end(), "accent.vis"),
                   s.MissingKeys.end());
       }},
      {"bad legacy colour ignored", "accent_color=zz\nattention_text_color=00ff00\n", false, "",
       [](const Settings& s) {
         // An invalid legacy colour is ignored without error and the default stays, while the next
         // legacy colour still applies.
         EXPECT_EQ(s.Theme.Accent.Color, "7FA9E8");
         EXPECT_EQ(s.Theme.AttentionText.Color, "00FF00");
       }},
      {"colour loses to style", "accent_color=111111\naccent_vis=222222;Arial;20\n", false, "",
       [](const Settings& s) {
         // A legacy style supplies both colour and font and overrides the legacy colour;
         // accent.vis then no longer counts as missing.
         EXPECT_EQ(s.Theme.Accent.Color, "222222");
         EXPECT_EQ(s.Theme.Accent.Font, "Arial");
         EXPECT_EQ(std::find(s.MissingKeys.begin(), s.MissingKeys.end(), "accent.vis"),
                   s.MissingKeys.end());
       }},
      {"current style wins", "accent.vis=333333;Arial;20\naccent_vis=222222;Tahoma;20\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.Theme.Accent.Font, "Arial"); }},
      {"legacy style checked", "news_text_vis=222222;Tahoma\n", false,
       "строка 1 (news_text_vis): ожидается цвет;шрифт;размер[;bold или semibold]", nullptr},
      {"legacy link addresses",
       "registration_url=https://r.example/\n"
       "support.url=https://s.example/\nsupport_url=https://old.example/\n",
       false, "",
       [](const Settings& s) {
         // registration_url fills the current field and marks registration.url as present;
         // support_url loses to support.url.
         EXPECT_EQ(s.Links.Registration, "https://r.example/");
         EXPECT_EQ(s.Links.Support, "https://s.example/");
         EXPECT_EQ(std::find(s.MissingKeys.begin(), s.MissingKeys.end(), "registration.url"),
                   s.MissingKeys.end());
       }},
      {"russian default subtitle", "subtitle=Ваш мир. Ваше приключение.\n", false, "",
       [](const Settings& s) {
         // The unsuffixed subtitle set to the Russian default leaves the other languages at their
         // own defaults.
         EXPECT_EQ(s.Texts.at("en").Subtitle, "Your world. Your adventure.");
         EXPECT_EQ(s.Texts.at("el").Subtitle, "Ο κόσμος σας. Η περιπέτειά σας.");
         EXPECT_EQ(s.Texts.at("ru").Subtitle, "Ваш мир. Ваше приключение.");
       }},
      {"edited subtitle everywhere", "subtitle=Hello\nsubtitle.es=Hola\nnews_title=Привет\n", false,
       "",
       [](const Settings& s) {
         // An edited unsuffixed subtitle is copied to every language, while a per-language key
         // still overrides its own language. A legacy news_title leaves news_text at each
         // language's default.
         EXPECT_EQ(s.Texts.at("en").Subtitle, "Hello");
         EXPECT_EQ(s.Texts.at("ru").Subtitle, "Hello");
         EXPECT_EQ(s.Texts.at("es").Subtitle, "Hola");
         EXPECT_EQ(s.Texts.at("pt").NewsTitle, "Привет");
         EXPECT_EQ(s.Texts.at("pt").NewsText, "Verifique as atualizações antes de entrar no jogo.");
       }},
      {"config version", "config_version=1.5\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.SelfUpdate.Version, "1.5"); }},
      {"launcher version wins", "config_version=1.5\nlauncher_version=2\n", false, "",
       [](const Settings& s) { EXPECT_EQ(s.SelfUpdate.Version, "2"); }},
      {"bad config version validated", "config_version=1 5\n", false,
       "launcher_version: от 1 до 64 символов A–Z, a–z, 0–9, точки, дефисы и подчёркивания",
       nullptr},
      {"format version 1", "format_version=1\ntitle=x\n", false, "", nullptr},
      {"format version 2", "format_version=2\n", false, "неподдерживаемый старый format_version",
       nullptr},
      {"format version in public mode", "format_version=2\n" + kPublicMinimum, true,
       "неподдерживаемый старый format_version", nullptr},
      {"keep existing file lines",
       "keep_existing_file=a.ini\nkeep_existing_file=\n"
       "keep_existing_file=b.ini\n",
       false, "",
       [](const Settings& s) {
         // keep_existing_file may repeat with one path per line, and an empty line adds nothing.
         EXPECT_EQ(s.Packer.OptionalFiles, (std::vector<std::string>{"a.ini", "b.ini"}));
       }},
      {"keep existing file loses", "keep_existing_file=a.ini\nkeep_existing_files=c.ini\n", false,
       "",
       [](const Settings& s) {
         // The current list key replaces the legacy lines entirely, even though it comes after
         // them.
         EXPECT_EQ(s.Packer.OptionalFiles, std::vector<std::string>{"c.ini"});
       }},
      {"keep existing file checked", "keep_existing_file=a,b\n", false,
       "keep_existing_files: перечисляйте пути в одной строке только через ; (запятые не "
       "поддерживаются)",
       nullptr},
      {"legacy keys in public mode", "accent_color=010203\n" + kPublicMinimum, true, "",
       [](const Settings& s) { EXPECT_EQ(s.Theme.Accent.Color, "010203"); }},
  };
  for (const auto& c : cases)
    run(c);
}

// Keys absent from the text are listed in key-table order, including the rows of every target that
// exists.
TEST(ParseConfig, MissingKeysInTableOrder) {
  auto r = parseConfig(kPath, "title=x\nftp.1.host=h\n", false);
  ASSERT_TRUE(r) << r.error().message();
  // 132 base rows plus 11 rows for the single target, minus the two keys given (title and
  // ftp.1.host), leaves 141.
  EXPECT_EQ(r->MissingKeys.size(), 132u + 11u - 2u);
  EXPECT_EQ(r->MissingKeys.front(), "hosts");
  EXPECT_EQ(r->MissingKeys[1], "launcher_version");
  EXPECT_EQ(r->MissingKeys[2], "language");
  // title (index 3) is skipped because it was given.
  EXPECT_EQ(r->MissingKeys[3], "launcher_url");  // title was given
  EXPECT_NE(std::find(r->MissingKeys.begin(), r->MissingKeys.end(), "retries"),
            r->MissingKeys.end());
  EXPECT_EQ(r->MissingKeys.back(), "ftp.1.remote_manifest_path");
  // A missing key keeps its default; retries defaults to 3.
  EXPECT_EQ(r->Update.Retries, 3);
  EXPECT_EQ(r->File, kPath);
  // Base is the folder of the path, which is kPath without its final \\admin.cfg.
  EXPECT_EQ(r->Base, "C:\\game");
}

// prefix, then `count` copies of `fill`, then suffix.
std::string padded(std::string_view prefix, std::size_t count, char fill, std::string_view suffix) {
  std::string out(prefix);
  out.append(count, fill);
  out += suffix;
  return out;
}

// The whole text may be at most kMaxConfigBytes of UTF-8 with no NUL. Each line may be at most
// kMaxConfigLineBytes including its line end, and a line that is too long yields a read error.
TEST(ParseConfig, SizeEncodingAndLineLimits) {
  // Exactly 1 MiB of valid configuration: comment lines well under the
  // line limit, then a key line.
  const std::string last = "title=x\n";
  std::string big;
  const std::string comment = padded("#", 1000, 'c', "\n");
  // Adds 1002-byte comment lines for as long as another one still leaves room for the final key
  // line.
  while (big.size() + comment.size() + last.size() <= kMaxConfigBytes)
    big += comment;
  // The -2 accounts for the # and the \n that padded adds around the d run, so the total lands
  // exactly on the limit.
  big += padded("#", kMaxConfigBytes - big.size() - last.size() - 2, 'd', "\n");
  big += last;
  ASSERT_EQ(big.size(), kMaxConfigBytes);
  auto ok = parseConfig(kPath, big, false);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Title, "x");
  // One byte over the limit fails with the same message used for bad encoding.
  auto tooBig = parseConfig(kPath, big + "\n", false);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().message(), "конфиг должен быть UTF-8 и не больше 1 МБ");

  // The length argument 10 keeps the embedded NUL in the first text. The NUL text and each of the
  // byte sequences are refused with the same message.
  const std::string bad[] = {std::string("title=a\0b\n", 10), "title=\xC3\x28\n",
                             "title=\xED\xA0\x80\n",          "title=\xC0\xAF\n",
                             "title=\xF4\x90\x80\x80\n",      "title=\xE2\x82"};
  for (const auto& text : bad) {
    auto r = parseConfig(kPath, text, false);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "конфиг должен быть UTF-8 и не больше 1 МБ");
  }

  // A leading byte order mark is skipped and CRLF endings are accepted, so the title reads as BOM
  // without the mark.
  auto bom = parseConfig(kPath, "\xEF\xBB\xBFtitle=BOM\r\nretries=4\r\n", false);
  ASSERT_TRUE(bom) << bom.error().message();
  EXPECT_EQ(bom->Title, "BOM");
  EXPECT_EQ(bom->Update.Retries, 4);

  // A line of 65,536 bytes with its LF is read; one byte more is not.
  std::string fits = padded("title=", kMaxConfigLineBytes - 7, 'a', "\n");
  ASSERT_EQ(fits.size(), kMaxConfigLineBytes);
  EXPECT_TRUE(parseConfig(kPath, fits, false));
  // With CRLF, one fill byte fewer keeps content, CR and LF together at the limit.
  std::string crlf = padded("title=", kMaxConfigLineBytes - 8, 'a', "\r\n");
  EXPECT_TRUE(parseConfig(kPath, crlf, false));
  std::string over = padded("# one\ntitle=", kMaxConfigLineBytes - 6, 'a', "\n");
  auto r = parseConfig(kPath, over, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("ошибка чтения конфига: ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("2"), std::string::npos) << r.error().message();
  // The last line may lack its line end.
  std::string lastLine = padded("title=", kMaxConfigLineBytes - 6, 'a', "");
  // Without a line end only the content counts: 6 + (limit - 6) bytes is exactly the limit.
  EXPECT_TRUE(parseConfig(kPath, lastLine, false));
}

// parseVisualStyle reads colour;font;size[;weight]. Parts are trimmed and a trailing empty part is
// allowed. The colour is upper-cased without #, the size must be 6 to 96, and the weight is
// lower-cased. String() writes the canonical form.
TEST(VisualStyleText, ParseAndString) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
    // Expected String() output for accepted text; null for refused text.
    const char* canonical;
  };
  const Case cases[] = {
      {"F8EDFF;Segoe UI;14;", nullptr, "F8EDFF;Segoe UI;14"},
      {" #f8edff ; Segoe UI ; 14 ; Bold ", nullptr, "F8EDFF;Segoe UI;14;bold"},
      {"abcdef;Arial;96;semibold", nullptr, "ABCDEF;Arial;96;semibold"},
      {"F8EDFF;Segoe UI", "ожидается цвет;шрифт;размер[;bold или semibold]", nullptr},
      {"F8EDFF;Segoe UI;14;bold;x", "ожидается цвет;шрифт;размер[;bold или semibold]", nullptr},
      {"F8EDFF;Segoe UI;5", "размер шрифта: целое число от 6 до 96", nullptr},
      {"F8EDFF;Segoe UI;big", "размер шрифта: целое число от 6 до 96", nullptr},
      {"F8EDF;Segoe UI;14", "цвет: 6 символов RRGGBB, знак # необязателен", nullptr},
      {"F8EDFF; ;14", "шрифт: непустое имя до 31 символа без ; и управляющих символов", nullptr},
      {"F8EDFF;Arial;14;heavy", "начертание: bold, semibold или пустое значение", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parseVisualStyle(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      EXPECT_EQ(r->String(), c.canonical);
    }
  }
}

// Each helper trims pieces and drops empty ones. SplitURLLines breaks only at CR, LF or CRLF, so
// c;d stays whole. The other two helpers split at both ; and line ends, and keep inner spaces such
// as in a b.
TEST(Splitters, PiecesAreTrimmedAndEmptyOnesDropped) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitURLLines(" a \r\n\r\nb\rc;d\n"), (V{"a", "b", "c;d"}));
  EXPECT_EQ(SplitIgnoreList(".log; .tmp\r\n.bak;;"), (V{".log", ".tmp", ".bak"}));
  EXPECT_EQ(SplitKeepExistingFiles("a b;\nc ; "), (V{"a b", "c"}));
  EXPECT_TRUE(SplitURLLines("\r\n \n").empty());
}

}  // namespace
}  // namespace kestrune
