// Every kept fuzz input through its target: the seeds taken from the test
// fixtures, and each input that ever found a fault (tests/fixtures/fuzz/
// found/TARGET/), so that a fault once mended stays mended, in the Windows
// build under Wine as in the native build under the sanitizers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {
namespace {

struct Target {
  std::string_view name;  // the folder name of its inputs and dictionary
  std::string (*run)(std::string_view input);
};

// Every target of targets.h (native/CMakeLists.txt lists their programs).
constexpr Target kTargets[] = {
    {"config", Config},
    {"addresses", Addresses},
    {"player_messages", PlayerMessages},
    {"manifest", Manifest},
    {"archive", Archive},
    {"trailer", Trailer},
    {"launcher_image", LauncherImage},
    {"version_stamp", VersionStamp},
    {"icon", Icon},
    {"background", Background},
    {"ftp_listing", FTPListing},
    {"signature", Signature},
    {"chunk_index", ChunkIndex},
};

std::filesystem::path fuzzFixtures() {
  const char* dir = std::getenv("KESTRUNE_TEST_FIXTURES");
  if (!dir || !*dir)
    return {};
  std::string path = dir;
#if defined(_WIN32)
  if (path[0] == '/')
    path = "Z:" + path;
#endif
  return std::filesystem::path(path) / "fuzz";
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Replay : public testing::TestWithParam<Target> {};

TEST_P(Replay, KeptInputsPassTheirTarget) {
  const Target& target = GetParam();
  auto root = fuzzFixtures();
  ASSERT_FALSE(root.empty()) << "KESTRUNE_TEST_FIXTURES is not set";
  ASSERT_TRUE(std::filesystem::is_directory(root / "seeds" / target.name))
      << "no seeds for " << target.name;
  int inputs = 0;
  for (const char* kind : {"seeds", "found"}) {
    auto dir = root / kind / target.name;
    if (!std::filesystem::is_directory(dir))
      continue;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      if (!file.is_regular_file())
        continue;
      std::string input = readAll(file.path());
      EXPECT_EQ(target.run(input), "")
          << kind << "/" << target.name << "/" << file.path().filename().string();
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Fuzz,
                         Replay,
                         testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kestrune::fuzz
