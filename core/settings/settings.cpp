/*
 * Builds the default settings record with its built-in texts for each language, and normalises
 * Windows paths the way the settings resolve them. Defaults fills the per-language maps from a
 * fixed table. WorkerCount turns a configured thread count into a usable one.
 * IsAbsoluteWindowsPath, CleanWindowsPath and Settings::Resolve share volumeLength to find a drive
 * or UNC prefix; Resolve joins relative paths to Base before cleaning.
 */
#include "core/settings/settings.h"

#include <algorithm>
#include <thread>

namespace kestrune {

bool IsSupportedLanguage(std::string_view code) {
  return std::find(kSupportedLanguages.begin(), kSupportedLanguages.end(), code) !=
         kSupportedLanguages.end();
}

namespace {

struct LanguageDefaults {
  std::string_view code;
  News notice;
  LauncherText text;
  LinkText links;
};

// The defaults of the per-language records, in language order.
const LanguageDefaults& languageDefaults(std::size_t i) {
  // The table has six entries, so every index passed here must be below six.
  static const LanguageDefaults table[6] = {
      {"ru",
       {"ВНИМАНИЕ!",
        "Если после запуска лаунчер закрывается, а игра не запускается, сперва нужно запустить "
        "system\\L2.exe и дать разрешение для запуска."},
       {"Ваш мир. Ваше приключение.", "Добро пожаловать",
        "Проверьте обновления перед входом в игру."},
       {"Регистрация", "Личный Кабинет", "Сообщество", "Телеграм", "Поддержка",
        "Discord Поддержка"}},
      {"en",
       {"ATTENTION!",
        "If the launcher closes after launch and the game does not start, you must first launch "
        "system\\L2.exe and grant permission to run."},
       {"Your world. Your adventure.", "Welcome", "Check for updates before entering the game."},
       {"Registration", "Account", "Community", "Telegram", "Support", "Discord Support"}},
      {"uk",
       {"УВАГА!",
        "Якщо після запуску лаунчер закривається, а гра не запускається, потрібно запустити "
        "system\\L2.exe і дати дозвіл на запуск."},
       {"Ваш світ. Ваша пригода.", "Ласкаво просимо", "Перевірте оновлення перед входом до гри."},
       {"Реєстрація", "Особистий кабінет", "Спільнота", "Телеграм", "Підтримка",
        "Discord Підтримка"}},
      {"es",
       {"¡ATENCIÓN!",
        "Si el lanzador se cierra después de iniciarse y el juego no se inicia, primero debe "
        "ejecutar system\\L2.exe y otorgarle permiso para ejecutarse."},
       {"Tu mundo. Tu aventura.", "Bienvenido",
        "Compruebe si hay actualizaciones antes de entrar al juego."},
       {"Registro", "Mi cuenta", "Comunidad", "Telegram", "Soporte", "Soporte Discord"}},
      {"pt",
       {"ATENÇÃO!",
        "Se o inicializador fechar após a inicialização e o jogo não iniciar, você deve primeiro "
        "executar o arquivo system\\L2.exe e conceder permissão para que ele seja executado."},
       {"Seu mundo. Sua aventura.", "Bem-vindo",
        "Verifique as atualizações antes de entrar no jogo."},
       {"Cadastro", "Minha conta", "Comunidade", "Telegram", "Suporte", "Suporte Discord"}},
      {"el",
       {"ΠΡΟΣΟΧΗ!",
        "Εάν το πρόγραμμα εκκίνησης κλείσει μετά την εκκίνηση και το παιχνίδι δεν ξεκινήσει, "
        "πρέπει πρώτα να εκτελέσετε το system\\L2.exe και να παραχωρήσετε άδεια εκτέλεσης."},
       {"Ο κόσμος σας. Η περιπέτειά σας.", "Καλώς ήρθατε",
        "Ελέγξτε για ενημερώσεις πριν μπείτε στο παιχνίδι."},
       {"Εγγραφή", "Λογαριασμός", "Κοινότητα", "Telegram", "Υποστήριξη", "Υποστήριξη Discord"}},
  };
  return table[i];
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the volume prefix: "C:" or "\\server\share".
std::size_t volumeLength(std::string_view p) {
  // A drive letter is taken as a volume even without a following separator, so "C:foo" gives 2.
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0]))
    return 2;
  // Either separator counts, and three leading separators are not a UNC prefix. Example:
  // "\\srv\share\x" has the server end at 5 and the share end at 11, so 11 is returned.
  if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]) &&
      (p.size() == 2 || !isSeparator(p[2]))) {
    // \\server\share
    std::size_t i = 2;
    while (i < p.size() && !isSeparator(p[i]))
      ++i;
    // A server name with no separator after it, or an empty one, means no volume.
    if (i >= p.size() || i == 2)
      return 0;
    std::size_t share = ++i;
    while (i < p.size() && !isSeparator(p[i]))
      ++i;
    // An empty share name ("\\srv\\x") means no volume either.
    if (i == share)
      return 0;
    return i;
  }
  return 0;
}

}  // namespace

Settings Defaults() {
  Settings s;
  for (std::size_t i = 0; i < kSupportedLanguages.size(); ++i) {
    const auto& d = languageDefaults(i);
    std::string code(d.code);
    // Each map is keyed by the table's own code, not by kSupportedLanguages[i].
    s.Notices[code] = d.notice;
    s.Texts[code] = d.text;
    s.LinkTexts[code] = d.links;
  }
  return s;
}

int WorkerCount(std::int64_t n) {
  // Zero asks for the hardware thread count, at least 1 and at most 8: sixteen hardware threads
  // give 8.
  if (n == 0) {
    n = std::min<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  }
  // Negative counts become 1, and the result is capped at 1048576 so it fits an int.
  if (n < 1)
    n = 1;
  return static_cast<int>(std::min<std::int64_t>(n, 1 << 20));
}

bool IsAbsoluteWindowsPath(std::string_view p) {
  std::size_t vol = volumeLength(p);
  if (vol == 0)
    return false;
  // A drive counts as absolute only when a separator follows the colon; "C:foo" is relative to
  // that drive's current directory.
  if (p[1] == ':')
    return p.size() > 2 && isSeparator(p[2]);
  // A UNC prefix only exists when both server and share are named, so it is always absolute.
  return true;  // UNC
}

std::string CleanWindowsPath(std::string_view path) {
  std::size_t vol = volumeLength(path);
  std::string volume(path.substr(0, vol));
  for (char& c : volume) {
    if (c == '/')
      c = '\\';
  }
  std::string_view rest = path.substr(vol);
  bool rooted = !rest.empty() && isSeparator(rest[0]);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i]))
      ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i]))
      ++i;
    std::string_view part = rest.substr(start, i - start);
    if (part.empty() || part == ".")
      continue;
    // ".." removes the previous part. With nothing to remove it is kept in a relative path but
    // dropped at a root: "C:\..\a" gives "C:\a", while "..\a" stays "..\a".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  // A volume longer than two characters can only be a UNC prefix.
  if (rooted || (vol > 2))
    out += '\\';  // a UNC share is always rooted
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k)
      out += '\\';
    out += parts[k];
  }
  // An empty result, such as from "a\..", becomes the current directory ".".
  if (out.empty())
    return ".";
  // A bare drive becomes "C:." so it stays relative to that drive rather than looking like "C:".
  if (out == volume && vol == 2)
    out += '.';
  return out;
}

std::string Settings::Resolve(std::string_view path) const {
  if (IsAbsoluteWindowsPath(path))
    return CleanWindowsPath(path);
  // A relative path is appended to Base. Example: with Base "C:\Games", "../x/./y" gives "C:\x\y";
  // an empty path returns Base cleaned, and with an empty Base the result stays relative.
  std::string joined = Base;
  if (!path.empty()) {
    if (!joined.empty())
      joined += '\\';
    joined += path;
  }
  for (char& c : joined) {
    if (c == '/')
      c = '\\';
  }
  return CleanWindowsPath(joined);
}

}  // namespace kestrune
