#include "xnet/proxy/direct.h"

#include <mutex>

#include "platform/net/tcp.h"

namespace zt::xnet::proxy {

namespace {

std::mutex mu;
std::shared_ptr<net::Dialer> direct;  // guarded by mu

}  // namespace

std::shared_ptr<net::Dialer> Direct() {
  std::lock_guard lock(mu);
  if (!direct)
    direct = std::make_shared<net::TcpDialer>(net::Duration::zero(), net::Duration::zero());
  return direct;
}

void SetDirect(std::shared_ptr<net::Dialer> d) {
  std::lock_guard lock(mu);
  direct = std::move(d);
}

}  // namespace zt::xnet::proxy
