// Reading a configuration file from disk; the text goes to parseConfig.
#include <algorithm>

#include "core/platform/files.h"
#include "core/settings/config_reader.h"

namespace kestrune {

Result<std::string> readConfigFile(const std::filesystem::path& path) {
  auto file = OpenForRead(path);
  if (!file)
    return Fail(file.error());
  std::string data;
  std::size_t have = 0;
  while (have <= kMaxConfigBytes) {
    data.resize(have + 65536);
    std::size_t room = std::min(data.size(), kMaxConfigBytes + 1) - have;
    auto n = file->Read({reinterpret_cast<std::uint8_t*>(data.data()) + have, room});
    if (!n)
      return Fail(n.error());
    if (*n == 0)
      break;
    have += *n;
  }
  data.resize(have);
  return data;
}

}  // namespace kestrune
