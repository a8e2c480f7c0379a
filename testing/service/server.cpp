/*
 * Serves HTTP/1.1 on each connection in a loop: read a head, read the body it announces, undo
 * gzip, record the request, ask the handler, write the reply. A malformed or incomplete request
 * ends the connection without a final reply. mu_ guards the handler, the recorded requests and the
 * stop flag, but is not held while a handler runs or a socket is used. Stop sets the flag first,
 * so that stalled replies wake, and then drops the listener.
 */
#include "testing/service/server.h"

#include <curl/curl.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>

namespace zt::service {
namespace {

// Checked before each read while the end of the head has not been found, so the buffer can pass it
// by one read.
constexpr std::size_t kMaxHead = 1 << 20;

const char* UsualReason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool SameName(std::string_view a, std::string_view b) {
  // Comparing sizes first keeps strncasecmp within both views, which need not end in a null
  // character.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Appends what arrives next; false when the peer closed or the socket failed.
bool ReadMore(peers::PeerConn& c, std::string& buf) {
  std::string more = c.ReadSome();
  buf += more;
  return !more.empty();
}

Result<std::string> Gunzip(std::string_view in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept the gzip format only, not a bare zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {{}, Error("gunzip: init failed")};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int rc = Z_OK;
  // Each round empties one chunk. When the input runs out early, inflate can make no progress and
  // returns Z_BUF_ERROR, which ends the loop, so a truncated body cannot spin here.
  while (rc == Z_OK) {
    char chunk[65536];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended before the stream did
  }
  // Freed before the checks, so the error returns do not leak the zlib state.
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return {{}, Error("gunzip: corrupt or truncated gzip body")};
  if (z.avail_in != 0) return {{}, Error("gunzip: bytes after the gzip member")};
  return {std::move(out), {}};
}

// Parses "METHOD TARGET VERSION" and the header lines of `head` into `req`.
bool ParseHead(std::string_view head, Request& req) {
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::size_t sp1 = line.find(' ');
  // The target lies between the first and the last blank. In "GET /a?b=1 HTTP/1.1" these are at 3
  // and 10, which gives path "/a" and query "b=1". A line with fewer than two blanks is rejected.
  std::size_t sp2 = line.rfind(' ');
  if (sp1 == line.npos || sp2 == sp1) return false;
  req.method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != target.npos) req.query = target.substr(q + 1);
  // `head` comes without its closing blank line, so the last header has no line end and find
  // returns npos, which ends the loop. A head without headers skips it.
  while (eol != head.npos) {
    std::size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view h = head.substr(start, eol == head.npos ? head.npos : eol - start);
    std::size_t colon = h.find(':');
    if (colon == h.npos) return false;
    req.headers.emplace_back(std::string(h.substr(0, colon)),
                             std::string(Trim(h.substr(colon + 1))));
  }
  return true;
}

}  // namespace

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return std::nullopt;
}

std::string Request::Param(std::string_view name) const {
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = std::min(query.find('&', at), query.size());
    std::string_view kv = std::string_view(query).substr(at, end - at);
    // The "=" must follow the name directly, so asking for "host" does not match "hostname=x".
    if (kv.size() > name.size() && kv.starts_with(name) && kv[name.size()] == '=') {
      std::string value(kv.substr(name.size() + 1));
      // Done before the percent decoding, so that an encoded plus survives: "a%2Bb+c" becomes "a+b
      // c".
      std::replace(value.begin(), value.end(), '+', ' ');
      int length = 0;
      char* plain =
          curl_easy_unescape(nullptr, value.data(), static_cast<int>(value.size()), &length);
      if (!plain) return "";
      // Uses the returned length, since a decoded "%00" would cut the value short if it were read
      // as a C string.
      value.assign(plain, static_cast<std::size_t>(length));
      curl_free(plain);
      return value;
    }
    at = end + 1;
  }
  return "";
}

Server::~Server() { Stop(); }

Error Server::Start() {
  try {  // the listener's failure is a runtime failure of the peers, returned here as an error
    tcp_ = std::make_unique<peers::TcpServer>([this](peers::PeerConn& c) { Serve(c); });
  } catch (const RuntimeFailure& f) {
    return Error(f.what());
  }
  port_ = tcp_->Port();
  return {};
}

void Server::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_, so a task in Pause cannot miss it between testing the flag and going to
    // sleep. It is not cleared again, so a later Pause returns false at once.
    stopping_ = true;
  }
  stopped_cv_.notify_all();  // ends any stall
  // Done without mu_: this waits for the connection tasks, and those may need the lock to finish
  // their request.
  tcp_.reset();
}

std::string Server::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Server::Handle(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void Server::Respond(Reply reply) {
  Handle([reply = std::move(reply)](const Request&) { return reply; });
}

std::vector<Request> Server::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int Server::Accepted() const { return tcp_->Accepted(); }

bool Server::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate, true once stopping, hence the negation. The wait releases mu_,
  // so other connections carry on during a stall.
  return !stopped_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void Server::Serve(peers::PeerConn& c) {
  // Outlives a single request, because a read may already bring the start of the next one.
  std::string buf;
  for (bool keep = true; keep;) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == buf.npos) {
      // The break below leaves only the inner loop; keep carries the decision to the outer one.
      if (buf.size() > kMaxHead || !ReadMore(c, buf)) keep = false;
      if (!keep) break;
    }
    if (!keep) break;
    Request req;
    if (!ParseHead(std::string_view(buf).substr(0, end), req)) break;
    buf.erase(0, end + 4);

    std::size_t length = 0;
    if (auto cl = req.Header("Content-Length")) {
      auto [end_of_number, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
      // The whole value must be a number, so "12x" ends the connection. Without the header the
      // length stays 0 and no body is read.
      if (ec != std::errc() || end_of_number != cl->data() + cl->size()) break;
    }
    if (req.Header("Transfer-Encoding")) break;  // the client under test never streams bodies
    if (auto expect = req.Header("Expect"); expect && SameName(*expect, "100-continue")) {
      // Such a client may hold its body back until it sees this interim answer.
      if (!c.Write("HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    while (buf.size() < length && ReadMore(c, buf)) {
    }
    // The peer closed in mid-body; the request is neither recorded nor answered.
    if (buf.size() < length) break;
    req.wire_length = length;
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    if (auto enc = req.Header("Content-Encoding"); enc && SameName(*enc, "gzip")) {
      // A failure leaves an empty body and sets body_error, yet the request is still recorded and
      // answered. wire_length keeps the compressed size.
      auto [plain, err] = Gunzip(req.body);
      req.body = std::move(plain);
      req.body_error = err;
    }
    if (auto conn = req.Header("Connection"); conn && SameName(*conn, "close")) keep = false;

    Handler handler;
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply is written, so a client that has its answer finds the request in
      // Requests().
      requests_.push_back(req);
      // The copy lets the handler run without mu_, so it may call Handle or Requests, and a slow
      // one does not hold up other connections.
      handler = handler_;
    }
    Reply reply;
    if (handler) {
      reply = handler(req);
    } else {
      reply.body = "{}";
    }

    bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    std::size_t announced = reply.content_length.value_or(reply.body.size());
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? UsualReason(reply.status) : reply.reason) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    if (reply.no_length) {
      head += "Connection: close\r\n";
      // Without a length, only the close tells the client where the body ends.
      keep = false;
    } else if (!bodyless) {
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
    }
    head += "\r\n";
    if (!c.Write(head)) break;
    if (reply.stall.count() > 0 && !Pause(reply.stall)) break;
    if (!bodyless && req.method != "HEAD") {
      std::string_view body = reply.body;
      // An announcement below the size cuts the body to fit: 4 announced for 10 bytes sends 4, and
      // the connection stays usable.
      if (!reply.no_length) body = body.substr(0, announced);
      if (!c.Write(body)) break;
      // With 10 announced and 4 sent, the client would wait for 6 more bytes; closing shows it the
      // shortfall.
      if (!reply.no_length && announced > body.size()) keep = false;
    }
  }
}

}  // namespace zt::service
