// Request and Response of one HTTP/1.1 exchange, and the streamed response Body.
//
// A Request is a value with a Context of its own; NewRequest checks the method and parses the URL.
// A Response is returned once its header has arrived; its Body streams the rest of the exchange
// and must be read to the end or closed (destruction closes). Not thread-safe: one user at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/http/header.h"
#include "platform/http/url.h"
#include "platform/net/conn.h"
#include "platform/os/os.h"
#include "platform/runtime/context.h"

namespace zt::http {

struct Request {
  std::string method = "GET";
  Url url;
  Header header;
  std::string body;  // sent with Content-Length when not empty, or for POST, PUT and PATCH
  std::shared_ptr<runtime::Context> ctx = std::make_shared<runtime::Context>();
};

// Errors: `net/http: invalid method "GE T"`, or the URL's parse error.
Result<Request> NewRequest(std::string method, std::string_view url, std::string body = "");

// Where a Body's bytes come from (the transport's exchange, or a wrapper around it).
class BodySource {
 public:
  virtual ~BodySource() = default;
  // At least one byte, or an error: net::EOFError() at the end.
  virtual net::IoResult Read(char* buf, std::size_t len) = 0;
  // As Read, appending at most `max` bytes to `out`; an empty `out` may take over the source's
  // buffer instead of a copy of it.
  virtual net::IoResult ReadAppend(std::string& out, std::size_t max) = 0;
};

class Body {
 public:
  Body() = default;  // empty
  explicit Body(std::unique_ptr<BodySource> src) : src_(std::move(src)) {}

  net::IoResult Read(char* buf, std::size_t len);
  // Reads to the end, at most `limit` bytes: a longer body is "response body larger than the
  // limit of 4 MiB" (the rest is left unread; Close drops it with its connection).
  Result<std::string> ReadAll(std::size_t limit = os::kWholeReadLimit);
  // Drops the rest; a transfer still running is abandoned and its connection closed.
  void Close() { src_.reset(); }

  // Hands the source over (to wrap it).
  std::unique_ptr<BodySource> Release() { return std::move(src_); }

 private:
  std::unique_ptr<BodySource> src_;
};

struct Response {
  int statusCode = 0;  // 200
  std::string status;  // "200 OK", as the status line has it
  Header header;
  std::int64_t contentLength = -1;        // announced length; -1 unknown
  std::int64_t requestContentLength = 0;  // the length the request announced
  Body body;
};

}  // namespace zt::http
