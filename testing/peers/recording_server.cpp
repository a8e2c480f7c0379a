/*
 * Stores each request under the mutex before returning the fixed response, so a client that has
 * its answer finds its request in Requests().
 */
#include "testing/peers/recording_server.h"

namespace zt::peers {

RecordingServer::RecordingServer(ServerResponse response)
    : response_(std::move(response)), server_([this](const ServerRequest& r) {
        std::lock_guard lock(mu_);
        requests_.push_back(r);
        return response_;
      }) {}

std::vector<ServerRequest> RecordingServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace zt::peers
