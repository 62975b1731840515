// Reading the version of an executable file on disk.
#include "core/launcher/version_stamp.h"
#include "core/platform/files.h"

namespace kestrune {

Result<std::string> ReadLauncherVersion(const std::filesystem::path& path) {
  auto file = OpenForRead(path);
  if (!file)
    return Fail(file.error());
  auto in = FileReaderAt::Open(*file);
  if (!in)
    return Fail(in.error());
  return readLauncherVersion(*in);
}

}  // namespace kestrune
