// Bringing a game client folder into agreement with the server's link.csv:
// fetch the list, verify the folder, download and install what differs.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/platform/safe_paths.h"
#include "core/settings/settings.h"
#include "core/update/check_cache.h"
#include "core/update/download_plan.h"
#include "core/update/manifest.h"
#include "core/update/progress.h"

namespace kestrune {

inline constexpr std::int64_t kManifestLimit = 67108864;
// The log line that says how many files the run will install (CountText).
inline constexpr const char* kFilesToUpdateText = "Требуется обновить: {0} {0|файл|файла|файлов}";

inline constexpr const char* kListExpiredText =
    "Подпись списка файлов истекла: игра доступна, новые файлы не устанавливаются.";

// Fetches link.csv from the first mirror that answers with a valid list, and
// refuses a list that would touch one of the program's own files.
// With a reporter, it logs which mirror it asks and when it moves on.
// With release keys in the settings, a list counts only with a signature
// that passes (its serial is then remembered); `expired`, when given, tells
// whether that signature is past its expiry.
Result<std::vector<Entry>> RemoteManifest(const CancelToken& token,
                                          const Settings& settings,
                                          HTTPClient& client,
                                          Reporter* reporter = nullptr,
                                          bool* expired = nullptr);

// Whether the file at `path` is the entry's file (size and xxHash64). A file
// that changes while it is hashed is not up to date.
Result<bool> VerifyLocal(const CancelToken& token,
                         const std::filesystem::path& path,
                         const Entry& entry);

// The folders and inputs of one verification pass.
struct VerifyContext {
  std::filesystem::path client;
  std::filesystem::path cache;
  std::filesystem::path executable;  // the running program, never replaced
  const Settings* settings = nullptr;
  Reporter* reporter = nullptr;
  SafeJoiner* joiner = nullptr;  // below `client`
  bool full = false;
  const checkCache* previous = nullptr;
  checkCache* next = nullptr;
};

// Verifies every entry on check_threads workers; the result has one
// needs-update flag per entry.
Result<std::vector<bool>> verifyEntries(const CancelToken& token,
                                        const VerifyContext& ctx,
                                        const std::vector<Entry>& entries);

// The whole run.
Status Update(const CancelToken& token, const Settings& settings, bool full, Reporter& reporter);

// What an update would do, found without changing anything (no folder is
// created, no lock taken, nothing downloaded): for `kestrune-cli update
// --dry-run`.
struct UpdatePreview {
  DownloadPlan plan;
  std::vector<DriveNeed> drives;
  // Files the run would remove as dropped by the patch (managed_paths).
  std::vector<std::string> dropped;
};
Result<UpdatePreview> PreviewUpdate(const CancelToken& token,
                                    const Settings& settings,
                                    bool full,
                                    Reporter& reporter);

// What the verification phase found, for `kestrune-cli verify`.
struct VerifyReport {
  std::vector<Entry> entries;
  std::vector<bool> needsUpdate;
};
Result<VerifyReport> VerifyOnly(const CancelToken& token,
                                const Settings& settings,
                                bool full,
                                Reporter& reporter);

}  // namespace kestrune
