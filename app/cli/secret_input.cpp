#include "app/cli/secret_input.h"

#include <windows.h>

#include "app/cli/cli.h"
#include "core/base/utf.h"

namespace kestrune::cli {

// Longest password accepted from standard input.
constexpr std::size_t kMaxPasswordBytes = 4096;

Result<std::string> ReadSecretLine(std::string_view prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) {
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    ErrRaw(prompt);
    std::wstring line;
    wchar_t buf[256];
    DWORD got = 0;
    bool ok = true;
    while (line.find(L'\n') == std::wstring::npos && line.size() < kMaxPasswordBytes) {
      if (!ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &got, nullptr) || got == 0) {
        ok = !line.empty();
        break;
      }
      line.append(buf, got);
    }
    SetConsoleMode(in, mode);
    Err("");
    if (!ok)
      return Fail(Error("пароль не введён"));
    line = line.substr(0, line.find_first_of(L"\r\n"));
    std::string text = Narrow(line);
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    return text;
  }
  std::string text;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    if (text.size() >= kMaxPasswordBytes)
      return Fail(Error("пароль слишком длинный"));
    text += c;
  }
  if (!text.empty() && text.back() == '\r')
    text.pop_back();
  return text;
}

}  // namespace kestrune::cli
