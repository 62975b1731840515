// The Windows side of the error type: errors made from a system error code.
#include "core/base/error.h"

#include <windows.h>

#include "core/base/utf.h"

namespace kestrune {

namespace {

// Only these Windows codes map to conditions callers test with Is(); every other code stays
// generic while its number still travels as system_code.
Errc classify(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Errc::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Errc::kExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Errc::kSharingViolation;
    default:
      return Errc::kGeneric;
  }
}

std::string systemText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // Asks for US English text, so the text does not follow the system's display language; the
  // system allocates the buffer, which is freed with LocalFree.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer) {
    text = Narrow(std::wstring_view(buffer, n));
    LocalFree(buffer);
    // Strips the trailing line break and full stop the system text ends with, so it reads well
    // inside "context: text".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  // An unknown code or a failed lookup still gives a text, such as "Windows error 1234".
  if (text.empty())
    text = "Windows error " + std::to_string(code);
  return text;
}

}  // namespace

Error SystemError(std::string_view context, std::uint32_t code) {
  std::string message(context);
  if (!message.empty())
    message += ": ";
  message += systemText(code);
  return Error(std::move(message), classify(code), code);
}

Error LastSystemError(std::string_view context) {
  return SystemError(context, GetLastError());
}

}  // namespace kestrune
