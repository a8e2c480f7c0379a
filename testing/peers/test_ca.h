// TestCa: a certification authority and a server certificate for localhost and 127.0.0.1, made
// with the openssl program in a temporary directory when constructed (EC P-256, valid 2 days).
#pragma once

#include <string>

#include "testing/peers/process.h"

namespace zt::peers {

class TestCa {
 public:
  TestCa();  // fails the process (Panic) when openssl fails

  std::string CaFile() const { return dir_.File("ca.pem"); }
  std::string CertFile() const { return dir_.File("server.pem"); }
  std::string KeyFile() const { return dir_.File("server.key"); }
  // The CA certificate in PEM.
  std::string CaPem() const;

 private:
  TempDir dir_;
};

}  // namespace zt::peers
