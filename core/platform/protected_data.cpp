#include "core/platform/protected_data.h"

#include <windows.h>
// After windows.h, which defines its types.
#include <wincrypt.h>

#include "core/platform/scoped.h"

namespace kestrune {

Result<std::string> cryptData(std::string_view bytes, bool protect) {
  if (bytes.empty())
    return std::string();
  DATA_BLOB in{static_cast<DWORD>(bytes.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB out{};
  BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                       CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok)
    return Fail(LastSystemError(protect ? "CryptProtectData" : "CryptUnprotectData"));
  ScopedLocalMemory<BYTE*> owned(out.pbData);
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  return result;
}

Result<std::filesystem::path> RoamingAppDataFolder() {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"AppData", buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf))
    return Fail(Error("не задана переменная окружения AppData"));
  return std::filesystem::path(std::wstring(buf, n));
}

}  // namespace kestrune
