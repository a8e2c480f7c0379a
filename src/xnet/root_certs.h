// The built-in root certificates: the public root certification authorities in PEM, taken from
// the build machine's CA bundle when the program is built; no file is read at run time.
#pragma once

#include <string>
#include <string_view>

namespace zt::xnet {

std::string_view BuiltinRootsPem();

// loadCaRootCerts: the built-in roots, checked to hold at least one certificate ("invalid PEM" is
// a runtime failure otherwise). The check runs once, under a lock; later calls return the same.
const std::string& loadCaRootCerts();

// The number of certificates in a PEM text.
int CountPemCertificates(std::string_view pem);

}  // namespace zt::xnet
