#include "tests/engine/engine_fixture.h"

#include <windows.h>

#include <fstream>

#include "core/base/utf.h"
#include "core/platform/atomic_file.h"

namespace kestrune::test {

std::filesystem::path ServerWWW() {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
  std::wstring dir(buf, n);
  if (!dir.empty() && dir[0] == L'/')
    dir = L"Z:" + dir;
  return std::filesystem::path(dir) / L"www";
}

Served::Served(std::string server) : name_(std::move(server)) {
  std::string id = "t" + RandomSuffix();
  dir_ = ServerWWW() / PathFromText(id);
  std::filesystem::create_directories(dir_);
  // The URL path "/" + id matches the folder name below www, which is what ArchivePath relies on.
  base_ = "http://127.0.0.1:" + std::to_string(ServerPort(name_)) + "/" + id;
}

Served::~Served() {
  std::error_code ec;
  // The error_code overload makes a failed removal silent, so the destructor cannot throw.
  std::filesystem::remove_all(dir_, ec);
}

Result<std::vector<Entry>> Served::Publish(const std::vector<FixtureFile>& files) {
  return MakePatch(dir_ / L"patch", files);
}

void Served::WriteList(const std::string& text) {
  WriteFile(dir_ / L"patch" / L"link.csv", text);
}

void Served::Faults(const std::string& rulesJson) {
  WriteFile(dir_ / L".faults.json", "{\"rules\": " + rulesJson + "}");
}

std::string Served::ArchivePath(const std::string& rel) const {
  // This must stay in step with the ArchiveURLs that PlayerSettings sets: base_ ends in "/" + id,
  // and archives live in patch/client as rel + ".zip".
  return "/" + PathText(dir_.filename()) + "/patch/client/" + rel + ".zip";
}

std::vector<std::string> Served::Requests() const {
  std::vector<std::string> out;
  std::ifstream f(dir_ / L".requests.log");
  // When the server has logged nothing yet, the stream fails to open and the result is empty.
  for (std::string line; std::getline(f, line);)
    out.push_back(line);
  return out;
}

Settings Served::PlayerSettings(const std::filesystem::path& player) const {
  Settings s = Defaults();
  s.Base = PathText(player);
  s.Client.Directory = "game";
  s.Update.CacheDirectory = "cache";
  s.Update.ManifestURLs = {base_ + "/patch/link.csv"};
  s.Update.ArchiveURLs = {base_ + "/patch/client"};
  s.Update.Threads = 4;
  s.Update.HashThreads = 2;
  s.Update.Retries = 3;
  s.Update.TimeoutSeconds = 10;
  s.Packer.OptionalFiles = {};
  return s;
}

std::filesystem::path ClientFile(const std::filesystem::path& player, const std::string& rel) {
  return player / L"game" / PathFromText(rel);
}

std::vector<std::string> Leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = PathText(it->path().filename());
    // rfind with position 0 only matches at the start, so this is a prefix test on the file name
    // alone.
    if (name.rfind(".update-", 0) == 0 || name.rfind(".write-", 0) == 0) {
      out.push_back(PathText(it->path()));
    }
  }
  return out;
}

}  // namespace kestrune::test
