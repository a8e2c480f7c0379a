#include "testing/peers/http_server.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <thread>

#include "platform/error/error.h"

namespace zt::peers {

struct HttpServer::SslCtx {
  SSL_CTX* ctx = nullptr;
  ~SslCtx() { SSL_CTX_free(ctx); }
};

namespace {

// The byte stream of one connection, plain or TLS.
class Stream {
 public:
  Stream(PeerConn& c, SSL* ssl) : c_(c), ssl_(ssl) {}
  // Some bytes, or empty at the end.
  std::string Read() {
    if (!ssl_) return c_.ReadSome();
    char buf[16384];
    int n = SSL_read(ssl_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  bool Write(const std::string& data) {
    if (!ssl_) return c_.Write(data);
    return data.empty() || SSL_write(ssl_, data.data(), static_cast<int>(data.size())) > 0;
  }

 private:
  PeerConn& c_;
  SSL* ssl_;
};

// Reads one request; none at the end of the stream.
std::optional<ServerRequest> readRequest(Stream& s, std::string& buf) {
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    std::string more = s.Read();
    if (more.empty()) return std::nullopt;
    buf += more;
  }
  ServerRequest r;
  std::string head = buf.substr(0, end);
  buf.erase(0, end + 4);
  std::size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (lineEnd != std::string::npos) {
    std::size_t next = head.find("\r\n", lineEnd + 2);
    std::string line = head.substr(
        lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    lineEnd = next;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  std::size_t len = 0;
  if (auto cl = r.Header("Content-Length")) len = std::stoul(*cl);
  while (buf.size() < len) {
    std::string more = s.Read();
    if (more.empty()) return std::nullopt;
    buf += more;
  }
  r.body = buf.substr(0, len);
  buf.erase(0, len);
  return r;
}

// Frees the calling task's OpenSSL state (its error queue) now rather than when its thread ends:
// the server's owner waits only for the handler, and a test process that exits meanwhile would
// leave that state behind as a leak.
void releaseThreadState() {
  ERR_clear_error();
  OPENSSL_thread_stop();
}

}  // namespace

std::optional<std::string> ServerRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

HttpServer::HttpServer(Handler handler, std::optional<Tls> tls) : handler_(std::move(handler)) {
  // TLS writes to a peer that went away must fail, not kill the test process.
  signal(SIGPIPE, SIG_IGN);
  if (tls) {
    ssl_ = std::make_unique<SslCtx>();
    ssl_->ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ssl_->ctx, tls->certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ssl_->ctx, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      Panic("cannot load the server certificate");
    }
  }
  tcp_ = std::make_unique<TcpServer>([this](PeerConn& c) { serve(c); });
}

HttpServer::~HttpServer() { tcp_.reset(); }

void HttpServer::serve(PeerConn& c) {
  SSL* ssl = nullptr;
  if (ssl_) {
    ssl = SSL_new(ssl_->ctx);
    SSL_set_fd(ssl, c.Fd());
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      releaseThreadState();
      return;
    }
    handshakes_++;
  }
  Stream s(c, ssl);
  std::string buf;
  while (auto req = readRequest(s, buf)) {
    requests_++;
    ServerResponse resp = handler_(*req);
    if (resp.delay.count() > 0) std::this_thread::sleep_for(resp.delay);
    std::string out = "HTTP/1.1 " + std::to_string(resp.code) + " " + resp.reason + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n\r\n";
    if (req->method != "HEAD") out += resp.body;
    if (!s.Write(out) || resp.close) break;
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    releaseThreadState();
  }
}

}  // namespace zt::peers
