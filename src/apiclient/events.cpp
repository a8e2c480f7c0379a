/*
 * Posts an event through the client, filling in a default group before the JSON body is built from
 * it.
 */
#include "apiclient/events.h"

#include "apiclient/client.h"

namespace zt::apiclient {

ApiResult EventsService::Create(Event& event, std::shared_ptr<runtime::Context> ctx) {
  if (event.Group.empty()) event.Group = "system";
  OrderedJson body = ToJson(event);
  return client_.makeRequest("POST", "/events", nullptr, &body, {}, std::move(ctx));
}

}  // namespace zt::apiclient
