// The events resource. A handle of its Client (see client.h), which owns it; thread-safe like
// the client.
#pragma once

#include "apiclient/records.h"
#include "apiclient/response.h"

namespace zt::apiclient {

class Client;

class EventsService {
 public:
  explicit EventsService(Client& client) : client_(client) {}

  // POST /events with the event. An empty Group is first set to "system", in the caller's event.
  ApiResult Create(Event& event);

 private:
  Client& client_;
};

}  // namespace zt::apiclient
