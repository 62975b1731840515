// passwords: stores a publish target's password in the user's protected
// store, and shows which targets have one. A password is read from standard
// input only, never from the command line (which other users and process
// lists can see), and is never printed.
#include <windows.h>

#include "app/cli/admin_settings.h"
#include "app/cli/cli.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/remote_fs.h"
#include "core/patch/secrets.h"

namespace kestrune::cli {
namespace {

// Longest password accepted from standard input.
constexpr std::size_t kMaxPasswordBytes = 4096;
constexpr const char* kTooLongText =
    "пароль длиннее 4096 байт; ничего не сохранено (проверьте, что подан один пароль)";
constexpr const char* kNotUTF8Text =
    "пароль не является текстом UTF-8; ничего не сохранено (подайте его в UTF-8, например из "
    "файла в этой кодировке)";
constexpr const char* kNotTypedText = "пароль не введён";

// Whether a typed UTF-16 text is whole: an unpaired surrogate would reach
// the store as a replacement character, a password nobody typed.
bool wholeUTF16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// One line from standard input without its line end. On a console the
// typed text is not echoed. A password is taken exactly as given or
// refused: too long, or not text, it is never cut or changed.
Result<std::string> readSecretLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) {
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    ErrRaw("Пароль: ");
    std::wstring line;
    wchar_t buf[256];
    DWORD got = 0;
    bool ok = true;
    // The whole line is read even when it is too long, so that the rest
    // does not reach the shell as a command.
    while (line.find(L'\n') == std::wstring::npos) {
      if (!ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &got, nullptr) || got == 0) {
        ok = !line.empty();
        break;
      }
      line.append(buf, got);
      if (line.size() > 64 * kMaxPasswordBytes)
        break;
    }
    SetConsoleMode(in, mode);
    Err("");
    if (!ok)
      return Fail(Error(kNotTypedText));
    line = line.substr(0, line.find_first_of(L"\r\n"));
    const bool whole = wholeUTF16(line);
    std::string text = whole ? Narrow(line) : std::string();
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    if (!whole)
      return Fail(Error(kNotUTF8Text));
    if (text.size() > kMaxPasswordBytes) {
      SecureZeroMemory(text.data(), text.size());
      return Fail(Error(kTooLongText));
    }
    return text;
  }
  std::string text;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    if (text.size() >= kMaxPasswordBytes + 1) {
      SecureZeroMemory(text.data(), text.size());
      return Fail(Error(kTooLongText));
    }
    text += c;
  }
  if (!text.empty() && text.back() == '\r')
    text.pop_back();
  if (text.size() > kMaxPasswordBytes) {
    SecureZeroMemory(text.data(), text.size());
    return Fail(Error(kTooLongText));
  }
  if (!validUTF8(text)) {
    SecureZeroMemory(text.data(), text.size());
    return Fail(Error(kNotUTF8Text));
  }
  return text;
}

int set(const Args& args) {
  if (args.size() != 2)
    return Usage("passwords");
  auto settings = LoadAdminSettings(args[0], /*passwords=*/true);
  if (!settings)
    return Report(settings.error());
  auto number = ParseTargetNumber(args[1], *settings);
  if (!number)
    return Report(number.error());
  const int n = *number;
  auto password = readSecretLine();
  if (!password)
    return Report(password.error());
  if (password->empty())
    return Report(Error("пароль пуст; ничего не сохранено"));
  auto& target = settings->Packer.Targets[static_cast<std::size_t>(n - 1)];
  target.Password = std::move(*password);
  auto saved = saveSecrets(*settings);
  for (auto& t : settings->Packer.Targets)
    SecureZeroMemory(t.Password.data(), t.Password.size());
  if (!saved)
    return Report(saved.error());
  Out(Format("пароль ftp.%d сохранён", n));
  return kExitOK;
}

int status(const Args& args) {
  if (args.size() != 1)
    return Usage("passwords");
  auto settings = LoadAdminSettings(args[0], /*passwords=*/false);
  if (!settings)
    return Report(settings.error());
  auto path = secretPath(*settings);
  if (!path)
    return Report(path.error());
  Out("файл паролей: " + PathText(*path));
  Status loaded = loadSecrets(*settings);
  if (!loaded)
    Err(loaded.error().message());
  for (std::size_t i = 0; i < settings->Packer.Targets.size(); ++i) {
    const Target& t = settings->Packer.Targets[i];
    std::string state = !t.Password.empty() ? "пароль сохранён"
                        : !t.PasswordEnv.empty() ? "пароль из переменной " + t.PasswordEnv
                                                 : "пароль не задан";
    Out(Format("ftp.%d %s (%s://%s@%s): %s", static_cast<std::int64_t>(i + 1), t.Name, t.Protocol,
               t.User, t.Host, state));
  }
  return loaded ? kExitOK : kExitError;
}

int passwords(const Args& input) {
  if (input.empty())
    return Usage("passwords");
  Args rest(input.begin() + 1, input.end());
  if (input[0] == "set")
    return set(rest);
  if (input[0] == "status")
    return status(rest);
  return Usage("passwords");
}

const Registration r({"passwords", "passwords set ADMIN_CFG N | passwords status ADMIN_CFG",
                      passwords, Group::kAdministrator,
                      "stores a target's password (read from stdin) or shows which are stored"});

}  // namespace
}  // namespace kestrune::cli
