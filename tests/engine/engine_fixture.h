// A served patch and a player folder for update-engine tests: the patch is
// written into the loopback servers' folder, the player's client and cache
// folders into a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "core/update/manifest.h"
#include "core/update/progress.h"
#include "tests/support/patch_fixture.h"
#include "tests/support/test_support.h"

namespace kestrune::test {

// The loopback servers' document folder (a Unix path seen through Z:).
std::filesystem::path ServerWWW();

class Served {
 public:
  // `server` is "patch-http" or "nginx".
  explicit Served(std::string server = "patch-http");
  ~Served();

  // The patch's own folder below the document root and its address.
  std::filesystem::path dir() const { return dir_; }
  std::string base() const { return base_; }

  Result<std::vector<Entry>> Publish(const std::vector<FixtureFile>& files);
  // Replaces link.csv with a hand-written one.
  void WriteList(const std::string& text);
  // Fault rules for patch_http.py, as its JSON "rules" array.
  void Faults(const std::string& rulesJson);
  // The URL path of an archive, as rules and the request log name it.
  std::string ArchivePath(const std::string& rel) const;
  // Requests the server saw ("PATH RANGE" lines).
  std::vector<std::string> Requests() const;

  // Settings of a player whose folders live in `player`.
  Settings PlayerSettings(const std::filesystem::path& player) const;

 private:
  std::string name_;
  std::filesystem::path dir_;
  std::string base_;
};

// The file below the player's client folder.
std::filesystem::path ClientFile(const std::filesystem::path& player, const std::string& rel);

// Paths below `dir` that look like the engine's temporaries.
std::vector<std::string> Leftovers(const std::filesystem::path& dir);

}  // namespace kestrune::test
