/*
 * Test fixtures for the launcher tests. Mirror gives each test its own randomly named folder under
 * the test servers' www directory. It builds HTTP and HTTPS addresses for files there and writes
 * files and fault rules into the folder. LocalAppData points the process's LocalAppData variable
 * at a temporary folder and restores the old value at the end of its life.
 */
#include "tests/launcher/mirror_fixture.h"

#include <windows.h>

#include "core/base/utf.h"
#include "core/platform/atomic_file.h"

namespace kestrune::test {

namespace {

std::filesystem::path serverWWW() {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
  std::wstring dir(buf, n);
  // A Unix-style absolute path is turned into one on drive Z:, which Wine maps to the Unix root by
  // default; an unset variable (n is 0) leaves just a relative "www".
  if (!dir.empty() && dir[0] == L'/')
    dir = L"Z:" + dir;
  return std::filesystem::path(dir) / L"www";
}

}  // namespace

// dir_ is declared before id_, so it is assigned in the body, once id_ has been built.
Mirror::Mirror() : id_("m" + RandomSuffix()) {
  dir_ = serverWWW() / PathFromText(id_);
  std::filesystem::create_directories(dir_);
}

Mirror::~Mirror() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Mirror::URL(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(ServerPort("patch-http")) + Path(name);
}

std::string Mirror::HTTPSURL(const std::string& name) const {
  return "https://localhost:" + std::to_string(ServerPort("net-tls")) + "/www" + Path(name);
}

std::string Mirror::Path(const std::string& name) const {
  return "/" + id_ + "/" + name;
}

void Mirror::Put(const std::string& name, const std::string& bytes) const {
  WriteFile(dir_ / PathFromText(name), bytes);
}

void Mirror::Faults(const std::string& rulesJson) const {
  WriteFile(dir_ / L".faults.json", "{\"rules\": " + rulesJson + "}");
}

std::string SetsCfg(const std::string& title, const std::string& extra) {
  return "title=" + title +
         "\nmanifest_url=http://127.0.0.1:9/patch/link.csv\n"
         "archive_url=http://127.0.0.1:9/patch/client\n" +
         extra;
}

std::string RefusedURL() {
  return "http://127.0.0.1:9/sets.cfg";
}

LocalAppData::LocalAppData() {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"LocalAppData", buf, 4096);
  // An unset variable (n is 0) or a value too long for the buffer is kept as empty, and the
  // destructor then removes the variable instead of restoring a value.
  old_.assign(buf, n < 4096 ? n : 0);
  SetEnvironmentVariableW(L"LocalAppData", dir_.path().c_str());
}

LocalAppData::~LocalAppData() {
  SetEnvironmentVariableW(L"LocalAppData", old_.empty() ? nullptr : old_.c_str());
}

}  // namespace kestrune::test
