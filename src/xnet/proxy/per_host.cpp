/*
 * Picks one of two dialers for each destination and forwards the dial unchanged, so the chosen
 * dialer still gets the full address. Only the host part decides; the port plays no part. Rules
 * collect in four unlocked lists, which the lookup reads on every dial, so they must all be in
 * place before dials start on other threads.
 */
#include "xnet/proxy/per_host.h"

#include <algorithm>

namespace zt::xnet::proxy {

namespace {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::unique_ptr<net::Conn>> PerHost::DialContext(const runtime::Context* ctx,
                                                        std::string_view network,
                                                        std::string_view address) {
  auto [hp, err] = net::SplitHostPort(address);
  if (err) return {nullptr, err};
  return dialerFor(hp.host).DialContext(ctx, network, address);
}

// A host that parses as an IP is tested against networks and addresses only, so a name rule
// spelled like an IP never matches it. With zone ".example.com", both "a.example.com" and
// "example.com" match, but "badexample.com" does not, because the stored dot is part of the
// suffix.
net::Dialer& PerHost::dialerFor(const std::string& host) const {
  if (auto ip = net::Ip::Parse(host)) {
    for (const auto& n : bypassNetworks_) {
      if (n.Contains(*ip)) return *bypass_;
    }
    for (const auto& b : bypassIPs_) {
      if (b == *ip) return *bypass_;
    }
    return *def_;
  }
  for (const auto& zone : bypassZones_) {
    if (host.ends_with(zone) || host == zone.substr(1)) return *bypass_;
  }
  if (std::find(bypassHosts_.begin(), bypassHosts_.end(), host) != bypassHosts_.end()) {
    return *bypass_;
  }
  return *def_;
}

void PerHost::AddFromString(std::string_view text) {
  while (true) {
    auto comma = text.find(',');
    std::string_view piece = trimSpace(text.substr(0, comma));
    if (!piece.empty()) {
      // The slash test comes first, so a malformed network is dropped instead of becoming a host
      // name.
      if (piece.find('/') != std::string_view::npos) {
        if (auto [n, err] = net::IpNet::Parse(piece); !err) AddNetwork(n);
      } else if (auto ip = net::Ip::Parse(piece)) {
        AddIP(*ip);
      } else if (piece.starts_with("*.")) {
        // Keeps the dot: "*.internal" is passed on as ".internal".
        AddZone(std::string(piece.substr(1)));
      } else {
        AddHost(std::string(piece));
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

void PerHost::AddZone(std::string zone) {
  if (zone.ends_with('.')) zone.pop_back();
  if (!zone.starts_with('.')) zone = "." + zone;
  bypassZones_.push_back(std::move(zone));
}

void PerHost::AddHost(std::string host) {
  if (host.ends_with('.')) host.pop_back();
  bypassHosts_.push_back(std::move(host));
}

}  // namespace zt::xnet::proxy
