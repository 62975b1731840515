/*
 * Seals and unseals data with DPAPI for the current Windows user and keeps it in files under the
 * roaming profile. A store path is derived from a digest of the settings file it belongs to.
 * Reading loads the file's bytes and unseals them. Writing seals first and then replaces the file
 * atomically, and a file that cannot be unsealed can be moved aside under a random name.
 */
#include "core/platform/protected_data.h"

#include <windows.h>
// After windows.h, which defines its types.
#include <wincrypt.h>

#include "core/base/data_folder.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/scoped.h"

namespace kestrune {

Result<std::string> cryptData(std::string_view bytes, bool protect) {
  // Empty input returns at once, without calling DPAPI.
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
  // The system allocates the output buffer, and this owner releases it when the function returns.
  ScopedLocalMemory<BYTE*> owned(out.pbData);
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The result is copied out first, and then the system's buffer is zeroed so that plain text does
  // not remain in released memory.
  SecureZeroMemory(out.pbData, out.cbData);
  return result;
}

Result<std::filesystem::path> RoamingAppDataFolder() {
  const std::string folder = EnvironmentValue("AppData");
  if (folder.empty())
    return Fail(Error("не задана переменная окружения AppData"));
  return PathFromText(folder);
}

Result<std::filesystem::path> ProtectedStorePath(std::string_view settingsFile,
                                                 std::string_view prefix,
                                                 std::string_view suffix) {
  auto appData = RoamingAppDataFolder();
  if (!appData)
    return Fail(appData.error());
  // 96 bits of the digest keep the names short and still apart.
  const std::string digest = SHA256Hex(settingsFile).substr(0, 24);
  return *appData / PathFromText(kDataFolderName) /
         PathFromText(std::string(prefix) + digest + std::string(suffix));
}

Result<std::string> ReadProtectedFile(const std::filesystem::path& path, std::int64_t maxBytes) {
  auto bytes = ReadFileBytes(path, maxBytes);
  if (!bytes)
    return Fail(bytes.error());
  return cryptData(*bytes, /*protect=*/false);
}

Status WriteProtectedFile(const std::filesystem::path& path, std::string_view plain) {
  // Sealing comes first, so a failure leaves the folder and the old file untouched.
  auto sealed = cryptData(plain, /*protect=*/true);
  if (!sealed)
    return Fail(sealed.error());
  if (auto s = CreateDirectories(path.parent_path()); !s)
    return s;
  return atomicWrite(path, *sealed, kModePrivate, AtomicReplace);
}

Result<std::filesystem::path> SetAsideProtectedFile(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  // The aside name is the full file name with the infix and a random suffix appended, so it stays
  // in the same folder.
  aside += PathFromText(std::string(kProtectedAsideInfix) + RandomSuffix());
  if (auto s = AtomicCreate(path, aside); !s)
    return Fail(s.error());
  return aside;
}

}  // namespace kestrune
