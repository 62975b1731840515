#include "core/net/trusted_roots.h"

#include <windows.h>
#include <wincrypt.h>

#include <set>

#include "core/base/format.h"

namespace kestrune {

namespace {

struct StoreCloser {
  HCERTSTORE store;
  ~StoreCloser() {
    if (store) CertCloseStore(store, 0);
  }
};

std::string thumbprint(PCCERT_CONTEXT cert) {
  BYTE hash[64];
  DWORD size = sizeof hash;
  if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
  return std::string(reinterpret_cast<const char*>(hash), size);
}

bool appendPEM(PCCERT_CONTEXT cert, std::string& out) {
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR;
  if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, flags, nullptr, &size)) {
    return false;
  }
  std::string pem(size, '\0');
  if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, flags, pem.data(), &size)) {
    return false;
  }
  pem.resize(size);
  while (!pem.empty() && pem.back() == '\0') pem.pop_back();
  if (!pem.empty() && pem.back() != '\n') pem += '\n';
  out += pem;
  return true;
}

}  // namespace

Result<std::string> SystemRootsPEM() {
  std::set<std::string> distrusted;
  {
    StoreCloser disallowed{CertOpenSystemStoreW(0, L"Disallowed")};
    if (disallowed.store) {
      for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(disallowed.store, nullptr); c;
           c = CertEnumCertificatesInStore(disallowed.store, c)) {
        distrusted.insert(thumbprint(c));
      }
    }
  }
  StoreCloser root{CertOpenSystemStoreW(0, L"ROOT")};
  if (!root.store) return Fail(LastSystemError("хранилище доверенных сертификатов Windows"));
  std::string pem;
  std::size_t count = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(root.store, nullptr); c;
       c = CertEnumCertificatesInStore(root.store, c)) {
    if (!(c->dwCertEncodingType & X509_ASN_ENCODING)) continue;
    if (auto tp = thumbprint(c); !tp.empty() && distrusted.count(tp)) continue;
    if (appendPEM(c, pem)) ++count;
  }
  if (count == 0) {
    return Fail(Error("в хранилище Windows нет доверенных корневых сертификатов", Errc::kTls));
  }
  return pem;
}

}  // namespace kestrune
