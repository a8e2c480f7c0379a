#include "xnet/proxy/direct.h"

#include "platform/net/tcp.h"
#include "platform/runtime/lock.h"

namespace zt::xnet::proxy {

namespace {

runtime::PlainMutex mu;
std::shared_ptr<net::Dialer> direct ZT_GUARDED_BY(mu);

}  // namespace

std::shared_ptr<net::Dialer> Direct() {
  runtime::MutexLock lock(mu);
  if (!direct)
    direct = std::make_shared<net::TcpDialer>(net::Duration::zero(), net::Duration::zero());
  return direct;
}

void SetDirect(std::shared_ptr<net::Dialer> d) {
  runtime::MutexLock lock(mu);
  direct = std::move(d);
}

}  // namespace zt::xnet::proxy
