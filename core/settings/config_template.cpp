/*
 * Builds the text of the built-in administrator template and the one-sentence descriptions that
 * explain each configuration key. buildAdminTemplate starts from Defaults, puts example file-list
 * and archive addresses on kTemplateUpdateHost, switches on content-named archives and the chunk
 * store, and then walks the key bindings in a fixed order written out by hand. Before most keys it
 * emits a "# " description, and for each key it writes one key=value line per rendered value.
 * ConfigDescription serves per-language keys, ftp.* keys and the key table, and returns empty for
 * anything else. AdminTemplate builds the text on its first call and returns that same string on
 * every later call.
 */
#include "core/settings/config_template.h"

#include <map>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/settings/config_bindings.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_writer.h"

namespace kestrune {

namespace {

// One sentence per key: what it is for and which values it takes.
const std::map<std::string, std::string, std::less<>>& descriptions() {
  // A function-local static, built on the first call. std::less<> lets find take the string_view
  // key without building a std::string.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"buttons.vis", "Кнопки-ссылки: цвет;шрифт;размер[;bold или semibold]. Цвет с # или без."},
      {"hosts",
       "Хосты для %s через ;, без http(s):// и путей. Порядок задаёт приоритет. URL без %s "
       "использует только свой хост; hosts можно оставить пустым."},
      {"launcher_version",
       "Версия лаунчера для игроков: до 64 символов A–Z, a–z, 0–9, точки, дефисы и "
       "подчёркивания. Новое значение выпускает новый лаунчер."},
      {"launcher_url",
       "Адрес EXE лаунчера, например https://%s/upd/Kestrune.exe. Для зеркал повторите "
       "launcher_url на новых строках."},
      {"launcher_sha256", "SHA-256 EXE лаунчера; заполняется при подготовке EXE."},
      {"launcher_size", "Размер EXE лаунчера в байтах; заполняется при подготовке EXE."},
      {"language", "Язык: auto, ru, en, uk, es, pt, el. Игрок может изменить язык."},
      {"title", "Название проекта в главной панели и в заголовке окна."},
      {"client_directory", "Папка клиента игры относительно лаунчера; . — папка самого лаунчера."},
      {"client_executable", "Исполняемый файл игры внутри папки клиента, например system/L2.exe."},
      {"client_arguments", "Аргументы командной строки, передаваемые игре; можно оставить пустым."},
      {"close_launcher_after_start",
       "Закрывать лаунчер после успешного запуска игры: true или false."},
      {"manifest_url",
       "Адрес списка файлов, например https://%s/upd/client/link.csv. Для зеркал повторите "
       "manifest_url на новых строках."},
      {"archive_url",
       "Адрес папки архивов, например https://%s/upd/client/. Для зеркал повторите archive_url "
       "на новых строках."},
      {"http_fallback", "Разрешить обычный HTTP, когда HTTPS недоступен: true или false."},
      {"download_threads", "Число одновременных загрузок: 1–32."},
      {"check_threads", "Число потоков проверки файлов: 1–32."},
      {"retries", "Число повторов загрузки: 0–10."},
      {"timeout_seconds", "Тайм-аут сетевых операций в секундах: 5–3600."},
      {"keep_archives", "Хранить скачанные архивы в кэше после установки: true или false."},
      {"check_on_start", "Проверять обновления сразу после загрузки настроек: true или false."},
      {"use_check_cache", "Использовать сохранённые результаты проверки файлов: true или false."},
      {"keep_existing_files",
       "Не заменять существующие файлы независимо от версии; пути/маски только через ;."},
      {"managed_paths",
       "Папки и маски, которыми управляет патч, через ;, например system/**;maps: файл внутри них, "
       "которого нет в link.csv, удаляется у игроков. Пусто — ничего не удаляется."},
      {"registration.url", "Ссылка кнопки Регистрация; пустое значение скрывает кнопку."},
      {"account.url", "Ссылка кнопки Личный Кабинет; пустое значение скрывает кнопку."},
      {"community.url", "Ссылка кнопки Сообщество; пустое значение скрывает кнопку."},
      {"telegram.url", "Ссылка кнопки Телеграм; пустое значение скрывает кнопку."},
      {"support.url", "Ссылка кнопки Поддержка; пустое значение скрывает кнопку."},
      {"discord_support.url", "Ссылка кнопки Discord Поддержка; пустое значение скрывает кнопку."},
      {"background_url",
       "Фон окна: PNG, JPEG или WebP, например https://%s/upd/bkg.webp; пустое значение — "
       "цвет темы. Для зеркал повторите background_url на новых строках."},
      {"accent.vis",
       "Название проекта/акценты: цвет;шрифт;размер[;bold или semibold]. Цвет с # или без."},
      {"attention_title.vis",
       "Заголовок предупреждения: цвет;шрифт;размер[;bold или semibold]. Цвет с # или без."},
      {"attention_text.vis",
       "Текст предупреждения: цвет;шрифт;размер[;bold или semibold]. Цвет с # или без."},
      {"subtitle.vis",
       "Подзаголовок главной панели: цвет;шрифт;размер[;bold или semibold]. Цвет с # или без."},
      {"news_title.vis",
       "Заголовок приветствия: цвет;шрифт;размер[;bold или semibold]. Цвет с # или без."},
      {"news_text.vis",
       "Текст приветствия: цвет;шрифт;размер[;bold или semibold]. Цвет с # или без."},
      {"top_buttons_color", "Цвет кнопок-ссылок вверху окна. RRGGBB, # необязателен."},
      {"play_button_color",
       "Цвет кнопки ИГРАТЬ. RRGGBB, # необязателен; оттенки рамки и градиента рассчитываются "
       "автоматически."},
      {"update_button_color", "Цвет кнопки проверки обновлений. RRGGBB, # необязателен."},
      {"language_border_color", "Цвет рамки выбора языка. RRGGBB, # необязателен."},
      {"button_hover_color",
       "Цвет наведения остальных кнопок: ИГРАТЬ, проверка, стоп и консоль администратора. "
       "RRGGBB, # необязателен."},
      {"top_buttons_hover_color",
       "Цвет наведения кнопок-ссылок, независимо от button_hover_color. RRGGBB, # необязателен."},
      {"language_arrow_hover_color",
       "Цвет наведения стрелки выбора языка. RRGGBB, # необязателен."},
      {"pack_client_directory",
       "Папка клиента для упаковки: относительно admin.cfg или абсолютный путь."},
      {"pack_output_directory", "Папка готовых ZIP-архивов патча, по одному архиву на файл."},
      {"pack_manifest_path",
       "Куда записать список файлов link.csv; при публикации он загружается последним."},
      {"pack_threads", "Потоки упаковки: 0 — автоматически (до 8); вручную 1–32."},
      {"compression_level", "Сжатие ZIP/Deflate: 0–9. По умолчанию 1 — быстрая упаковка."},
      {"skip_unchanged",
       "Не упаковывать заново неизменённые файлы, а брать их прежние архивы: true или false."},
      {"verify_unchanged",
       "Заново считать хэши неизменённых файлов при повторной упаковке: true или false."},
      {"ignore_extension", "Исключаемые расширения через ;, например .log;.tmp;.bak."},
      {"ignore_path", "Исключаемые пути/маски через ;, например archive/**;Kestrune.exe."},
      {"upload_after_pack",
       "Публиковать патч на включённые серверы сразу после упаковки: true или false."},
      {"upload_threads", "Число одновременных загрузок на каждый сервер публикации: 1–16."},
      {"archive_layout",
       "Имена архивов: content — по содержимому (objects/ab/<SHA-256>.zip; архив никогда не "
       "перезаписывается, одинаковые файлы делят один архив); path — по пути файла "
       "(system/L2.exe.zip). Без ключа — path; после смены создайте патч заново."},
      {"chunk_store",
       "Хранилище частей для дельта-обновлений: true — упаковка режет изменённые файлы на части "
       "(chunks/, indexes/ рядом с архивами), и игроки скачивают только изменившиеся части; "
       "false — только архивы. Без ключа — false."},
      {"prune_keep_lists",
       "Очистка оставляет архивы последних N опубликованных списков link.csv: 1–1000."},
      {"prune_grace_days",
       "Очистка не удаляет архивы, которые перестали быть нужны менее N дней назад: 0–3650."},
      {"cache_directory",
       "Рабочий кэш локальных операций; у игроков вместо него используется папка archives в "
       "профиле."},
      {"legacy_archive_pattern",
       "Шаблон имени архивов, созданных старыми версиями упаковщика, например {hash}.zip."},
      {"settings_url",
       "Полный HTTP(S)-адрес sets.cfg без %s. Для зеркал повторите settings_url на новых "
       "строках; весь список встраивается в EXE и проверяется по порядку."},
      {"launcher_template",
       "Шаблон EXE лаунчера, из которого собирается EXE игроков; шаблон не перезаписывается."},
      {"launcher_output", "Путь готового EXE для игроков, например player/Kestrune.exe."},
      {"launcher_icon_png", "PNG-картинка значка EXE; пустое значение оставляет значок шаблона."},
      {"public_settings_path", "Куда экспортировать публичный sets.cfg; не совпадает с admin.cfg."},
  };
  return table;
}

// Splits "prefix.lang" when lang is a supported language.
bool splitLanguageKey(std::string_view key, std::string_view& prefix) {
  // Only the text after the last dot is tested, so a dotless key never matches. For
  // "discord_support.en" the prefix becomes "discord_support" when "en" is a supported language.
  // On false, prefix is left as it was.
  std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || !IsSupportedLanguage(key.substr(dot + 1)))
    return false;
  prefix = key.substr(0, dot);
  return true;
}

std::string buildAdminTemplate() {
  Settings s = Defaults();
  std::string host(kTemplateUpdateHost);
  // These lists replace whatever Defaults holds with one example address each, on the template
  // host. Each address list renders one line per entry, so the template shows a single
  // manifest_url line and a single archive_url line.
  s.Update.ManifestURLs = {"https://" + host + "/ipdjs/link.csv"};
  s.Update.ArchiveURLs = {"https://" + host + "/ipdjs/client/"};
  // A new deployment names archives by content; see archive_layout.
  s.Packer.ArchiveLayout = "content";
  // ...and keeps the chunk store for delta updates; see chunk_store.
  s.Packer.ChunkStore = true;
  // The bindings point into s, and byKey points into rows and borrows their key strings. Both s
  // and rows therefore have to outlive every call of the lambdas below. emplace keeps the first
  // row if two rows share a key.
  std::vector<configBinding> rows = configBindings(s);
  std::map<std::string_view, const configBinding*> byKey;
  for (const auto& row : rows)
    byKey.emplace(row.key, &row);

  std::string out;
  auto comment = [&](std::string_view text) {
    out += "# ";
    out += text;
    out += '\n';
  };
  // byKey.at throws std::out_of_range for a key that has no binding. Each name passed to value and
  // key must therefore be a key that configBindings produces.
  auto value = [&](std::string_view key) {
    // The defaults always render; a failure here would be a defect of the
    // defaults themselves, which the template's own read-back reports.
    auto values = renderConfigValues(*byKey.at(key));
    // A list key such as manifest_url yields several values and is written as repeated lines with
    // the same key. A failed render falls back to a single "key=" line with an empty value.
    for (const auto& v : values.value_or(std::vector<std::string>{""})) {
      out += key;
      out += '=';
      out += v;
      out += '\n';
    }
  };
  // The description line is written even when ConfigDescription returns empty; in that case it
  // holds only "# ".
  auto key = [&](std::string_view k) {
    comment(ConfigDescription(k));
    value(k);
  };

  out += "# Настройки администратора. На хостинг отправляйте только sets.cfg.\n";
  key("hosts");
  comment("Выпуск лаунчера: версия вида 1, 1.1, 1.2.1, 2; новая версия обновит лаунчер у игроков.");
  comment("Адрес EXE задаёт администратор; размер и SHA-256 заполняются при подготовке EXE.");
  key("launcher_version");
  key("launcher_url");
  // Written without its own description, because the two comments above already explain the size
  // and hash fields.
  value("launcher_sha256");
  key("launcher_size");
  for (auto k : {"language", "title", "client_directory", "client_executable", "client_arguments",
                 "close_launcher_after_start", "manifest_url", "archive_url", "http_fallback",
                 "download_threads", "check_threads", "retries", "timeout_seconds", "keep_archives",
                 "check_on_start", "use_check_cache", "keep_existing_files", "managed_paths"}) {
    key(k);
  }
  // Each button gets its .url line and then one caption key per supported language, in
  // kSupportedLanguages order. With "ru" first this gives registration.url followed by
  // registration.ru.
  for (std::string_view button :
       {"registration", "community", "account", "telegram", "support", "discord_support"}) {
    key(std::string(button) + ".url");
    for (std::string_view lang : kSupportedLanguages)
      key(std::string(button) + "." + std::string(lang));
  }
  key("background_url");
  comment("Стили текста общие для всех языков. Четвёртое значение необязательно;");
  comment("размер шрифта указан в пикселях при масштабе Windows 100 %.");
  for (auto k : {"accent.vis", "buttons.vis", "attention_title.vis", "attention_text.vis",
                 "subtitle.vis", "news_title.vis", "news_text.vis"}) {
    key(k);
  }
  comment("Тексты главной панели для каждого языка.");
  // The loops are language-major: subtitle, news_title and news_text for the first language, then
  // the same three for the next.
  for (std::string_view lang : kSupportedLanguages) {
    for (std::string_view prefix : {"subtitle", "news_title", "news_text"}) {
      key(std::string(prefix) + "." + std::string(lang));
    }
  }
  // Blank lines only separate sections. mergeConfig copies such non-key lines through unchanged
  // when it later merges into this file.
  out += '\n';
  comment("Упаковка патча. Относительные пути считаются от папки этого файла.");
  for (auto k :
       {"pack_client_directory", "pack_output_directory", "pack_manifest_path", "pack_threads",
        "compression_level", "skip_unchanged", "verify_unchanged", "ignore_extension",
        "ignore_path", "upload_after_pack", "upload_threads", "archive_layout", "chunk_store",
        "prune_keep_lists", "prune_grace_days", "cache_directory", "legacy_archive_pattern"}) {
    key(k);
  }
  out += '\n';
  comment("Адреса sets.cfg: только полные адреса без %s; для зеркал повторите settings_url");
  comment("на новых строках. Все адреса встраиваются в EXE и проверяются по порядку.");
  // Only value is used here, because the two comments just above replace the description of
  // settings_url.
  value("settings_url");
  key("launcher_template");
  key("launcher_output");
  comment(
      "Значок EXE: PNG относительно admin.cfg или абсолютный путь; пусто — стандартный значок.");
  key("launcher_icon_png");
  key("public_settings_path");
  out += '\n';
  comment("Предупреждение на главной странице для каждого языка.");
  for (std::string_view lang : kSupportedLanguages) {
    for (std::string_view prefix : {"attention_title", "attention_text"}) {
      key(std::string(prefix) + "." + std::string(lang));
    }
  }
  out += '\n';
  comment("Цвета общие для всех языков: RRGGBB, знак # необязателен.");
  // The colour keys take these shorter captions under the shared heading instead of their long
  // table descriptions. The last colour key, written after the loop, keeps its full description.
  const std::pair<const char*, const char*> colors[] = {
      {"top_buttons_color", "Кнопки-ссылки вверху окна."},
      {"play_button_color", "Кнопка ИГРАТЬ; оттенки рамки и градиента рассчитываются сами."},
      {"update_button_color", "Кнопка проверки обновлений."},
      {"language_border_color", "Рамка выбора языка."},
      {"button_hover_color", "Наведение на остальные кнопки."},
      {"top_buttons_hover_color", "Наведение на кнопки-ссылки."},
  };
  for (const auto& [k, text] : colors) {
    comment(text);
    value(k);
  }
  key("language_arrow_hover_color");
  return out;
}

}  // namespace

std::string ConfigDescription(std::string_view key) {
  // Per-language keys are answered first. Link-button prefixes are tried before the fixed text
  // prefixes, and a key whose prefix matches neither falls through to the ftp check and the table.
  std::string_view prefix;
  if (splitLanguageKey(key, prefix)) {
    std::string_view lang = key.substr(prefix.size() + 1);
    for (const auto& button : linkButtons()) {
      if (prefix == button.prefix) {
        // For "support.uk" this gives the button's Russian caption followed by the language code
        // "uk".
        return "Подпись кнопки «" + std::string(button.russianCaption) + "»: язык " +
               std::string(lang) + ".";
      }
    }
    static const std::pair<std::string_view, std::string_view> texts[] = {
        {"attention_title", "Заголовок предупреждения: язык "},
        {"attention_text", "Текст предупреждения: язык "},
        {"subtitle", "Подзаголовок главной панели: язык "},
        {"news_title", "Заголовок приветствия: язык "},
        {"news_text", "Текст приветствия: язык "},
    };
    for (const auto& [p, text] : texts) {
      if (prefix == p)
        return std::string(text) + std::string(lang) + ".";
    }
  }
  // Every ftp.* key shares this one sentence; none of them appears in the table.
  if (key.starts_with("ftp."))
    return "Параметр публикации FTP/SFTP; хранится только у администратора.";
  const auto& table = descriptions();
  auto it = table.find(key);
  // Unknown keys get an empty string, and the merge writes no description line for them.
  return it == table.end() ? std::string() : it->second;
}

const std::string& AdminTemplate() {
  // Initialisation of a function-local static runs once, and C++ makes it thread-safe. Every
  // caller receives a reference to the same string.
  static const std::string text = buildAdminTemplate();
  return text;
}

}  // namespace kestrune
