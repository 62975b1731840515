/*
 * Collects the system's trusted root certificates as PEM text. For each store name it opens the
 * user's system store and the read-only machine store and walks every certificate in both. It
 * first gathers SHA-1 thumbprints from the disallowed stores. The root walk then skips non-X.509
 * entries, certificates without a thumbprint, distrusted ones and duplicates seen in an earlier
 * store, and appends the rest as PEM blocks.
 */
#include "core/net/trusted_roots.h"

#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include <set>
#include <vector>

#include "core/base/format.h"
#include "core/platform/scoped.h"

namespace kestrune {

namespace {

struct certStoreTraits {
  using Handle = HCERTSTORE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Valid(Handle h) noexcept { return h != nullptr; }
  static void Close(Handle h) noexcept { CertCloseStore(h, 0); }
};
using scopedCertStore = ScopedHandle<certStoreTraits>;

std::string thumbprint(PCCERT_CONTEXT cert) {
  // 64 bytes leaves room beyond the 20 a SHA-1 thumbprint takes; any failure returns an empty
  // string.
  BYTE hash[64];
  DWORD size = sizeof hash;
  if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size))
    return {};
  return std::string(reinterpret_cast<const char*>(hash), size);
}

bool appendPEM(PCCERT_CONTEXT cert, std::string& out) {
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR;
  // The first call, with no buffer, learns the size; the second call fills the buffer.
  if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, flags, nullptr, &size)) {
    return false;
  }
  std::string pem(size, '\0');
  if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, flags, pem.data(), &size)) {
    return false;
  }
  pem.resize(size);
  // Trailing NULs within the reported size are dropped, and a final newline keeps the next block's
  // header on its own line.
  while (!pem.empty() && pem.back() == '\0')
    pem.pop_back();
  if (!pem.empty() && pem.back() != '\n')
    pem += '\n';
  out += pem;
  return true;
}

// The stores of one name that Windows consults for a user: the user's own
// view (which on Windows already shows the machine's) and, because Wine
// keeps them apart, the machine-wide one.
std::vector<scopedCertStore> openStores(const wchar_t* name) {
  std::vector<scopedCertStore> stores;
  // Each store is opened on its own; one that fails to open is left out and the other still
  // counts.
  if (scopedCertStore s(CertOpenSystemStoreW(0, name)); s)
    stores.push_back(std::move(s));
  // Opened read-only and only if it exists, so no store is created.
  if (scopedCertStore s(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG |
                                          CERT_STORE_OPEN_EXISTING_FLAG,
                                      name));
      s) {
    stores.push_back(std::move(s));
  }
  return stores;
}

template <class Fn>
void forEachCertificate(const wchar_t* name, Fn fn) {
  for (const scopedCertStore& store : openStores(name)) {
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c;
         c = CertEnumCertificatesInStore(store.get(), c)) {
      fn(c);
    }
  }
}

}  // namespace

Result<std::string> SystemRootsPEM() {
  std::set<std::string> distrusted;
  forEachCertificate(L"Disallowed", [&](PCCERT_CONTEXT c) { distrusted.insert(thumbprint(c)); });
  std::set<std::string> seen;
  std::string pem;
  forEachCertificate(L"ROOT", [&](PCCERT_CONTEXT c) {
    if (!(c->dwCertEncodingType & X509_ASN_ENCODING))
      return;
    std::string tp = thumbprint(c);
    if (tp.empty() || distrusted.count(tp) || !seen.insert(tp).second)
      return;
    appendPEM(c, pem);
  });
  // Also reached when no store could be opened, since both walks then see nothing.
  if (pem.empty()) {
    return Fail(Error("в хранилище Windows нет доверенных корневых сертификатов", Errc::kTls));
  }
  return pem;
}

}  // namespace kestrune
