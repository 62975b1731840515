// config: check, create, change and export configuration files headlessly,
// through the same reader, key table and merging writer as the console.
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/cli/cli.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/patch/secrets.h"
#include "core/platform/files.h"
#include "core/settings/config_bindings.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"
#include "core/settings/config_writer.h"
#include "core/settings/target_values.h"
#include "core/settings/urls.h"
#include "core/signing/signing_key.h"

namespace kestrune::cli {
namespace {

constexpr const char* kPasswordsNotMovedText =
    "admin.cfg сохранён, но сохранённые пароли не перенесены к новым данным целей: %w";

// Takes args by value because TakeFlag removes "--public" from it. With the flag, the file is
// parsed as a public settings file.
int check(Args args) {
  bool isPublic = TakeFlag(args, "--public");
  if (auto unknown = UnknownOption(args); !unknown.empty())
    return UnknownOptionError("config", unknown);
  if (args.size() != 1)
    return Usage("config");
  // The path is made absolute before it is checked and read, so later messages name the full path.
  auto path = absoluteConfigPath(args[0]);
  if (!path)
    return Report(path.error());
  // Opening a folder as a file fails with "access denied", which misleads.
  if (auto st = StatFollow(PathFromText(*path));
      st && (st->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Report(Errorf("ожидался файл: %s", *path));
  auto data = readConfigFile(PathFromText(*path));
  if (!data)
    return Report(data.error());
  auto s = parseConfig(*path, *data, isPublic);
  if (!s)
    return Report(s.error());
  // Missing keys are only listed after "ok"; the exit code stays kExitOK.
  Out("ok");
  for (const auto& key : s->MissingKeys)
    Out("missing: " + key);
  return kExitOK;
}

int createTemplate(const Args& args) {
  if (args.size() != 1)
    return Usage("config");
  auto path = absoluteConfigPath(args[0]);
  if (!path)
    return Report(path.error());
  if (auto ok = createSettingsFile(*path); !ok) {
    // An existing file is not overwritten; the error is wrapped so that it names the path.
    if (ok.error().Is(Errc::kExists)) {
      return Report(Errorf("файл %s уже существует: %w", *path, ok.error()));
    }
    return Report(ok.error());
  }
  return kExitOK;
}

// Applies "key=value" assignments through the key table, the way the
// console's fields change the record: list keys start afresh at their first
// assignment and accumulate, other keys may be given once. Naming a publish
// target beyond the last one adds targets up to it.
Status assign(Settings& s, const Args& assignments) {
  struct pending {
    std::string key;
    std::string value;
  };
  std::vector<pending> items;
  // Starts from the current target count and only grows. With two targets, "ftp.5.host=x" makes
  // five, and targets 3 and 4 get default values.
  std::size_t targets = s.Packer.Targets.size();
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    const std::string& a = assignments[i];
    std::size_t eq = a.find('=');
    if (eq == std::string::npos)
      return Failf("аргумент %d: ожидается ключ=значение", i + 1);
    // Key and value are trimmed, and the key is lowercased, so " FTP.1.Host = a " becomes key
    // "ftp.1.host" with value "a".
    pending p{LowerASCII(TrimSpace(std::string_view(a).substr(0, eq))),
              TrimSpace(std::string_view(a).substr(eq + 1))};
    if (p.key.starts_with("ftp.")) {
      int n = 0;
      switch (parseTargetKey(p.key, n)) {
        case targetKeyFault::kParts:
          return Failf("аргумент %d: неверный параметр FTP", i + 1);
        case targetKeyFault::kNumber:
          return Failf("аргумент %d: номер FTP должен быть 1–32", i + 1);
        case targetKeyFault::kNone:
          break;
      }
      targets = std::max(targets, static_cast<std::size_t>(n));
    }
    items.push_back(std::move(p));
  }
  // Every argument's form is checked in the loop above before anything changes. The resize comes
  // before the key table is built from s, so that table is built over the full target list.
  s.Packer.Targets.resize(targets);
  std::vector<configBinding> rows = configBindings(s);
  // The map points into rows, which must stay alive and unchanged while lookup is used.
  std::unordered_map<std::string_view, const configBinding*> lookup;
  for (const auto& row : rows)
    lookup.emplace(row.key, &row);
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& [key, value] = items[i];
    auto it = lookup.find(key);
    if (it == lookup.end())
      return Failf("аргумент %d: недопустимый параметр %s", i + 1, key);
    // Only the first assignment of a key passes first=true, which lets a list key start afresh and
    // then accumulate.
    bool first = !seen.contains(key);
    if (!first && !repeatableKind(it->second->kind)) {
      return Failf("аргумент %d: параметр %s повторяется", i + 1, key);
    }
    // A target's value that a connection would refuse is refused now.
    std::string stored = value;
    if (key.starts_with("ftp.")) {
      // The field name follows the dot after the number: for "ftp.12.port", find('.', 4) finds the
      // dot after "12", and the check gets "port".
      auto checked = CheckTargetValue(key.substr(key.find('.', 4) + 1), value);
      if (!checked)
        return Failf("аргумент %d: %s: %w", i + 1, key, checked.error());
      stored = std::move(*checked);
    }
    // A failure here can leave s partly changed. save() then reports it without writing the file.
    if (auto ok = storeConfigValue(*it->second, stored, first); !ok) {
      return Fail(describeValueError(Format("аргумент %d", i + 1), *it->second, ok.error()));
    }
    // A key counts as seen only once its value has been stored.
    seen.insert(key);
  }
  return {};
}

int save(const Args& args) {
  if (args.empty())
    return Usage("config");
  auto s = LoadSettings(args[0]);
  if (!s)
    return Report(s.error());
  // The unchanged copy is compared with the edited settings to work out which stored passwords
  // must move.
  const Settings before = *s;
  if (auto ok = assign(*s, Args(args.begin() + 1, args.end())); !ok)
    return Report(ok.error());
  // The file is written before the passwords are moved. If moving them fails, admin.cfg is already
  // saved, and the message says so.
  if (auto ok = Save(*s); !ok)
    return Report(ok.error());
  // A target whose protocol, host, port or user changed keeps its stored
  // password, which is filed under those four.
  if (auto moved = moveSecrets(*s, SecretMoves(before, *s)); !moved)
    return Report(Errorf(kPasswordsNotMovedText, moved.error()));
  return kExitOK;
}

int exportPublic(const Args& args) {
  if (args.size() != 1)
    return Usage("config");
  auto s = LoadSettings(args[0]);
  if (!s)
    return Report(s.error());
  // Loads admin.cfg, then hands the whole record to ExportSignedPublicConfig.
  if (auto ok = ExportSignedPublicConfig(*s); !ok)
    return Report(ok.error());
  return kExitOK;
}

int config(const Args& args) {
  if (args.empty())
    return Usage("config");
  Args rest(args.begin() + 1, args.end());
  const std::string& sub = args[0];
  if (sub == "check")
    return check(rest);
  if (sub == "template")
    return createTemplate(rest);
  if (sub == "save")
    return save(rest);
  if (sub == "export")
    return exportPublic(rest);
  // An unknown or missing subcommand only prints the usage line.
  return Usage("config");
}

const Registration r({"config",
                      "config check [--public] FILE | config template OUT | "
                      "config save ADMIN_CFG KEY=VALUE... | config export ADMIN_CFG",
                      config, Group::kAdministrator,
                      "checks, creates, changes and exports settings files"});

}  // namespace
}  // namespace kestrune::cli
