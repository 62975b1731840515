/*
 * Hashes a whole file by copying it from a file reader into a SHA-256 writer through a cancellable
 * Copy, then returns the hex digest.
 */
#include "core/platform/io.h"

namespace kestrune {

Result<std::string> SHA256File(const CancelToken& token, const std::filesystem::path& path) {
  auto f = OpenForRead(path);
  if (!f)
    return Fail(f.error());
  FileReader in(*f);
  SHA256Writer hash;
  if (auto n = Copy(token, hash, in); !n)
    return Fail(n.error());
  return hash.h.Hex();
}

}  // namespace kestrune
