#include "app/cli/secret_input.h"

#include <windows.h>

#include "app/cli/cli.h"
#include "core/base/utf.h"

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

}  // namespace

// A password is taken exactly as given or refused: too long, or not text,
// it is never cut or changed.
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

}  // namespace kestrune::cli
