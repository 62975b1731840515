/*
 * Adds the loopback servers' test authority to the current user's root store for a run and removes
 * it afterwards. SetUp decodes the PEM the servers wrote into DER, keeps it in der_, and adds it.
 * TearDown rebuilds a certificate from der_ to find and delete that same entry.
 */
#include "tests/support/test_authority.h"

#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include "tests/support/test_support.h"

namespace kestrune::test {

namespace {

HCERTSTORE openRoot() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

}  // namespace

void TrustTestAuthority::SetUp() {
  std::string pem = ReadFile(ServerStateDir() / "net-ca.pem");
  ASSERT_FALSE(pem.empty()) << "the net test servers did not write net-ca.pem";
  DWORD size = 0;
  // The first call, with no buffer, only reports the DER size; the second call fills der_.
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
  // The error is read before CertCloseStore, which could replace it.
  DWORD error = GetLastError();
  CertCloseStore(store, 0);  // writes the store back to the registry
  ASSERT_TRUE(added) << error;
}

void TrustTestAuthority::TearDown() {
  // der_ stays empty when SetUp stopped before sizing it, and then nothing was added.
  if (der_.empty())
    return;
  // A context built from the same DER is the key that CERT_FIND_EXISTING matches.
  PCCERT_CONTEXT ca =
      CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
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

}  // namespace kestrune::test
