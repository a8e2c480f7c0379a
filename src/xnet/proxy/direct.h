// The process-wide direct dialer (`directDialer`): what proxy dialers use to reach their proxy
// and what bypassed destinations are dialled with. The network setup installs its timed dialer
// here at start-up, before any proxy dialer is made; until then it is a plain TCP dialer.
// Thread-safe.
#pragma once

#include <memory>

#include "platform/net/conn.h"

namespace zt::xnet::proxy {

std::shared_ptr<net::Dialer> Direct();
void SetDirect(std::shared_ptr<net::Dialer> d);

}  // namespace zt::xnet::proxy
