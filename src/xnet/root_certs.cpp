/*
 * Counts certificates by parsing a PEM text with OpenSSL, and uses that count to check the
 * built-in roots before handing them out.
 */
#include "xnet/root_certs.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/error/error.h"
#include "platform/runtime/lock.h"

namespace zt::xnet {

// Counting stops at the first read that fails. The BIO reads the caller's bytes in place, so it is
// freed before returning.
int CountPemCertificates(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    n++;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  return n;
}

const std::string& loadCaRootCerts() {
  static runtime::PlainMutex mu;
  static std::string roots ZT_GUARDED_BY(mu);  // set once
  runtime::MutexLock lock(mu);
  // Empty means not loaded yet. The returned reference outlives the lock because the text never
  // changes once set.
  if (roots.empty()) {
    std::string_view pem = BuiltinRootsPem();
    if (CountPemCertificates(pem) == 0) Panic("invalid PEM");
    roots = std::string(pem);
  }
  return roots;
}

}  // namespace zt::xnet
