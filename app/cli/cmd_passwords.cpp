// passwords: stores a publish target's password in the user's protected
// store, and shows which targets have one. A password is read from standard
// input only, never from the command line (which other users and process
// lists can see), and is never printed.
#include <windows.h>

#include "app/cli/admin_settings.h"
#include "app/cli/cli.h"
#include "app/cli/secret_input.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/remote_fs.h"
#include "core/patch/secrets.h"

namespace kestrune::cli {
namespace {

int set(const Args& args) {
  if (args.size() != 2)
    return Usage("passwords");
  // The stored passwords are loaded as well, so the settings given to saveSecrets carry the other
  // targets' passwords alongside the new one.
  auto settings = LoadAdminSettings(args[0], /*passwords=*/true);
  if (!settings)
    return Report(settings.error());
  auto number = ParseTargetNumber(args[1], *settings);
  if (!number)
    return Report(number.error());
  const int n = *number;
  auto password = ReadSecretLine("Пароль: ");
  if (!password)
    return Report(password.error());
  // An empty line is refused, and nothing is written.
  if (password->empty())
    return Report(Error("пароль пуст; ничего не сохранено"));
  // Target numbers start at 1, so ftp.1 is Targets[0]. ParseTargetNumber has already kept n within
  // the list.
  auto& target = settings->Packer.Targets[static_cast<std::size_t>(n - 1)];
  target.Password = std::move(*password);
  auto saved = saveSecrets(*settings);
  // Every password in memory is wiped, even when saving failed, and before the result is checked.
  for (auto& t : settings->Packer.Targets)
    SecureZeroMemory(t.Password.data(), t.Password.size());
  if (!saved)
    return Report(saved.error());
  Out(Format("пароль ftp.%d сохранён", n));
  return kExitOK;
}

int status(const Args& args) {
  if (args.size() != 1)
    return Usage("passwords");
  // Passwords are loaded separately below, so an unreadable store is reported but the target list
  // is still printed.
  auto settings = LoadAdminSettings(args[0], /*passwords=*/false);
  if (!settings)
    return Report(settings.error());
  auto path = secretPath(*settings);
  if (!path)
    return Report(path.error());
  Out("файл паролей: " + PathText(*path));
  Status loaded = loadSecrets(*settings);
  if (!loaded)
    Err(loaded.error().message());
  for (std::size_t i = 0; i < settings->Packer.Targets.size(); ++i) {
    const Target& t = settings->Packer.Targets[i];
    // A stored password takes precedence; then the environment variable's name is shown; otherwise
    // the target has none.
    std::string state = !t.Password.empty() ? "пароль сохранён"
                        : !t.PasswordEnv.empty() ? "пароль из переменной " + t.PasswordEnv
                                                 : "пароль не задан";
    Out(Format("ftp.%d %s (%s://%s@%s): %s", static_cast<std::int64_t>(i + 1), t.Name, t.Protocol,
               t.User, t.Host, state));
  }
  // Exits with kExitError when the store could not be read, even though every target was listed.
  return loaded ? kExitOK : kExitError;
}

int passwords(const Args& input) {
  if (input.empty())
    return Usage("passwords");
  Args rest(input.begin() + 1, input.end());
  if (input[0] == "set")
    return set(rest);
  if (input[0] == "status")
    return status(rest);
  // An unknown subcommand only prints the usage line.
  return Usage("passwords");
}

const Registration r({"passwords", "passwords set ADMIN_CFG N | passwords status ADMIN_CFG",
                      passwords, Group::kAdministrator,
                      "stores a target's password (read from stdin) or shows which are stored"});

}  // namespace
}  // namespace kestrune::cli
