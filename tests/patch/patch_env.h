// Shared helpers of the packer and publisher tests: client folders, settings
// for packing, and publish targets on the loopback FTP, FTPS and SFTP servers.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/settings/settings.h"

namespace kestrune::test {

enum class Proto { kFTP, kFTPS, kSFTP };
const char* ProtoName(Proto p);

// The loopback servers' state folder as a Windows path, and as Unix text.
std::filesystem::path StateDir();
std::string StateDirUnix();

// Files below `root`: relative path ("/" separators) -> content.
using Tree = std::map<std::string, std::string>;
void WriteTree(const std::filesystem::path& root, const Tree& files);
// Every regular file below `root` (links and folders left out).
Tree ReadTree(const std::filesystem::path& root);

// Settings that pack `client` into `work`/out with link.csv at
// `work`/out/link.csv, as admin.cfg in `work` would.
Settings PackSettings(const std::filesystem::path& work, const std::filesystem::path& client);

// A target on the loopback server of `p`, uploading below a fresh folder
// of its own. `Remote` is where that folder is on this machine.
struct TestTarget {
  Target target;
  std::filesystem::path remote;  // archives; link.csv is remote / "link.csv"
  std::string web;               // the same folder's address on loopback nginx
};
TestTarget MakeTarget(Proto p);

// A player's sets.cfg text for a patch at `web` (link.csv and archives
// below it), with a client folder "game".
std::string PlayerSets(const std::string& web);

// The FTP server's fault switch ("" clears it).
void SetFTPFault(const std::string& rules);

}  // namespace kestrune::test
