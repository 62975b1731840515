// keys: the release signing key. The secret key lives only in the user's
// protected store; it leaves it only as a password-protected file in
// minisign's format (export), which `minisign -S` can sign with, and such a
// file (or one minisign made) can be taken in (import). Passwords come from
// standard input, never from the command line.
#include <windows.h>

#include <charconv>
#include <memory>
#include <optional>

#include "app/cli/admin_settings.h"
#include "app/cli/cli.h"
#include "app/cli/secret_input.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/signing/signing_key.h"

namespace kestrune::cli {
namespace {

constexpr std::string_view kName = "keys";
// A public key file holds two short lines.
constexpr std::int64_t kMaxKeyFileBytes = 1 << 16;

void printPublic(const PublicKey& key) {
  Out("key_id=" + key.IdText());
  Out("public_key=" + key.Base64());
}

// The settings and the signing store, the two steps of the commands that
// look into the store.
struct Loaded {
  Settings settings;
  SigningStore store;
  ~Loaded() {
    if (store.key)
      store.key->Wipe();
  }
};

Result<std::unique_ptr<Loaded>> load(std::string_view adminCfg) {
  auto settings = LoadAdminSettings(adminCfg, /*passwords=*/false);
  if (!settings)
    return Fail(settings.error());
  auto out = std::make_unique<Loaded>();
  out->settings = std::move(*settings);
  auto store = LoadSigningStore(out->settings);
  if (!store)
    return Fail(store.error());
  out->store = std::move(*store);
  return out;
}

// generate and import open alike: the --replace flag, no other option,
// `count` arguments of which the first names admin.cfg. On a fault `exit`
// holds the code to return and nothing is loaded.
std::optional<Settings> openReplacing(Args& args, std::size_t count, bool& replace, int& exit) {
  replace = TakeFlag(args, "--replace");
  if (auto u = UnknownOption(args); !u.empty()) {
    exit = UnknownOptionError(kName, u);
    return std::nullopt;
  }
  if (args.size() != count) {
    exit = Usage(kName);
    return std::nullopt;
  }
  auto settings = LoadAdminSettings(args[0], /*passwords=*/false);
  if (!settings) {
    exit = Report(settings.error());
    return std::nullopt;
  }
  return std::move(*settings);
}

int generate(Args args) {
  bool replace = false;
  int exit = kExitOK;
  auto settings = openReplacing(args, 1, replace, exit);
  if (!settings)
    return exit;
  auto pub = GenerateStoredKey(*settings, replace);
  if (!pub)
    return Report(pub.error());
  Out("ключ подписи создан");
  printPublic(*pub);
  return kExitOK;
}

int show(Args args) {
  if (args.size() != 1)
    return Usage(kName);
  auto l = load(args[0]);
  if (!l)
    return Report(l.error());
  const SigningStore& st = (*l)->store;
  if (!st.key)
    return Report(Error(kNoSigningKeyText));
  printPublic(st.key->Public());
  for (const auto& k : st.TrailerKeys())
    Out("launcher_key=" + k.Base64());
  Out(Format("last_serial=%d", st.lastSerial));
  Out(Format("valid_days=%d", st.validDays));
  return kExitOK;
}

int exportKey(Args args) {
  std::string publicOut;
  bool missing = false;
  TakeOption(args, "--public", publicOut, missing);
  if (missing)
    return MissingValueError(kName, "--public");
  if (auto u = UnknownOption(args); !u.empty())
    return UnknownOptionError(kName, u);
  if (args.size() != 2)
    return Usage(kName);
  auto settings = LoadAdminSettings(args[0], /*passwords=*/false);
  if (!settings)
    return Report(settings.error());
  auto password = ReadSecretLine("Пароль файла ключа: ");
  if (!password)
    return Report(password.error());
  auto pub = ExportStoredKey(*settings, PathFromText(args[1]), *password,
                             publicOut.empty() ? std::filesystem::path() : PathFromText(publicOut));
  SecureZeroMemory(password->data(), password->size());
  if (!pub)
    return Report(pub.error());
  Out(Format("ключ подписи выгружен: %s", args[1]));
  return kExitOK;
}

int importKey(Args args) {
  bool replace = false;
  int exit = kExitOK;
  auto settings = openReplacing(args, 2, replace, exit);
  if (!settings)
    return exit;
  const auto file = PathFromText(args[1]);
  // An unencrypted file needs no password; ask only for an encrypted one.
  auto encrypted = KeyFileEncrypted(file);
  if (!encrypted)
    return Report(encrypted.error());
  std::string password;
  if (*encrypted) {
    auto typed = ReadSecretLine("Пароль файла ключа: ");
    if (!typed)
      return Report(typed.error());
    password = std::move(*typed);
  }
  auto pub = ImportKeyFile(*settings, file, password, replace);
  SecureZeroMemory(password.data(), password.size());
  if (!pub)
    return Report(pub.error());
  Out("ключ подписи загружен");
  printPublic(*pub);
  return kExitOK;
}

int launcherKeys(Args args) {
  if (args.empty())
    return Usage(kName);
  if (args.size() > 1 + kMaxLauncherKeys)
    return UsageError(
        kName, Format("не больше %d открытых ключей", static_cast<std::int64_t>(kMaxLauncherKeys)));
  auto l = load(args[0]);
  if (!l)
    return Report(l.error());
  std::vector<PublicKey> keys;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto text = ReadFileBytes(PathFromText(args[i]), kMaxKeyFileBytes);
    if (!text)
      return Report(text.error());
    auto key = ParsePublicKey(*text);
    if (!key)
      return Report(Errorf("%s: %w", args[i], key.error()));
    keys.push_back(*key);
  }
  (*l)->store.launcherKeys = keys;
  if (auto s = SaveSigningStore((*l)->settings, (*l)->store); !s)
    return Report(s.error());
  for (const auto& k : (*l)->store.TrailerKeys())
    Out("launcher_key=" + k.Base64());
  return kExitOK;
}

int expiry(Args args) {
  if (args.size() != 2)
    return Usage(kName);
  std::int64_t days = -1;
  auto [p, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), days);
  if (ec != std::errc() || p != args[1].data() + args[1].size() || days < 0 || days > 36500)
    return UsageError(kName, "срок действия подписи: число дней от 0 до 36500");
  auto l = load(args[0]);
  if (!l)
    return Report(l.error());
  (*l)->store.validDays = days;
  if (auto s = SaveSigningStore((*l)->settings, (*l)->store); !s)
    return Report(s.error());
  Out(Format("valid_days=%d", days));
  return kExitOK;
}

int keys(const Args& input) {
  if (input.empty())
    return Usage(kName);
  Args rest(input.begin() + 1, input.end());
  if (input[0] == "generate")
    return generate(rest);
  if (input[0] == "show")
    return show(rest);
  if (input[0] == "export")
    return exportKey(rest);
  if (input[0] == "import")
    return importKey(rest);
  if (input[0] == "launcher")
    return launcherKeys(rest);
  if (input[0] == "expiry")
    return expiry(rest);
  return Usage(kName);
}

const Registration r(
    {kName,
     "keys generate ADMIN_CFG [--replace] | keys show ADMIN_CFG | "
     "keys export ADMIN_CFG OUT.key [--public OUT.pub] | keys import ADMIN_CFG FILE.key "
     "[--replace] | keys launcher ADMIN_CFG [KEY.pub [KEY.pub]] | keys expiry ADMIN_CFG DAYS",
     keys, Group::kAdministrator,
     "the release signing key: create, show, export or import it (passwords from stdin), the "
     "keys new launchers carry, how many days a signature stays fresh"});

}  // namespace
}  // namespace kestrune::cli
