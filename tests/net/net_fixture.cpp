#include "tests/net/net_fixture.h"

#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/base/cancel.h"
#include "core/net/http_client.h"
#include "tests/support/test_support.h"

namespace kestrune::test {

namespace {

std::string_view kindName(Listener which) {
  switch (which) {
    case Listener::kPlain:
      return "plain";
    case Listener::kTLS:
      return "tls";
    case Listener::kStall:
      return "stall";
    case Listener::kUntrusted:
      return "untrusted";
    case Listener::kWrongName:
      return "wrongname";
  }
  return "";
}

// Trusts the servers' test authority in this Wine prefix for the run and
// takes it out again afterwards; nothing else trusts it, so the client sees
// it only through the Windows root store. It goes into the user's root
// store: Wine rebuilds the machine-wide one from the host's authorities in
// every new process, which would drop it again at once.
class TrustTestAuthority : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pem = ReadFile(ServerStateDir() / "net-ca.pem");
    ASSERT_FALSE(pem.empty()) << "the net test servers did not write net-ca.pem";
    DWORD size = 0;
    ASSERT_TRUE(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    der_.resize(size);
    ASSERT_TRUE(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr,
                                     nullptr));
    HCERTSTORE store = openRoot();
    ASSERT_NE(store, nullptr) << GetLastError();
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    DWORD error = GetLastError();
    CertCloseStore(store, 0);  // writes the store back to the registry
    ASSERT_TRUE(added) << error;
  }

  void TearDown() override {
    if (der_.empty())
      return;
    PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                     static_cast<DWORD>(der_.size()));
    HCERTSTORE store = openRoot();
    if (ca && store) {
      if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, ca, nullptr)) {
        CertDeleteCertificateFromStore(found);  // frees `found`
      }
    }
    if (store)
      CertCloseStore(store, 0);
    if (ca)
      CertFreeCertificateContext(ca);
  }

 private:
  static HCERTSTORE openRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }

  std::vector<BYTE> der_;
};

[[maybe_unused]] ::testing::Environment* const kTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestAuthority);

}  // namespace

std::filesystem::path ServerStateDir() {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
  if (n == 0 || n >= 4096)
    return {};
  std::wstring dir(buf, n);
  if (!dir.empty() && dir[0] == L'/')
    dir = L"Z:" + dir;
  return std::filesystem::path(dir);
}

int NetPort(Listener which) {
  return ServerPort("net-" + std::string(kindName(which)));
}

std::string HTTPBase(Listener which) {
  return "http://localhost:" + std::to_string(NetPort(which));
}

std::string HTTPSBase(Listener which) {
  return "https://localhost:" + std::to_string(NetPort(which));
}

std::string IPBase(Listener which) {
  return "http://127.0.0.1:" + std::to_string(NetPort(which));
}

Settings NetSettings(bool fallback, std::int64_t timeout_seconds) {
  Settings s = Defaults();
  s.Update.HTTPFallback = fallback;
  s.Update.TimeoutSeconds = timeout_seconds;
  s.Update.Threads = 2;
  s.Update.ManifestURLs = {
      HTTPBase(Listener::kPlain) + "/link.csv",      IPBase(Listener::kPlain) + "/link.csv",
      HTTPSBase(Listener::kTLS) + "/link.csv",       HTTPSBase(Listener::kStall) + "/link.csv",
      HTTPSBase(Listener::kUntrusted) + "/link.csv", HTTPSBase(Listener::kWrongName) + "/link.csv",
  };
  return s;
}

ListenerCounts Counts(Listener which) {
  HTTPClient client(Defaults());
  auto text = fetchBytes(CancelToken(), client, HTTPBase(which) + "/counts", 1000, 10);
  ListenerCounts c;
  if (text)
    std::sscanf(text->c_str(), "tls %d http %d", &c.tls, &c.http);
  return c;
}

std::string Pattern(std::size_t start, std::size_t end) {
  std::string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i)
    out += static_cast<char>(i % 251);
  return out;
}

}  // namespace kestrune::test
