// One small, machine-readable diagnostic log per run, kept apart from the
// user-visible operation log, with the fatal-crash report appended to it.
// The log never gets in the way: a session that failed to start is simply
// absent, and every operation on an absent session does nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/format.h"
#include "core/platform/files.h"

namespace kestrune::diagnostics {

inline constexpr std::int64_t kMaxEvents = 4096;
inline constexpr int kKeptLogs = 10;  // per role, the new one included
inline constexpr const char* kEventLimitText =
    "event limit reached; runtime crash recording remains enabled";

class Session {
 public:
  // Appends one event line: UTC time (RFC 3339), a space, the text.
  template <class... A>
  void Event(std::string_view format, const A&... args) {
    eventText(Format(format, args...));
  }
  // Closes the file; later events are dropped.
  void Close();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<std::shared_ptr<Session>> startIn(const std::filesystem::path&,
                                                  std::string_view,
                                                  std::string_view);
  void eventText(std::string text);

  std::mutex mu_;
  File file_;
  std::int64_t events_ = 0;
  std::filesystem::path path_;
};

using SessionPtr = std::shared_ptr<Session>;

// Events on a missing session do nothing.
template <class... A>
void Event(const SessionPtr& s, std::string_view format, const A&... args) {
  if (s)
    s->Event(format, args...);
}

// Opens a session in the user's folder (%LocalAppData%\Torvalemphira\Diagnostics).
Result<SessionPtr> Start(std::string_view role, std::string_view build);
// The same in a given folder. Roles: "admin", "launcher", "preview".
Result<SessionPtr> startIn(const std::filesystem::path& folder,
                           std::string_view role,
                           std::string_view build);
// Deletes the oldest log files of `role` so that at most nine remain.
void prune(const std::filesystem::path& folder, std::string_view role);

// The standard folder.
Result<std::filesystem::path> DiagnosticsFolder();

// RFC 3339 UTC text with trimmed fractional seconds, from 100 ns ticks since
// 1601 (a FILETIME).
std::string RFC3339(std::uint64_t filetime);

}  // namespace kestrune::diagnostics
