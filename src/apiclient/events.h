// The events resource. A handle of its Client (see client.h), which owns it; thread-safe like
// the client.
#pragma once

#include <memory>

#include "apiclient/records.h"
#include "apiclient/response.h"
#include "platform/runtime/context.h"

namespace zt::apiclient {

class Client;

class EventsService {
 public:
  explicit EventsService(Client& client) : client_(client) {}

  // POST /events with the event. An empty Group is first set to "system", in the caller's event.
  // Cancelling ctx (when given) ends the exchange.
  ApiResult Create(Event& event, std::shared_ptr<runtime::Context> ctx = nullptr);

 private:
  Client& client_;
};

}  // namespace zt::apiclient
