// Reading the administrator's icon picture from disk.
#include "core/base/format.h"
#include "core/launcher/icon.h"
#include "core/platform/files.h"

namespace kestrune {

namespace {

// Reads the whole file in 1 MiB chunks and fails once the collected bytes exceed kMaxIconPNGBytes;
// a read error and an oversized file both fail with kIconPNGReadText.
Result<std::string> readIconPNG(const std::filesystem::path& path) {
  auto file = OpenForRead(path);
  if (!file)
    return Failf("иконка PNG: %w", file.error());
  std::string data;
  std::string chunk(1 << 20, '\0');
  for (;;) {
    auto n = file->Read({reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()});
    if (!n)
      return Failf(kIconPNGReadText);
    // A zero-byte read ends the loop; the size check comes after the append, so a file of exactly
    // kMaxIconPNGBytes still passes.
    if (*n == 0)
      break;
    data.append(chunk.data(), *n);
    if (static_cast<std::int64_t>(data.size()) > kMaxIconPNGBytes)
      return Failf(kIconPNGReadText);
  }
  return data;
}

}  // namespace

Result<std::string> LauncherIconFromPNG(const std::filesystem::path& path) {
  auto data = readIconPNG(path);
  if (!data)
    return Fail(data.error());
  return launcherICOFromPNG(*data);
}

// A read failure gives an empty warning rather than an error, unlike LauncherIconFromPNG.
std::string LauncherIconWarning(const std::filesystem::path& path) {
  auto data = readIconPNG(path);
  return data ? launcherIconWarning(*data) : std::string();
}

}  // namespace kestrune
