// PerHost: a dialer that sends each destination either to `def` or, when a bypass rule matches
// the destination's host, to `bypass`. Rules are IP networks, IP addresses, zones (".example.com":
// the name itself and every name below it) and exact host names; names are compared exactly and
// never resolved.
// Rules are added during set-up; afterwards Dial may be used by many threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/address.h"
#include "platform/net/conn.h"

namespace zt::xnet::proxy {

class PerHost final : public net::Dialer {
 public:
  PerHost(std::shared_ptr<net::Dialer> def, std::shared_ptr<net::Dialer> bypass)
      : def_(std::move(def)), bypass_(std::move(bypass)) {}

  Result<std::unique_ptr<net::Conn>> DialContext(const runtime::Context* ctx,
                                                 std::string_view network,
                                                 std::string_view address) override;

  // Adds rules from a comma-separated list such as "localhost,10.0.0.0/8,*.internal,192.168.1.5";
  // pieces that do not read are skipped.
  void AddFromString(std::string_view text);
  void AddNetwork(const net::IpNet& n) { bypassNetworks_.push_back(n); }
  void AddIP(const net::Ip& ip) { bypassIPs_.push_back(ip); }
  // "example.com" or ".example.com." both become ".example.com".
  void AddZone(std::string zone);
  // One trailing "." is dropped.
  void AddHost(std::string host);

  const std::shared_ptr<net::Dialer>& Def() const { return def_; }

 private:
  net::Dialer& dialerFor(const std::string& host) const;

  std::shared_ptr<net::Dialer> def_, bypass_;
  std::vector<net::IpNet> bypassNetworks_;
  std::vector<net::Ip> bypassIPs_;
  std::vector<std::string> bypassZones_;
  std::vector<std::string> bypassHosts_;
};

}  // namespace zt::xnet::proxy
