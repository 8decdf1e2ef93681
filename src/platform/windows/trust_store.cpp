#include "platform/trust_store.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <openssl/x509.h>

namespace zovi::platform {

// OpenSSL knows no trusted roots on Windows: each certificate of the current user's "ROOT"
// store (which includes the machine's) is handed to the context's verifier. Certificates that
// OpenSSL cannot read are skipped.
std::error_code LoadTrustedRoots(SSL_CTX* context) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  X509_STORE* verifier = SSL_CTX_get_cert_store(context);
  const CERT_CONTEXT* certificate = nullptr;
  while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    const unsigned char* der = certificate->pbCertEncoded;
    X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    if (parsed == nullptr) continue;
    X509_STORE_add_cert(verifier, parsed);  // fails harmlessly for a certificate already there
    X509_free(parsed);
  }
  CertCloseStore(store, 0);
  return {};
}

}  // namespace zovi::platform
