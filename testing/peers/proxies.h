// Real proxy servers from Debian for tests, on 127.0.0.1 at a free port, stopped on destruction:
// tinyproxy (HTTP proxy with CONNECT, optional basic authentication) and microsocks (SOCKS5,
// optional username/password).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/peers/process.h"

namespace zt::peers {

class Tinyproxy {
 public:
  // auth: "user password", or empty for none.
  explicit Tinyproxy(const std::string& auth = "");
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ChildProcess> proc_;
};

class Microsocks {
 public:
  explicit Microsocks(const std::string& user = "", const std::string& password = "");
  int Port() const { return port_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace zt::peers
