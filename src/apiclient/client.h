// The client of the monitoring service's JSON API: authenticated, gzip-compressed JSON requests
// over the process-wide default HTTP transport, with a dry-run mode and traffic statistics.
//
// The start-up sets BaseURI, makes the one client of the process with NewClient, sets its
// dry-run flag and logger, and then shares it with every task. All exchanges go through
// makeRequest; the resource handles Agents, Events and Hosts hold the operations of each
// resource. Every client ever made stays registered for the process-wide GetStats.
//
// Thread-safe once set up: any number of tasks may call makeRequest and the resource operations
// at the same time. SetReadOnly and SetLog belong to the start-up, before the client is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apiclient/agents.h"
#include "apiclient/events.h"
#include "apiclient/hosts.h"
#include "apiclient/json_wire.h"
#include "apiclient/records.h"
#include "apiclient/response.h"
#include "log/log.h"
#include "platform/error/error.h"
#include "platform/http/client.h"
#include "platform/runtime/lock.h"

namespace zt::apiclient {

// Base address of the API; the start-up copies the api-uri option here, unchanged, before it
// calls NewClient, which copies it into the client. A client's requests go to its copy + "/" +
// APIVersion + path.
extern std::string BaseURI;
inline constexpr std::string_view APIVersion = "v2";
inline constexpr std::string_view ClientVersion = "v0.2.4";  // in the User-Agent header

// Time limit of one exchange, from the connection to the end of the response body.
inline constexpr std::chrono::seconds kRequestTimeout{60};

// Traffic counters, cumulative since the client was made.
struct Stats {
  std::uint64_t requests = 0;                   // exchanges attempted
  std::uint64_t bytes = 0;                      // request-body bytes sent, all keys
  std::map<std::string, std::uint64_t> perKey;  // request-body bytes per statistics key
};

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Dry run: writes (any method but "GET" and "HEAD") are answered 200 "200 OK" unsent.
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // The logger of unexpected response bodies (the start-up hands it the process logger); none
  // (the default) drops them silently. The logger must outlive the client.
  void SetLog(const log::Logger* log) { log_ = log; }

  // The headers sent with every request.
  const StringMap& Headers() const { return headers_; }

  // One exchange: method "GET", "HEAD", "POST", "PUT" or "DELETE"; path from "/" on, possibly
  // with a query part of its own (sent verbatim); query values to add (escaped), or none; the
  // JSON body, or none; the sink of a JSON response, or empty for none. A response body that no
  // sink asked for is read and reported as an "unexpected payload" warning. The exchange runs
  // under ctx when one is given: cancelling it ends the exchange and drops its connection.
  ApiResult makeRequest(std::string_view method, std::string_view path, const StringMap* query,
                        const OrderedJson* body, const ResultSink& result,
                        std::shared_ptr<runtime::Context> ctx = nullptr);

  // The request count, the bytes total and a copy of the per-key byte counts.
  Stats GetStats() const;

  AgentsService Agents{*this};
  EventsService Events{*this};
  HostsService Hosts{*this};

 private:
  friend std::shared_ptr<Client> NewClient(const std::string& token,
                                           std::chrono::nanoseconds timeout);
  Client(const std::string& token, std::chrono::nanoseconds timeout);

  void count(std::string_view path, std::uint64_t sentBytes);
  void dispose(std::string_view method, std::string_view path, http::Body& body, bool quietly);

  const std::string baseUri_;  // BaseURI when the client was made
  const std::chrono::nanoseconds timeout_;
  http::Client http_;
  StringMap headers_;                // read-only after construction
  const int compressionLevel_ = -1;  // the compressor's default level
  bool readOnly_ = false;
  const log::Logger* log_ = nullptr;

  mutable runtime::PlainMutex statsMux_;
  std::map<std::string, std::uint64_t> bytesSent_ ZT_GUARDED_BY(statsMux_);
  std::uint64_t requestCount_ ZT_GUARDED_BY(statsMux_) = 0;
};

// Makes a client with the API token and registers it for good. The time limit of an exchange is
// kRequestTimeout unless given (tests give milliseconds).
std::shared_ptr<Client> NewClient(const std::string& token,
                                  std::chrono::nanoseconds timeout = kRequestTimeout);

// The statistics of every client made so far, added up (per-key counts merged by key).
Stats GetStats();

}  // namespace zt::apiclient
