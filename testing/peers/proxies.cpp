/*
 * Each constructor takes a free port, starts the proxy program on it as a child process and
 * returns only once the port accepts connections, so a test can connect at once. A proxy that does
 * not come up in time ends in Panic.
 */
#include "testing/peers/proxies.h"

#include <fstream>

#include "platform/error/error.h"

namespace zt::peers {

Tinyproxy::Tinyproxy(const std::string& auth) : port_(FreePort()) {
  std::ofstream conf(dir_.File("tinyproxy.conf"));
  conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\n"
       << "MaxClients 20\nLogLevel Error\n";
  if (!auth.empty()) conf << "BasicAuth " << auth << "\n";
  // Flushes the settings to the file before the child starts and reads them.
  conf.close();
  proc_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"tinyproxy", "-d", "-c", dir_.File("tinyproxy.conf")},
      dir_.File("tinyproxy.log"));
  if (!WaitForPort(port_)) Panic("tinyproxy did not start");
}

Microsocks::Microsocks(const std::string& user, const std::string& password) : port_(FreePort()) {
  std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
  proc_ = std::make_unique<ChildProcess>(argv);
  if (!WaitForPort(port_)) Panic("microsocks did not start");
}

}  // namespace zt::peers
