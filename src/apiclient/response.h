// What an API call gives back: the HTTP response and the error, and the sink that decodes a
// JSON response body into the caller's record. Plain values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apiclient/json_decode.h"
#include "platform/error/error.h"
#include "platform/http/header.h"

namespace zt::apiclient {

// The HTTP response of one call, its body already consumed.
struct ApiResponse {
  int StatusCode = 0;  // 200
  std::string Status;  // "200 OK"
  http::Header Header;
};

// Outcome of a call: the response when an exchange produced one (also together with an error,
// e.g. a status error), and the error or none.
struct ApiResult {
  std::optional<ApiResponse> resp;
  Error err;
};

// Outcome of a call that yields a value besides.
template <class T>
struct ApiResultOf {
  T value{};
  std::optional<ApiResponse> resp;
  Error err;
};

// Decodes a JSON response body into the caller's record; see Into.
using ResultSink = std::function<Error(std::string_view body)>;

// A sink that decodes into `out`, which must outlive the call.
template <class T>
ResultSink Into(T& out) {
  return [&out](std::string_view body) { return Unmarshal(body, out); };
}

}  // namespace zt::apiclient
