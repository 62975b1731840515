// Kestrune.exe as built: the window program, which is also the launcher
// template, with the icon the builder replaces as its only resources.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/support/test_support.h"

namespace kestrune {
namespace {

class PlayerExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW((test::BinDir() / "Kestrune.exe").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_)
      FreeLibrary(module_);
  }
  std::string resource(LPCWSTR type, int id) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (!found)
      return {};
    HGLOBAL loaded = LoadResource(module_, found);
    auto* data = static_cast<const char*>(LockResource(loaded));
    return data ? std::string(data, SizeofResource(module_, found)) : std::string();
  }
  HMODULE module_ = nullptr;
};

TEST_F(PlayerExecutable, IsTheLauncherTemplate) {
  // The builder's default template is the window program itself, so every
  // player launcher it prepares opens the window.
  EXPECT_TRUE(test::ReadFile(test::BinDir() / "Kestrune.exe") ==
              test::ReadFile(test::BinDir() / "Launcher.template.exe"));
  auto run = test::RunProgram("Kestrune.exe", {"--version"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find_first_of("\r\n")), "1")
      << "the stamped version, read by the running program";
}

TEST_F(PlayerExecutable, CarriesTheIconTheBuilderReplaces) {
  EXPECT_FALSE(resource(RT_GROUP_ICON, 1).empty());
}

}  // namespace
}  // namespace kestrune
