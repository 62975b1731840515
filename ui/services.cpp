#include "ui/services.h"

#include <windows.h>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/net/http_client.h"
#include "core/net/remote_settings.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/settings/config_reader.h"
#include "core/settings/urls.h"
#include "core/update/update_run.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

constexpr const char* kNoAddressesText =
    "Укажите URL sets.cfg в Admin и подготовьте Launcher.exe для игроков.";

std::string environment(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 || n >= 32768)
    return {};
  return Narrow(std::wstring_view(buf, n));
}

}  // namespace

Result<Bootstrap> ReadBootstrap(const std::string& executable) {
  Bootstrap out;
  out.executable = executable;
  for (auto& url : SplitHosts(environment(kSettingsURLVariable))) {
    if (auto checked = HTTPURL(url); !checked)
      return Fail(checked.error());
    out.urls.push_back(url);
  }
  if (out.urls.empty())
    return Fail(Error(kNoAddressesText));
  // One folder per launcher and settings source, so two launchers of
  // different servers never share what they keep; without a user profile
  // folder it lies beside the executable.
  std::string id = SHA256Hex(executable + "\n" + out.urls.front()).substr(0, 24);
  std::string local = environment(L"LocalAppData");
  std::filesystem::path root = local.empty() ? PathFromText(executable).parent_path()
                                             : PathFromText(local) / "Torvalemphira";
  out.profile = PathText(root / PathFromText(id));
  return out;
}

Result<configResult> LoadSettingsFromURLs(const CancelToken& token, const Bootstrap& from) {
  if (from.urls.empty())
    return Fail(Error(kNoAddressesText));
  // The server's settings with the player's saved preferences (language,
  // folder, threads) laid over them and the background picture fetched into
  // the profile folder.
  // The loader keeps its last good copy there.
  (void)CreateDirectories(PathFromText(from.profile));
  auto loaded = LoadLauncherSettingsFromURLs(token, from.urls, PathFromText(from.executable),
                                             PathFromText(from.profile), from.httpFallback);
  if (!loaded)
    return Fail(loaded.error());
  configResult out;
  out.settings = std::move(loaded->settings);
  out.warning = std::move(loaded->warning);
  return out;
}

std::string WindowsLanguage() {
  using getLanguage = LANGID(WINAPI*)();
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto fn = kernel ? reinterpret_cast<getLanguage>(reinterpret_cast<void*>(
                         GetProcAddress(kernel, "GetUserDefaultUILanguage")))
                   : nullptr;
  return LanguageOfLangId(fn ? fn() : 0x0409);
}

Result<std::string> NotepadPath() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return Fail(LastSystemError("GetSystemDirectory"));
  return PathText(std::filesystem::path(std::wstring_view(folder, n)) / L"notepad.exe");
}

Services DefaultServices() {
  Services out;
  out.loadSettings = LoadSettingsFromURLs;
  out.update = [](const CancelToken& token, const Settings& settings, bool full,
                  Reporter& reporter) { return Update(token, settings, full, reporter); };
  out.resolveLink = [](const CancelToken& token, const Settings& settings, std::string_view key) {
    LinkAddress link = ResolveLink(token, settings, key);
    return linkResult{link.url, link.error};
  };
  out.windowsLanguage = WindowsLanguage;
  // No release is announced until the settings carry one that this build
  // can download and check.
  out.releaseAnnounced = [](const Settings&, bool) { return false; };
  return out;
}

}  // namespace kestrune::ui
