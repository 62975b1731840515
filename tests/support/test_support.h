// Shared helpers for the test executables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::test {

// A fresh folder under the temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const;

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& p, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& p);

// The folder of the running test executable (build/bin).
std::filesystem::path BinDir();

struct ProcessResult {
  int exit_code = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

// Runs a Windows program from build/bin with arguments and waits for it.
ProcessResult RunProgram(std::string_view exe,
                         const std::vector<std::string>& args,
                         int timeout_ms = 120000);
// The same with `input` as its standard input (or the caller's, when empty).
ProcessResult RunProgramWithInput(std::string_view exe,
                                  const std::vector<std::string>& args,
                                  std::optional<std::string_view> input,
                                  int timeout_ms = 120000);

// A program started in the background; killed on destruction unless waited.
class Background {
 public:
  Background(std::string_view exe, const std::vector<std::string>& args);
  ~Background();
  // Blocks until the program printed a line containing `marker` on stdout.
  bool WaitForOutput(std::string_view marker, int timeout_ms = 30000);
  int Wait(int timeout_ms = 60000);
  void Kill();

 private:
  void* process_ = nullptr;
  void* out_ = nullptr;
  std::string seen_;
};

// A loopback server started by the harness: its port from the state folder.
int ServerPort(std::string_view name);

// The state folder of the loopback servers (as a Windows path).
std::filesystem::path ServerStateDir();

// The folder of the small committed test files (tests/fixtures).
std::filesystem::path FixtureDir();

// Sets an environment variable of this process (and the programs it starts)
// for the object's life; the earlier value comes back after.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

}  // namespace kestrune::test
