// Loading admin.cfg from disk, and creating it from the template when it is
// missing.
#include <filesystem>
#include <system_error>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"

namespace kestrune {

Result<std::string> absoluteConfigPath(std::string_view path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(PathFromText(path), ec);
  if (ec)
    return Failf("abs %s: %s", path, ec.message());
  return PathText(abs);
}

Result<Settings> LoadSettings(std::string_view path) {
  auto abs = absoluteConfigPath(path);
  if (!abs)
    return Fail(abs.error());
  auto data = readConfigFile(PathFromText(*abs));
  if (!data)
    return Fail(data.error());
  return parseConfig(*abs, *data, false);
}

Status createSettingsFile(std::string_view path) {
  const std::string& text = AdminTemplate();
  if (auto ok = parseConfig(path, text, false); !ok)
    return Fail(ok.error());
  return atomicWrite(PathFromText(path), text, kModePrivate, AtomicCreate);
}

Result<Settings> LoadOrCreateSettings(std::string_view path) {
  auto loaded = LoadSettings(path);
  if (loaded || !loaded.error().Is(Errc::kNotFound))
    return loaded;
  auto abs = absoluteConfigPath(path);
  if (!abs)
    return Fail(abs.error());
  const std::string& text = AdminTemplate();
  if (auto ok = parseConfig(*abs, text, false); !ok)
    return Fail(ok.error());
  // Created only when absent: when another process made the file meanwhile,
  // that file is the one loaded below.
  auto ok = atomicWrite(PathFromText(*abs), text, kModePrivate, AtomicCreate);
  if (!ok && !ok.error().Is(Errc::kExists)) {
    return Failf("не удалось создать настройки %s; проверьте доступ на запись в папку: %w", *abs,
                 ok.error());
  }
  return LoadSettings(*abs);
}

}  // namespace kestrune
