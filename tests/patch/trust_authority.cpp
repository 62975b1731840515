// Trusts the FTPS test server's authority in this Wine prefix's user root
// store for the run, and removes it afterwards: nothing else trusts it, so
// the FTPS client sees it only as Windows would.
#include <windows.h>
// After windows.h, which defines its types.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/patch/patch_env.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// gtest runs SetUp before the first test and TearDown after the last.
class TrustFTPSAuthority : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pem = test::ReadFile(test::StateDir() / "ftps-ca.pem");
    ASSERT_FALSE(pem.empty()) << "the FTPS test server did not write ftps-ca.pem";
    DWORD size = 0;
    // The first call, with a null buffer, only reports the DER size. The second call fills der_.
    ASSERT_TRUE(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    der_.resize(size);
    ASSERT_TRUE(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr,
                                     nullptr));
    HCERTSTORE store = openRoot();
    ASSERT_NE(store, nullptr) << GetLastError();
    // An existing copy of the certificate is replaced rather than reported as an error.
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    // Read before CertCloseStore, which could overwrite the last error.
    DWORD error = GetLastError();
    CertCloseStore(store, 0);
    ASSERT_TRUE(added) << error;
  }

  void TearDown() override {
    // der_ is still empty when SetUp stopped before decoding, so there is nothing to remove.
    if (der_.empty())
      return;
    PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                     static_cast<DWORD>(der_.size()));
    HCERTSTORE store = openRoot();
    if (ca && store) {
      // CERT_FIND_EXISTING finds the store's own copy of this certificate.
      // CertDeleteCertificateFromStore also frees that found context.
      if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, ca, nullptr)) {
        CertDeleteCertificateFromStore(found);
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

// Registered during static initialisation. gtest owns the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kTrust =
    ::testing::AddGlobalTestEnvironment(new TrustFTPSAuthority);

}  // namespace
}  // namespace kestrune
