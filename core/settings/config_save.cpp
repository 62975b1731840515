// Saving configuration documents: the generated text is merged into the
// file on disk, and both are read back before the file is replaced.
#include "core/base/format.h"
#include "core/base/path_case.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"
#include "core/settings/config_writer.h"
#include "core/settings/preferences.h"

namespace kestrune {

namespace {

bool sameFileName(std::string_view a, std::string_view b) {
  return SamePathIgnoringCase(PathFromText(CleanWindowsPath(a)), PathFromText(CleanWindowsPath(b)));
}

}  // namespace

// An existing file must parse in the same mode before anything is written, so a broken file is
// reported and left untouched. A missing file starts from AdminTemplate in administrator mode and
// from empty text in public mode. Any other read error is returned as it came. atomicWrite with
// AtomicReplace then swaps in the merged text.
Status saveConfigDocument(std::string_view path, std::string_view data, bool isPublic, int mode) {
  auto target = PathFromText(path);
  std::string existing;
  auto old = readConfigFile(target);
  if (old) {
    if (auto ok = parseConfig(path, *old, isPublic); !ok) {
      return Failf("существующий конфиг не изменён: %w", ok.error());
    }
    existing = std::move(*old);
  } else if (old.error().Is(Errc::kNotFound)) {
    if (!isPublic)
      existing = AdminTemplate();
  } else {
    return Fail(old.error());
  }
  std::string merged = mergeConfig(existing, data, !isPublic);
  if (auto ok = parseConfig(path, merged, isPublic); !ok)
    return Fail(ok.error());
  return atomicWrite(target, merged, mode, AtomicReplace);
}

Status Save(Settings& s) {
  if (s.Remote)
    return savePreferences(s);
  if (auto ok = s.Validate(); !ok)
    return ok;
  auto text = MarshalConfig(s, false);
  if (!text)
    return Fail(text.error());
  if (auto ok = saveConfigDocument(s.File, *text, false, kModePrivate); !ok)
    return ok;
  // Cleared only after the write has succeeded, because the merge appended every generated key
  // that the file lacked.
  s.MissingKeys.clear();
  return {};
}

Status ExportPublicConfig(const Settings& s) {
  auto text = MarshalConfig(s, true);
  if (!text)
    return Fail(text.error());
  std::string path = s.Resolve(s.Launcher.PublicSettingsPath);
  if (auto ok = parseConfig(path, *text, true); !ok)
    return Fail(ok.error());
  // Both Windows paths are cleaned and compared ignoring case, so a differently spelled path to
  // the admin file is refused as well.
  if (sameFileName(path, s.File)) {
    return Failf("public_settings_path не должен указывать на admin.cfg");
  }
  return saveConfigDocument(path, *text, true, kModePublic);
}

}  // namespace kestrune
