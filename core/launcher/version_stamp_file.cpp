// Reading the version of an executable file on disk.
#include "core/launcher/version_stamp.h"
#include "core/platform/pe_file.h"

namespace kestrune {

Result<std::string> ReadLauncherVersion(const std::filesystem::path& path) {
  auto in = FileReaderAt::Open(path);
  if (!in)
    return Fail(in.error());
  return readLauncherVersion(*in);
}

}  // namespace kestrune
