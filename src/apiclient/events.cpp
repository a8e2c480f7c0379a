#include "apiclient/events.h"

#include "apiclient/client.h"

namespace zt::apiclient {

ApiResult EventsService::Create(Event& event) {
  if (event.Group.empty()) event.Group = "system";
  OrderedJson body = ToJson(event);
  return client_.makeRequest("POST", "/events", nullptr, &body, {});
}

}  // namespace zt::apiclient
