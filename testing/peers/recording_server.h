// RecordingServer: an HttpServer on 127.0.0.1 that answers every request with the same response
// and keeps a copy of each request it received. Thread-safe; the destructor stops the server.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "testing/peers/http_server.h"

namespace zt::peers {

class RecordingServer {
 public:
  explicit RecordingServer(ServerResponse response);

  int Port() const { return server_.Port(); }
  std::string Addr() const { return server_.Addr(); }
  int Connections() const { return server_.Connections(); }
  // Copies of the requests received so far, oldest first.
  std::vector<ServerRequest> Requests() const;

 private:
  const ServerResponse response_;
  mutable std::mutex mu_;
  std::vector<ServerRequest> requests_;  // guarded by mu_
  HttpServer server_;                    // last: stopped first
};

}  // namespace zt::peers
