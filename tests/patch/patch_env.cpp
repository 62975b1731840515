/*
 * Helpers behind the packer and publisher tests: they lay out and read back client folders, build
 * pack settings, and turn the loopback servers' state folder, named by the KESTRUNE_TEST_SERVERS
 * environment variable, into publish targets and player settings. StateDir and MakeTarget read
 * password, user and host key files from that folder, so the variable must be set before any
 * target is built.
 */
#include "tests/patch/patch_env.h"

#include <windows.h>

#include <algorithm>
#include <fstream>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "tests/support/test_support.h"

namespace kestrune::test {
namespace {

// Trailing CR and LF are stripped so a secret file saved with a line ending still matches what the
// server expects.
std::string readText(const std::filesystem::path& p) {
  std::string s = ReadFile(p);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

}  // namespace

const char* ProtoName(Proto p) {
  switch (p) {
    case Proto::kFTP:
      return "ftp";
    case Proto::kFTPS:
      return "ftps";
    case Proto::kSFTP:
      return "sftp";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::string StateDirUnix() {
  wchar_t buf[4096];
  // The call returns 0 when the variable is unset and the needed size, which is 4096 or more, when
  // it does not fit; both cases give empty text.
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
  if (n == 0 || n >= 4096)
    return {};
  return Narrow(std::wstring_view(buf, n));
}

std::filesystem::path StateDir() {
  std::string unix = StateDirUnix();
  if (unix.empty())
    return {};
  // Empty stays empty so callers can tell no servers were set up; otherwise the Unix text is
  // prefixed with Z: to give a Windows path.
  return PathFromText("Z:" + unix);
}

void WriteTree(const std::filesystem::path& root, const Tree& files) {
  for (const auto& [rel, content] : files) {
    auto p = root / PathFromText(rel);
    // Parents are made first, so nested entries such as "a/b/c.bin" need no prior folders.
    std::filesystem::create_directories(p.parent_path());
    WriteFile(p, content);
  }
}

Tree ReadTree(const std::filesystem::path& root) {
  Tree out;
  std::error_code ec;
  // A missing root gives an empty tree rather than an error; a failing walk stops early and
  // returns what was read so far.
  if (!std::filesystem::exists(root, ec))
    return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink() || !it->is_regular_file())
      continue;
    std::string rel = PathText(std::filesystem::relative(it->path(), root));
    // Keys use "/" so they compare equal to the trees the tests write.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out[rel] = ReadFile(it->path());
  }
  return out;
}

Settings PackSettings(const std::filesystem::path& work, const std::filesystem::path& client) {
  Settings s;
  s.Base = PathText(work);
  s.File = PathText(work / "admin.cfg");
  s.Packer.ClientDirectory = PathText(client);
  s.Packer.OutputDirectory = PathText(work / "out");
  s.Packer.ManifestPath = PathText(work / "out" / "link.csv");
  s.Packer.Threads = 2;
  s.Packer.UploadThreads = 4;
  // The cache sits inside the client folder, so the packer's walk has to leave it out.
  s.Update.CacheDirectory = PathText(client / ".launcher-cache");
  s.Update.TimeoutSeconds = 15;
  return s;
}

TestTarget MakeTarget(Proto p) {
  TestTarget t;
  // The random suffix gives each target its own remote folder, so runs never see each other's
  // uploads.
  const std::string unique = "t-" + RandomSuffix();
  t.target.Name = std::string(ProtoName(p)) + "-test";
  t.target.Enabled = true;
  t.target.Protocol = ProtoName(p);
  switch (p) {
    case Proto::kFTP:
      t.target.Host = "127.0.0.1";
      t.target.Port = ServerPort("ftp");
      t.target.User = "kestrune";
      t.target.Password = readText(StateDir() / "ftp.password");
      t.target.RemoteDirectory = "pub/" + unique;
      t.remote = StateDir() / "ftp-root" / "pub" / PathFromText(unique);
      t.web = "ftp-root/pub/" + unique;
      break;
    case Proto::kFTPS:
      // The certificate names localhost: Schannel matches no IP address.
      t.target.Host = "localhost";
      t.target.Port = ServerPort("ftps");
      t.target.User = readText(StateDir() / "publish-user.name");
      t.target.Password = readText(StateDir() / "publish-user.password");
      t.target.RemoteDirectory = "pub/" + unique;
      t.remote = StateDir() / "ftps-root" / "pub" / PathFromText(unique);
      t.web = "ftps-root/pub/" + unique;
      break;
    case Proto::kSFTP:
      t.target.Host = "127.0.0.1";
      t.target.Port = ServerPort("sftp");
      t.target.User = readText(StateDir() / "publish-user.name");
      t.target.Password = readText(StateDir() / "publish-user.password");
      t.target.HostKey = readText(StateDir() / "sftp.hostkey");
      // Only SFTP gets an absolute Unix path; the FTP servers take "pub/" relative to their root.
      t.target.RemoteDirectory = StateDirUnix() + "/sftp-root/" + unique;
      t.remote = StateDir() / "sftp-root" / PathFromText(unique);
      t.web = "sftp-root/" + unique;
      break;
  }
  t.target.RemoteManifest = t.target.RemoteDirectory + "/link.csv";
  // Here the relative web folder becomes a full address on the nginx port.
  t.web = Format("http://127.0.0.1:%d/%s", ServerPort("nginx"), t.web);
  return t;
}

std::string PlayerSets(const std::string& web) {
  return Format(
      "hosts=127.0.0.1\nmanifest_url=%s/link.csv\narchive_url=%s\nclient_directory=game\n"
      "timeout_seconds=15\n",
      web, web);
}

void SetFTPFault(const std::string& rules) {
  auto file = StateDir() / "ftp-fault";
  // Removal errors are ignored, so clearing an absent switch is harmless.
  if (rules.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return;
  }
  WriteFile(file, rules + "\n");
}

}  // namespace kestrune::test
