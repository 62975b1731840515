// Settings mirrors for the launcher tests: a folder of the loopback patch
// server, sets.cfg texts, and a private LocalAppData for profiles.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace kestrune::test {

class Mirror {
 public:
  Mirror();
  ~Mirror();
  // The address of a file in the mirror's folder.
  std::string URL(const std::string& name) const;
  // The same file over HTTPS from the net test servers' TLS listener, whose
  // certificate comes from the test authority (see test_authority.h).
  std::string HTTPSURL(const std::string& name) const;
  // The URL path of a file, as fault rules name it.
  std::string Path(const std::string& name) const;
  void Put(const std::string& name, const std::string& bytes) const;
  // Fault rules for patch_http.py, as its JSON "rules" array.
  void Faults(const std::string& rulesJson) const;

 private:
  std::filesystem::path dir_;
  std::string id_;
};

// A public sets.cfg with the given title and extra lines.
std::string SetsCfg(const std::string& title, const std::string& extra = "");

// An address on which nothing listens: connections are refused at once.
std::string RefusedURL();

// Points %LocalAppData% of this process (and the programs it starts) at a
// fresh folder for the object's life.
class LocalAppData {
 public:
  LocalAppData();
  ~LocalAppData();
  std::filesystem::path path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::wstring old_;
};

}  // namespace kestrune::test
