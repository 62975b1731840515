// Atomic file replacement: every file the program writes goes through a
// temporary ".write-" file beside the destination and one rename, so a
// reader sees either the old file or the complete new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/files.h"

namespace kestrune {

// Permission modes of written files; on Windows only the owner-write bit
// matters, and all of these leave the file writable.
inline constexpr int kModePrivate = 0600;
inline constexpr int kModePublic = 0644;
inline constexpr int kModeExecutable = 0755;

// MoveFileExW with the given flags (UTF-16 paths); a path holding NUL fails
// before the call.
Status moveFile(const std::filesystem::path& from,
                const std::filesystem::path& to,
                std::uint32_t flags);

// The two commits. (Named apart from the Win32 ReplaceFile/CreateFile
// macros, which would otherwise rename them.)
// Renames over an existing destination (MOVEFILE_REPLACE_EXISTING | WRITE_THROUGH).
Status AtomicReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames only when the destination does not exist (MOVEFILE_WRITE_THROUGH).
Status AtomicCreate(const std::filesystem::path& from, const std::filesystem::path& to);

using CommitFn = Status (*)(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to a new ".write-" temporary beside `dest`, flushes it to
// disk and hands it to `commit`. The temporary never outlives the call.
Status atomicWrite(const std::filesystem::path& dest,
                   std::string_view bytes,
                   int mode,
                   CommitFn commit);

// A random suffix for temporary names (hexadecimal).
std::string RandomSuffix();

// Creates a new file named `prefix` + a random suffix in `dir`; the name is
// returned in `path`.
Result<File> CreateTempFile(const std::filesystem::path& dir,
                            std::string_view prefix,
                            std::filesystem::path& path);

}  // namespace kestrune
