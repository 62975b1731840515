// The player launcher's self-replacement.
//
// When the public settings announce a launcher release other than the one
// stamped into the running executable, the launcher downloads the new
// executable into its profile folder, checks it, stages it beside itself and
// starts a byte copy of itself as a helper ("--apply-launcher-update"). The
// helper waits for the launcher to end, backs the old executable up, moves
// the staged one over it and starts it; when that start fails it moves the
// backup back and starts the old launcher again. A failure is recorded in
// the profile folder so that the same release is not retried on every start
// until the player asks for it.
//
// The running launcher never changes its own file: only the helper moves
// files, and only after the launcher process has ended. A release is taken
// only from settings that were vouched for just now (the release digest is
// the only check of the downloaded code): by a fresh signature when the
// launcher carries release keys, whatever the transport, and otherwise by
// their arrival over verified HTTPS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/settings/settings.h"
#include "core/update/progress.h"

namespace kestrune {

inline constexpr std::string_view kApplyLauncherUpdateSwitch = "--apply-launcher-update";
inline constexpr std::string_view kLauncherHelperName = "launcher-helper.exe";
inline constexpr std::string_view kLauncherFailureName = "launcher-update-error.txt";
inline constexpr std::string_view kLauncherStagePrefix = ".update-launcher-";
inline constexpr std::string_view kLauncherBackupPrefix = ".update-launcher-backup-";
inline constexpr std::string_view kLauncherTempSuffix = ".exe";
inline constexpr std::int64_t kMaxLauncherBytes = 67108864;
inline constexpr std::int64_t kMaxFailureRecordBytes = 65536;
inline constexpr std::uint32_t kLauncherExitWaitMs = 60000;
// How long a move is retried while another program (a virus scanner looking
// at a new executable) holds one of the files.
inline constexpr std::uint32_t kSharingRetryMs = 5000;

inline constexpr const char* kNoLauncherURLText = "не указан launcher_url";
inline constexpr const char* kBadLauncherSHA256Text =
    "неверный launcher_sha256; подготовьте EXE через Admin";
inline constexpr const char* kBadLauncherSizeText =
    "неверный launcher_size; подготовьте EXE через Admin";
inline constexpr const char* kUnsafeLauncherPathText = "небезопасный путь лаунчера";
inline constexpr const char* kBadLauncherFileText = "неверный размер или тип EXE лаунчера";
inline constexpr const char* kLauncherDigestText = "контрольная сумма EXE лаунчера не совпадает";
inline constexpr const char* kNotX64LauncherText = "нужен EXE лаунчера для Windows x64";
inline constexpr const char* kLauncherVersionFormat =
    "версия скачанного EXE %s не совпадает с launcher_version=%s";
inline constexpr const char* kUnsafeSwapPathsText = "небезопасные пути замены лаунчера";
inline constexpr const char* kLauncherNotClosedText = "лаунчер не закрылся для замены EXE";
inline constexpr const char* kRollbackFailedFormat = "%w; восстановление: %v; резервная копия: %s";
inline constexpr const char* kLauncherWarningFormat =
    "Доступна версия %s. Автообновление не удалось. Нажмите «Проверить обновления».";
inline constexpr const char* kUnverifiedSettingsText =
    "настройки получены без проверенного HTTPS; лаунчер не обновляется автоматически";
inline constexpr const char* kUnsignedSettingsText =
    "настройки не подтверждены действующей подписью; лаунчер не обновляется автоматически";
inline constexpr const char* kLauncherFolderReadOnlyFormat = "нет права записи в папку лаунчера %s";

// The plan handed from preparation to the switch-over.
struct LauncherReplacement {
  std::string Target;  // absolute path of the running launcher
  std::string Stage;   // the staged new executable, beside Target
  std::string Helper;  // the helper copy in the profile folder
  std::string SHA256;  // as the settings wrote it
  std::int64_t Size = 0;

  // Removes the staged file (when there is one).
  void Cleanup() const;
};

// Checks a release record; the version itself is not examined here.
Status validRelease(std::string_view version,
                    const std::vector<std::string>& urls,
                    std::string_view sha256,
                    std::int64_t size);

// Whether the settings announce a release other than `runningVersion` (the
// version stamped into the running launcher; empty when it has none). Any
// difference counts, a lower version too.
bool NeedsLauncherUpdate(const Settings& settings, std::string_view runningVersion);

// Checks a launcher executable on disk: a plain file of the expected size and
// digest, an x64 PE image with valid settings addresses in its trailer.
Status validateLauncherFile(const CancelToken& token,
                            const std::filesystem::path& path,
                            std::string_view sha256,
                            std::int64_t size);

// Downloads (resuming, over the release's mirrors), checks and stages the
// announced release for the launcher at `executable`; `workFolder` (the
// profile folder) receives the download and the helper copy. Refuses a
// release whose settings did not arrive over verified HTTPS.
Result<LauncherReplacement> PrepareLauncherReplacement(const CancelToken& token,
                                                       const Settings& settings,
                                                       const std::filesystem::path& executable,
                                                       const std::filesystem::path& workFolder,
                                                       Reporter& reporter);

// Starts the helper of a plan with this process's id; the caller ends the
// process right after.
Status StartLauncherReplacement(const LauncherReplacement& plan);

// The helper's entry: false when the arguments (program path first) are not
// the helper's; otherwise does the whole swap and returns true, and the
// process should exit.
bool RunLauncherUpdateHelper(const std::vector<std::string>& args);

// The swap with backup and rollback. `start` starts the launcher at a path.
Status applyLauncherReplacement(const std::string& target,
                                const std::string& stage,
                                const std::string& helper,
                                const std::string& sha256,
                                std::int64_t size,
                                const std::function<Status(const std::string&)>& start);

// Waits (up to 60 s) for a process to end; a process that is gone already is
// no error.
Status waitLauncherParent(std::int64_t pid);

// Starts a launcher without waiting for it (StartProcess: full path,
// arguments quoted for the command line, no inherited handles, working
// folder = its own folder), hidden when it is the helper. An empty or
// malformed path is an error.
Status startLauncherProcess(const std::string& path, const std::vector<std::string>& args);

// The failure text recorded for the release `sha256` in `folder`, if any.
std::optional<std::string> LauncherUpdateFailure(const std::filesystem::path& folder,
                                                 std::string_view sha256);
void ClearLauncherUpdateFailure(const std::filesystem::path& folder);

// The warning a player sees when an announced release was not installed.
std::string LauncherUpdateWarning(std::string_view version);

// Removes what an interrupted replacement left in the launcher's folder
// (staged files and backups) unless a preparation or a helper for that folder
// is still at work. A backup that the failure record in `recordFolder` (the
// launcher's profile folder) names is kept: the player was told to use it.
// With no record folder, backups are kept. Returns how many files were
// removed.
int RemoveLauncherUpdateLeftovers(const std::filesystem::path& launcherFolder,
                                  const std::filesystem::path& recordFolder);

// The folder where the helper of the player launcher at `exe` keeps its
// failure record: the launcher's profile folder, from the settings addresses
// in its trailer. Empty for a launcher that carries none (the template).
std::filesystem::path LauncherRecordFolder(const std::filesystem::path& exe);

}  // namespace kestrune
