// Builds small patches for tests, the demo and the benchmark: one ZIP
// archive per file (entry "data", as the packer makes them) plus link.csv.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/update/manifest.h"

namespace kestrune::test {

struct FixtureFile {
  std::string path;
  std::string content;
  bool force = true;
  int level = 1;  // 0 stores, 1..9 deflates
};

// Writes OUT/client/<path>.zip for every file and OUT/link.csv; returns the
// entries as listed.
Result<std::vector<Entry>> MakePatch(const std::filesystem::path& out,
                                     const std::vector<FixtureFile>& files);

// The same for a client folder on disk, streaming each file (large clients).
Result<std::vector<Entry>> PackFolder(const std::filesystem::path& client,
                                      const std::filesystem::path& out,
                                      int level,
                                      int threads);

// One ZIP with the given members, for hostile-archive tests. A member with
// `symlink` set is marked as a Unix symbolic link.
struct ZipMember {
  std::string name;
  std::string content;
  bool symlink = false;
  int level = 1;  // 0 stores, 1..9 deflates
};
Status WriteZip(const std::filesystem::path& zip, const std::vector<ZipMember>& members);

}  // namespace kestrune::test
