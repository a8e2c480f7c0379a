// HttpServer: a small scripted HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, plain or
// over TLS. Keeps connections alive; counts connections, TLS handshakes and requests.
// The handler runs on the connection's task; it may sleep (in milliseconds) to play a slow
// server. Thread-safe; the destructor stops the server. Ignores SIGPIPE in the whole process.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/peers/tcp_server.h"

namespace zt::peers {

struct ServerRequest {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  // The first value of a header (name compared without case), or none.
  std::optional<std::string> Header(std::string_view name) const;
};

struct ServerResponse {
  int code = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is written
  bool close = false;                  // close the connection after this response
};

class HttpServer {
 public:
  using Handler = std::function<ServerResponse(const ServerRequest&)>;
  struct Tls {
    std::string certFile, keyFile;  // PEM
  };

  explicit HttpServer(Handler handler, std::optional<Tls> tls = std::nullopt);
  ~HttpServer();

  int Port() const { return tcp_->Port(); }
  std::string Addr() const { return tcp_->Addr(); }
  int Connections() const { return tcp_->Accepted(); }
  int Handshakes() const { return handshakes_.load(); }
  int Requests() const { return requests_.load(); }

 private:
  void serve(PeerConn& c);

  Handler handler_;
  struct SslCtx;
  std::unique_ptr<SslCtx> ssl_;
  std::atomic<int> handshakes_{0}, requests_{0};
  std::unique_ptr<TcpServer> tcp_;  // last: stopped first
};

}  // namespace zt::peers
