/*
 * Sends API requests as gzip-compressed JSON and keeps traffic counts per client and for the
 * process. makeRequest is the one path out: it packs the body, sends with a time limit, turns
 * statuses above 299 into errors, decodes the answer if a sink is given, then counts the request
 * and empties the body through dispose. NewClient puts each client in a registry, which the free
 * GetStats walks to add up the counts; one mutex guards the registry, another each client's
 * counts.
 */
#include "apiclient/client.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "apiclient/gzip.h"
#include "apiclient/query.h"
#include "platform/http/message.h"
#include "platform/net/conn.h"
#include "platform/runtime/timer.h"
#include "platform/text/text.h"

namespace zt::apiclient {

// Copied by a client when it is constructed, so it must be set before NewClient; a later change
// reaches only clients made afterwards.
std::string BaseURI = "https://api.zentrova.io/api";

namespace {

constexpr std::size_t kPayloadShown = 50;  // bytes of an unexpected payload put in the warning

Error doNotFollowRedirects(const http::Request&, const http::Response&) {
  return Error("api-client does not follow HTTP redirects");
}

// The statistics key of a path: its first segment ("/hosts/17/tags" counts under "hosts"), or
// "_" when there is none. A query part is not cut off.
std::string statsKey(std::string_view path) {
  if (path.size() > 1 && path.front() == '/') {
    // For "/hosts/17/tags" the next slash is at 6, so 5 characters from index 1 give "hosts".
    // Without a second slash, npos - 1 is a huge length that substr cuts to the end of the string;
    // "//x" gives length 0 and falls through to "_".
    std::string_view first = path.substr(1, path.find('/', 1) - 1);
    if (!first.empty()) return std::string(first);
  }
  return "_";
}

bool isBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Every client made, kept for the process-wide statistics; never destroyed, since tasks may
// read it while the process exits.
struct Registry {
  runtime::PlainMutex mu;
  std::vector<std::shared_ptr<Client>> clients ZT_GUARDED_BY(mu);
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

void add(Stats& sum, const Stats& s) {
  sum.requests += s.requests;
  sum.bytes += s.bytes;
  for (const auto& [key, n] : s.perKey) sum.perKey[key] += n;
}

}  // namespace

Client::Client(const std::string& token, std::chrono::nanoseconds timeout)
    : baseUri_(BaseURI),
      timeout_(timeout),
      http_(http::ClientOptions{
          .transport = nullptr, .timeout = timeout, .checkRedirect = doNotFollowRedirects}),
      headers_{{"Accept", "application/json"},
               {"Cache-Control", "no-cache, no-store"},
               {"Pragma", "no-cache"},
               {"Authorization", "Bearer " + token},
               {"User-Agent", "zentrova-api-client/" + std::string(ClientVersion)}} {}

ApiResult Client::makeRequest(std::string_view method, std::string_view path,
                              const StringMap* query, const OrderedJson* body,
                              const ResultSink& result, std::shared_ptr<runtime::Context> ctx) {
  // A muted write looks like a success with no headers, and does not enter the statistics.
  if (readOnly_ && method != "GET" && method != "HEAD") {
    return {ApiResponse{200, "200 OK", {}}, {}};
  }

  // The body goes out as compressed JSON; its compressed size is what counts as sent.
  std::string payload;
  std::uint64_t sentBytes = 0;
  if (body) {
    auto [json, err] = Marshal(*body);
    if (err) return {std::nullopt, err};
    auto [packed, zerr] = Gzip(json, compressionLevel_);
    if (zerr) return {std::nullopt, zerr};
    payload = std::move(packed);
    sentBytes = payload.size();
  }

  std::string url = baseUri_ + "/" + std::string(APIVersion) + std::string(path) +
                    (query ? buildQueryString(*query) : "");
  auto [req, reqErr] = http::NewRequest(std::string(method), url, std::move(payload));
  if (reqErr) return {std::nullopt, reqErr};
  if (ctx) req.ctx = std::move(ctx);
  for (const auto& [key, value] : headers_) req.header.Set(key, value);
  req.header.Set("Content-Type", "application/json");
  if (body) req.header.Set("Content-Encoding", "gzip");

  zt::Result<http::Response> sent;
  {
    // Cancels the request's context if Do takes longer than timeout_. The block ends the timer's
    // life before the answer's body is read.
    runtime::AfterFunc cancel(timeout_,
                              [ctx = req.ctx] { ctx->Cancel(Error("context canceled")); });
    sent = http_.Do(req);
  }
  http::Response& resp = sent.value;
  Error err = std::move(sent.err);
  bool haveResp = resp.statusCode != 0;
  if (!haveResp && !err) err = Error("HTTP nil response");
  if (sentBytes == 0 && haveResp && resp.requestContentLength > 0) {
    sentBytes = static_cast<std::uint64_t>(resp.requestContentLength);
  }
  if (!err && resp.statusCode > 299) {
    err = Error("HTTP Status Code: " + resp.status + " [sending " + std::to_string(sentBytes) +
                " bytes]");
  }

  bool decoded = false;
  if (haveResp && result && resp.contentLength != 0 && method != "HEAD") {
    decoded = true;
    auto [text, readErr] = resp.body.ReadAll();
    // An answer cut short or over the limit is not read on: its connection is dropped.
    if (readErr) resp.body.Close();
    Error decodeErr = readErr;
    // An empty body is only a failure when the response announced one.
    if (!decodeErr && (!isBlank(text) || resp.contentLength > 0)) decodeErr = result(text);
    // The first error is kept: on a 500 with an undecodable body the caller sees the status, not
    // the decoding failure.
    if (!err) err = std::move(decodeErr);
  }

  // Failed exchanges count as well; requests that could not be built returned earlier and do not.
  count(path, sentBytes);
  if (!haveResp) return {std::nullopt, err};
  // The body is read on even when nobody wants it, since an HTTP/1.1 connection can only be reused
  // once its answer is used up. A missing logger makes this quiet, which dispose relies on before
  // it uses log_.
  dispose(method, path, resp.body, err || decoded || log_ == nullptr);
  return {ApiResponse{resp.statusCode, resp.status, std::move(resp.header)}, err};
}

void Client::count(std::string_view path, std::uint64_t sentBytes) {
  runtime::MutexLock lock(statsMux_);
  ++requestCount_;
  if (sentBytes != 0) bytesSent_[statsKey(path)] += sentBytes;
}

void Client::dispose(std::string_view method, std::string_view path, http::Body& body,
                     bool quietly) {
  std::string head;
  std::uint64_t length = 0;
  bool complete = false;
  char buf[16384];
  for (;;) {
    net::IoResult r = body.Read(buf, sizeof buf);
    // Only the first 50 bytes are kept while length goes on counting, so the warning shows the
    // full size beside a short sample.
    if (!quietly && head.size() < kPayloadShown) {
      head.append(buf, std::min(r.n, kPayloadShown - head.size()));
    }
    length += r.n;
    if (length > os::kWholeReadLimit) break;  // dropped with its connection, unread
    if (r.err) {
      complete = net::IsEOF(r.err);
      break;
    }
  }
  body.Close();
  if (quietly || !complete || length == 0) return;
  for (char& c : head) {
    auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126) c = '.';
  }
  log_->Warnf("{} {} unexpected payload[{}] {}", method, path, length, text::Quote(head));
}

Stats Client::GetStats() const {
  runtime::MutexLock lock(statsMux_);
  Stats s{requestCount_, 0, bytesSent_};
  for (const auto& [key, n] : bytesSent_) s.bytes += n;
  return s;
}

std::shared_ptr<Client> NewClient(const std::string& token, std::chrono::nanoseconds timeout) {
  std::shared_ptr<Client> c(new Client(token, timeout));
  Registry& r = registry();
  runtime::MutexLock lock(r.mu);
  // The registry shares ownership, so a client and its counts live on even when the caller drops
  // it.
  r.clients.push_back(c);
  return c;
}

Stats GetStats() {
  Registry& r = registry();
  // Locks are taken registry first, then each client's own inside its GetStats; code that takes
  // both must keep this order to avoid a deadlock.
  runtime::MutexLock lock(r.mu);
  Stats sum;
  for (const auto& c : r.clients) add(sum, c->GetStats());
  return sum;
}

}  // namespace zt::apiclient
