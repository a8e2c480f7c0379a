// A local stand-in of the monitoring service for tests: a small HTTP/1.1 server on 127.0.0.1 with
// an ephemeral port. It records every request (method, path, query, headers, the body with its
// gzip encoding undone) and answers what the test scripts, including misbehaviour: a wrong
// announced length, a body cut short, a body that only comes after a stall.
//
// Start listens (a peers::TcpServer) and serves on tasks of its own (one per connection,
// keep-alive honoured); Stop, also run by the destructor, closes every connection, ends any stall
// and waits for the tasks. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "testing/peers/tcp_server.h"

namespace zt::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct Request {
  std::string method;           // "GET", "PUT", ...
  std::string path;             // the target up to "?", e.g. "/api/v2/hosts"
  std::string query;            // the target after "?", undecoded; empty when there is none
  HeaderList headers;           // in the order received, names as sent
  std::string body;             // the body, gunzipped when it came with Content-Encoding gzip
  std::size_t wire_length = 0;  // number of body bytes on the wire
  Error body_error;             // a gzip body that could not be gunzipped

  // The value of the first header with this name (any letter case), or none.
  std::optional<std::string> Header(std::string_view name) const;
  // The value of the first query parameter with this name, form-decoded ("+" a blank, "%XX" a
  // byte); empty when absent.
  std::string Param(std::string_view name) const;
};

// What the server answers.
struct Reply {
  int status = 200;
  std::string reason{};  // the status text; empty for the usual one ("OK", "Not Found", ...)
  HeaderList headers{};  // sent as given, after the status line
  std::string body{};    // not sent for 1xx, 204, 304 or to HEAD
  // The announced Content-Length: the body's size when unset. An announcement above the body's
  // size sends the body, then closes the connection, so the client sees a body cut short.
  std::optional<std::size_t> content_length{};
  bool no_length = false;  // announce no length: the body ends when the connection closes
  std::chrono::milliseconds stall{0};  // wait this long after the headers before the body
};

class Server {
 public:
  using Handler = std::function<Reply(const Request&)>;

  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1 with an ephemeral port and starts serving. Answers 200 "{}" to
  // everything until a handler is set.
  Error Start();
  // Closes the listener and every connection, cuts any stall short and waits for the tasks.
  void Stop();

  // "http://127.0.0.1:<port>".
  std::string Url() const;
  // Sets the handler for the requests that follow.
  void Handle(Handler handler);
  // Answers every following request with the same reply.
  void Respond(Reply reply);
  // Copies of the requests received so far, oldest first.
  std::vector<Request> Requests() const;
  // Connections accepted since Start; between Start and Stop.
  int Accepted() const;

 private:
  void Serve(peers::PeerConn& c);
  // Waits `d` or until Stop; false when stopped.
  bool Pause(std::chrono::milliseconds d);

  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;                  // guarded by mu_
  Handler handler_;                        // guarded by mu_
  std::vector<Request> requests_;          // guarded by mu_
  std::unique_ptr<peers::TcpServer> tcp_;  // from Start to Stop
};

}  // namespace zt::service
