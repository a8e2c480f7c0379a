#include "platform/http/transport.h"

#include <curl/curl.h>
#include <sys/select.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/net/address.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/mutex.h"
#include "platform/runtime/poll.h"
#include "platform/runtime/timer.h"
#include "platform/text/text.h"

namespace zt::http {

namespace {

using Clock = std::chrono::steady_clock;

// The most room made at once for a body announced but not yet read.
constexpr std::size_t kPendingRoom = 1 << 20;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) Panic("curl_global_init failed");
  });
}

std::string defaultPort(const std::string& scheme) {
  if (scheme == "https") return "443";
  return "80";
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// Owns a curl_slist.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& item) {
  curl_slist* l = curl_slist_append(list.get(), item.c_str());
  if (!l) Panic("out of memory");
  (void)list.release();
  list.reset(l);
}

}  // namespace

// What every exchange of one Transport shares: the options, the connection caches and the
// connections dialled for them.
//
// libcurl does not support one connection cache used by concurrent threads, so every thread that
// uses the transport gets a cache of its own (a curl share handle, see ThreadShares). All tasks run
// on the scheduler's one thread, so they share one cache: one kept-alive connection to a peer
// serves them all. Its locks are the runtime's, since a task may wait (in a dial) while curl holds
// one. The caches of threads that ended are cleaned up with the thread; the rest with the
// transport.
struct Transport::Shared {
  explicit Shared(TransportOptions o) : opts(std::move(o)) {}
  ~Shared() {
    if (idle.easy) cleanup(idle);
    for (CURLSH* s : shares) curl_share_cleanup(s);  // closes their connections through closeSocket
  }

  // The curl handles of an exchange. Making a pair costs more than a small exchange's own work,
  // so the last pair given back is kept, reset, for the next exchange.
  struct Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  Handles takeHandles() {
    {
      runtime::MutexLock lock(idleMu);
      if (idle.easy) return std::exchange(idle, {});
    }
    Handles h{curl_easy_init(), curl_multi_init()};
    if (!h.easy || !h.multi) Panic("curl handles cannot be made");
    return h;
  }
  // Takes back the handles of an exchange whose easy handle has left its multi handle.
  void giveHandles(Handles h) {
    curl_easy_setopt(h.easy, CURLOPT_SHARE, nullptr);  // its thread's cache may end before reuse
    curl_easy_reset(h.easy);
    {
      runtime::MutexLock lock(idleMu);
      if (!idle.easy) {
        idle = h;
        return;
      }
    }
    cleanup(h);
  }
  static void cleanup(Handles h) {
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }

  // A new connection cache for the calling thread, registered for clean-up.
  CURLSH* makeShare() {
    CURLSH* share = curl_share_init();
    if (!share) Panic("curl_share_init failed");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    runtime::MutexLock lock(sharesMu);
    shares.push_back(share);
    return share;
  }
  // Takes a cache back from the clean-up list; false when it is no longer there.
  bool releaseShare(CURLSH* share) {
    runtime::MutexLock lock(sharesMu);
    auto it = std::find(shares.begin(), shares.end(), share);
    if (it == shares.end()) return false;
    shares.erase(it);
    return true;
  }

  // curl pairs each lock with its unlock.
  static void lock(CURL*, curl_lock_data data, curl_lock_access,
                   void* self) ZT_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) ZT_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Shared*>(self)->locks[data].unlock();
  }

  // Keeps a dialled connection until curl closes its socket.
  void adopt(std::unique_ptr<net::Conn> c) {
    runtime::MutexLock lock(connsMu);
    int fd = c->Fd();
    conns[fd] = std::move(c);
  }

  static int closeSocket(void* self, curl_socket_t fd) {
    auto* s = static_cast<Shared*>(self);
    std::unique_ptr<net::Conn> c;
    {
      runtime::MutexLock lock(s->connsMu);
      auto it = s->conns.find(fd);
      if (it == s->conns.end()) return 0;
      c = std::move(it->second);
      s->conns.erase(it);
    }
    std::ignore = c->Close();  // its error has no one to go to
    return 0;
  }

  // The gate of a peer: holds one token while no exchange with the peer is under way.
  std::shared_ptr<runtime::Chan<runtime::Unit>> gate(const std::string& peer) {
    runtime::MutexLock lock(gatesMu);
    auto& g = gates[peer];
    if (!g) {
      g = std::make_shared<runtime::Chan<runtime::Unit>>(1);
      g->try_send(runtime::Unit{});
    }
    return g;
  }

  const TransportOptions opts;
  std::array<runtime::Mutex, CURL_LOCK_DATA_LAST> locks;
  runtime::PlainMutex sharesMu;
  std::vector<CURLSH*> shares ZT_GUARDED_BY(sharesMu);  // every thread's cache
  runtime::PlainMutex connsMu;
  std::map<int, std::unique_ptr<net::Conn>> conns ZT_GUARDED_BY(connsMu);  // by descriptor
  runtime::PlainMutex gatesMu;
  std::map<std::string, std::shared_ptr<runtime::Chan<runtime::Unit>>> gates ZT_GUARDED_BY(gatesMu);
  runtime::PlainMutex idleMu;
  Handles idle ZT_GUARDED_BY(idleMu);
};

namespace {

// The calling thread's connection cache of each transport it used; cleaned up when the thread
// ends, unless the transport went first and took them.
class ThreadShares {
 public:
  ~ThreadShares() {
    for (auto& [weak, share] : entries_) {
      if (auto s = weak.lock(); s && s->releaseShare(share)) curl_share_cleanup(share);
    }
  }

  CURLSH* For(const std::shared_ptr<Transport::Shared>& s) {
    std::erase_if(entries_, [](const auto& e) { return e.first.expired(); });
    for (auto& [weak, share] : entries_) {
      if (!weak.owner_before(s) && !s.owner_before(weak)) return share;
    }
    entries_.emplace_back(s, s->makeShare());
    return entries_.back().second;
  }

 private:
  std::vector<std::pair<std::weak_ptr<Transport::Shared>, CURLSH*>> entries_;
};

thread_local ThreadShares threadShares;

}  // namespace

namespace {

// One exchange: a curl easy handle driven by a multi handle of its own on the caller's thread.
class Exchange final : public BodySource {
 public:
  Exchange(std::shared_ptr<Transport::Shared> shared, Request& req)
      : shared_(std::move(shared)), ctx_(req.ctx), method_(req.method), body_(req.body) {}

  ~Exchange() override {
    if (easy_) {
      curl_multi_remove_handle(multi_, easy_);
      shared_->giveHandles({easy_, multi_});
    }
    leave();
  }

  // Waits until no other exchange with the peer is under way, so that the process keeps one
  // connection to each peer: an exchange that finds it busy queues for it instead of dialling
  // another. One that has waited the transport's busyPeerWait goes alone, on a connection of its
  // own that is closed after it, so a held exchange never holds up the rest for long (the shut-down
  // event must not wait for a start-up check-in that the service sits on). A cancellation (the
  // client's time limit among them) ends the wait with its reason.
  Error Enter(const std::string& peer);

  // dialer makes the connection; proxy is the HTTP proxy that curl speaks to, if any.
  void Start(const Request& req, std::shared_ptr<net::Dialer> dialer,
             const std::optional<Url>& proxy);

  // Drives the exchange until the response header is complete; the error if it ends first.
  Error AwaitHeader() {
    drive([this] { return headerDone_; });
    if (headerDone_) return {};
    Error err = failure();
    return err ? err : Error("net/http: no response header from server");
  }

  Response TakeResponse() {
    Response r;
    r.statusCode = statusCode_;
    r.status = status_;
    r.contentLength = announcedLength();
    r.header = std::move(header_);
    r.requestContentLength = static_cast<std::int64_t>(body_.size());
    return r;
  }

  net::IoResult Read(char* buf, std::size_t len) override {
    if (!awaitBody()) return ended();
    const std::size_t n = std::min(len, pending_.size() - pendingOff_);
    std::memcpy(buf, pending_.data() + pendingOff_, n);
    consumed(n);
    return {n, {}, false};
  }

  net::IoResult ReadAppend(std::string& out, std::size_t max) override {
    if (!awaitBody()) return ended();
    const std::size_t n = std::min(max, pending_.size() - pendingOff_);
    if (out.empty() && pendingOff_ == 0 && n == pending_.size()) {
      out.swap(pending_);  // handed over whole, with the room made for the announced length
    } else {
      out.append(pending_, pendingOff_, n);
    }
    consumed(n);
    return {n, {}, false};
  }

 private:
  template <class Pred>
  void drive(Pred ready);
  Error failure() const;
  // Drives the exchange until body bytes are pending; false when it ended first.
  bool awaitBody() {
    drive([this] { return pendingOff_ < pending_.size(); });
    return pendingOff_ < pending_.size();
  }
  // The read's result at the end of the body: its error, or the end.
  net::IoResult ended() const {
    Error err = failure();
    return {0, err ? err : net::EOFError(), false};
  }
  void consumed(std::size_t n) {
    pendingOff_ += n;
    if (pendingOff_ >= pending_.size()) {
      pending_.clear();
      pendingOff_ = 0;
    }
  }
  Error checkTimeLimits(Clock::time_point now) const;
  void wait();
  Clock::duration pollWait(Clock::time_point now) const;

  // The length the response header announces: 0 for 204 and 304, -1 when unknown.
  std::int64_t announcedLength() const {
    if (statusCode_ == 204 || statusCode_ == 304) return 0;
    const std::string cl = header_.Get("Content-Length");
    std::int64_t n = -1;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
    return !cl.empty() && ec == std::errc() && p == cl.data() + cl.size() && n >= 0 ? n : -1;
  }

  static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr*);
  static int sockopt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }
  static int prereq(void* self, char*, char*, int, int);
  // True (and the exchange's error set) when curl is about to send a written write again.
  bool refusesResend();
  static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t onData(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* self);

  // Gives the peer's token back (once), after curl has put the connection back in the cache.
  void leave() {
    if (gate_) gate_->try_send(runtime::Unit{});
    gate_.reset();
  }

  std::shared_ptr<Transport::Shared> shared_;
  std::shared_ptr<runtime::Chan<runtime::Unit>> gate_;  // the peer's gate while its token is held
  bool alone_ = false;  // went without the token: on a connection of its own
  std::shared_ptr<runtime::Context> ctx_;
  std::shared_ptr<net::Dialer> dialer_;
  const std::string method_;
  // A body this small goes out with the header, in one write (curl's own limit for that).
  bool sentWithHeader() const { return body_.size() < 64 * 1024; }

  std::string body_;
  std::size_t bodyOff_ = 0;  // sent so far, of a body streamed after the header
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  Slist headers_, resolve_;
  std::string proxyUrl_;
  std::string dialTarget_;  // host:port that the dialer connects to
  char errbuf_[CURL_ERROR_SIZE] = "";

  Error dialErr_;
  Error stopped_;    // a time limit or a cancellation ended the exchange
  Error notResent_;  // a write whose connection closed before any answer
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<Clock::time_point> connectedAt_, writtenAt_;
  bool prereqDone_ = false;

  bool headerDone_ = false;
  int statusCode_ = 0;
  std::string status_;
  Header header_;
  std::string pending_;  // body bytes received and not yet read
  std::size_t pendingOff_ = 0;
};

void Exchange::Start(const Request& req, std::shared_ptr<net::Dialer> dialer,
                     const std::optional<Url>& proxy) {
  const TransportOptions& o = shared_->opts;
  dialer_ = std::move(dialer);
  const Transport::Shared::Handles h = shared_->takeHandles();
  easy_ = h.easy;
  multi_ = h.multi;

  auto set = [this](CURLoption opt, auto value) { curl_easy_setopt(easy_, opt, value); };
  set(CURLOPT_URL, req.url.raw.c_str());
  set(CURLOPT_SHARE, threadShares.For(shared_));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_ERRORBUFFER, errbuf_);
  set(CURLOPT_OPENSOCKETFUNCTION, &Exchange::openSocket);
  set(CURLOPT_OPENSOCKETDATA, this);
  set(CURLOPT_SOCKOPTFUNCTION, &Exchange::sockopt);
  set(CURLOPT_CLOSESOCKETFUNCTION, &Transport::Shared::closeSocket);
  set(CURLOPT_CLOSESOCKETDATA, shared_.get());
  set(CURLOPT_PREREQFUNCTION, &Exchange::prereq);
  set(CURLOPT_PREREQDATA, this);
  set(CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Exchange::onData);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (alone_) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  long idle = std::chrono::duration_cast<std::chrono::seconds>(o.idleConnTimeout).count();
  set(CURLOPT_MAXAGE_CONN, idle > 0 ? idle : 365L * 24 * 3600);

  if (req.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" || !body_.empty()) {
    // A body makes curl send POST unless the method is named; a GET may carry one too.
    set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  bool sendsBody =
      !body_.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (sendsBody) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    if (sentWithHeader()) {
      // In the header's write: a kept-alive connection that the peer closed meanwhile then fails
      // before any answer, and curl sends the whole request again on a new connection (a body
      // streamed after the header would fail half-sent, with nothing to send again).
      set(CURLOPT_POSTFIELDS, body_.data());
    } else {
      set(CURLOPT_READFUNCTION, &Exchange::onRead);
      set(CURLOPT_READDATA, this);
    }
  }

  for (const auto& [k, v] : req.header.Fields()) {
    append(headers_, v.empty() ? k + ";" : k + ": " + v);
  }
  // curl's own additions that the caller did not ask for are left out.
  if (!req.header.Has("Accept")) append(headers_, "Accept:");
  if (sendsBody && !req.header.Has("Content-Type")) append(headers_, "Content-Type:");
  append(headers_, "Expect:");
  set(CURLOPT_HTTPHEADER, headers_.get());

  // Environment proxies are ours to choose, never curl's.
  set(CURLOPT_NOPROXY, "");
  const Url& dialed = proxy ? *proxy : req.url;
  std::string dialHost = dialed.Hostname();
  std::string dialPort = dialed.Port().empty() ? defaultPort(dialed.scheme) : dialed.Port();
  dialTarget_ = net::JoinHostPort(dialHost, dialPort);
  if (proxy) {
    proxyUrl_ = proxy->scheme + "://" + dialTarget_;
    set(CURLOPT_PROXY, proxyUrl_.c_str());
    if (proxy->hasUser) {
      set(CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      set(CURLOPT_PROXYPASSWORD, proxy->password.c_str());
      set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  } else {
    set(CURLOPT_PROXY, "");
  }
  // The dialer resolves names itself: give curl a stand-in address so that it resolves nothing.
  if (!net::Ip::Parse(dialHost)) {
    append(resolve_, dialHost + ":" + dialPort + ":127.0.0.1");
    set(CURLOPT_RESOLVE, resolve_.get());
  }

  const TlsConfig& tls = o.tls;
  if (tls.insecureSkipVerify) {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
  }
  if (!tls.rootsPem.empty()) {
    curl_blob blob{const_cast<char*>(tls.rootsPem.data()), tls.rootsPem.size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
    set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  }

  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) Panic("curl_multi_add_handle failed");
}

template <class Pred>
void Exchange::drive(Pred ready) {
  while (!ready() && !done_) {
    if (Error err = ctx_->Err()) {
      stopped_ = err;
      done_ = true;
      break;
    }
    auto now = Clock::now();
    if (Error err = checkTimeLimits(now)) {
      stopped_ = err;
      done_ = true;
      break;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (ready() || done_) break;
    wait();
  }
  if (done_ && (stopped_ || result_ != CURLE_OK)) {
    // An abandoned transfer must not leave its connection in the cache.
    curl_multi_remove_handle(multi_, easy_);
  }
  // Once the transfer is over its connection is back in the cache (or closed): the next exchange
  // with the peer may go.
  if (done_) leave();
}

Error Exchange::Enter(const std::string& peer) {
  auto gate = shared_->gate(peer);
  if (!gate->try_recv().value) {
    runtime::Cancellation cancelled(*ctx_);
    runtime::Timer busy(shared_->opts.busyPeerWait);
    std::optional<runtime::Unit> token, stop;
    std::optional<runtime::Time> late;
    const int got = runtime::Select(runtime::Recv(*gate, token), runtime::Recv(cancelled.C(), stop),
                                    runtime::Recv(busy.C(), late));
    busy.Stop();
    if (got == 1) return ctx_->Err();
    if (got == 2) {
      alone_ = true;
      return {};
    }
  }
  gate_ = std::move(gate);
  return {};
}

Error Exchange::checkTimeLimits(Clock::time_point now) const {
  const TransportOptions& o = shared_->opts;
  if (connectedAt_ && !prereqDone_ && o.tlsHandshakeTimeout > Duration::zero() &&
      now - *connectedAt_ >= o.tlsHandshakeTimeout) {
    return Error("net/http: TLS handshake timeout");
  }
  if (writtenAt_ && !headerDone_ && o.responseHeaderTimeout > Duration::zero() &&
      now - *writtenAt_ >= o.responseHeaderTimeout) {
    return Error("net/http: timeout awaiting response headers");
  }
  return {};
}

// Waits for what curl waits for on its sockets, at most until curl's own next deadline or the
// time limits need another look; a cancellation ends the wait. The sockets are few and low
// (curl leaves out of the set any above FD_SETSIZE).
void Exchange::wait() {
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  int maxFd = -1;
  curl_multi_fdset(multi_, &rd, &wr, &ex, &maxFd);
  // An exchange has a socket or two: their entries stay on the stack.
  std::array<pollfd, 4> few;
  std::vector<pollfd> many;
  std::size_t n = 0;
  for (int fd = 0; fd <= maxFd; fd++) {
    const short events =
        static_cast<short>((FD_ISSET(fd, &rd) ? POLLIN : 0) | (FD_ISSET(fd, &wr) ? POLLOUT : 0));
    if (!events) continue;
    if (n == few.size()) many.assign(few.begin(), few.end());
    (n < few.size() ? few[n] : many.emplace_back()) = pollfd{fd, events, 0};
    n++;
  }
  Clock::duration limit = pollWait(Clock::now());
  long curlMillis = -1;
  curl_multi_timeout(multi_, &curlMillis);
  if (curlMillis >= 0)
    limit = std::min<Clock::duration>(limit, std::chrono::milliseconds(curlMillis));
  runtime::Poll(n > few.size() ? many.data() : few.data(), n, limit, ctx_.get());
}

// How long to wait for socket activity before the time limits need another look.
Clock::duration Exchange::pollWait(Clock::time_point now) const {
  const TransportOptions& o = shared_->opts;
  Clock::duration wait = std::chrono::seconds(1);
  if (connectedAt_ && !prereqDone_ && o.tlsHandshakeTimeout > Duration::zero()) {
    wait = std::min<Clock::duration>(wait, *connectedAt_ + o.tlsHandshakeTimeout - now);
  }
  if (writtenAt_ && !headerDone_ && o.responseHeaderTimeout > Duration::zero()) {
    wait = std::min<Clock::duration>(wait, *writtenAt_ + o.responseHeaderTimeout - now);
  }
  return std::max<Clock::duration>(wait, Clock::duration::zero());
}

Error Exchange::failure() const {
  if (stopped_) return stopped_;
  if (!done_ || result_ == CURLE_OK) return {};
  if (notResent_) return notResent_;
  if (dialErr_) return dialErr_;
  return Error(errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(result_));
}

// Once the request has been written, curl asks for a connection (or takes another cached one)
// only to send it again, after the one it went on closed before any answer. The peer may have read
// and acted on it (proxies and balancers drop slow requests this way), so only a read goes twice. A
// cached connection found closed before the request was written never gets this far: curl checks
// one before reusing it, and replaces it before the first write.
bool Exchange::refusesResend() {
  if (!prereqDone_ || method_ == "GET" || method_ == "HEAD") return false;
  notResent_ =
      Error("net/http: connection closed before any answer; " + method_ + " not sent again");
  return true;
}

curl_socket_t Exchange::openSocket(void* self, curlsocktype purpose, curl_sockaddr*) {
  auto* ex = static_cast<Exchange*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN || ex->refusesResend()) return CURL_SOCKET_BAD;
  auto [conn, err] = ex->dialer_->DialContext(ex->ctx_.get(), "tcp", ex->dialTarget_);
  if (err) {
    ex->dialErr_ = err;
    return CURL_SOCKET_BAD;
  }
  int fd = conn->Fd();
  ex->shared_->adopt(std::move(conn));
  ex->connectedAt_ = Clock::now();
  return fd;
}

int Exchange::prereq(void* self, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(self);
  if (ex->refusesResend()) return CURL_PREREQFUNC_ABORT;
  ex->prereqDone_ = true;
  if (ex->sentWithHeader()) ex->writtenAt_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t Exchange::onRead(char* buf, std::size_t size, std::size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  std::size_t len = std::min(size * n, ex->body_.size() - ex->bodyOff_);
  std::memcpy(buf, ex->body_.data() + ex->bodyOff_, len);
  ex->bodyOff_ += len;
  if (ex->bodyOff_ == ex->body_.size() && !ex->writtenAt_) ex->writtenAt_ = Clock::now();
  return len;
}

std::size_t Exchange::onHeader(char* data, std::size_t size, std::size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  std::size_t len = size * n;
  if (ex->headerDone_) return len;  // trailers
  std::string_view line(data, len);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim (1xx) response before it is forgotten.
    ex->header_ = Header();
    auto sp = line.find(' ');
    ex->status_ = sp == std::string_view::npos ? "" : trim(line.substr(sp + 1));
    std::string_view code = std::string_view(ex->status_).substr(0, 3);
    ex->statusCode_ = 0;
    std::from_chars(code.data(), code.data() + code.size(), ex->statusCode_);
  } else if (line == "\r\n" || line == "\n") {
    if (ex->statusCode_ >= 200) {
      ex->headerDone_ = true;
      // Room for the announced body (within reason), so that it is not copied as it comes.
      const std::int64_t announced = ex->announcedLength();
      if (announced > 0) ex->pending_.reserve(std::min<std::size_t>(announced, kPendingRoom));
    }
  } else if (auto colon = line.find(':');
             colon != std::string_view::npos && line[0] != ' ' && line[0] != '\t') {
    // (obsolete folded continuation lines, which begin with white space, are dropped)
    ex->header_.Add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return len;
}

std::size_t Exchange::onData(char* data, std::size_t size, std::size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  ex->pending_.append(data, size * n);
  return size * n;
}

}  // namespace

Transport::Transport(TransportOptions options) {
  globalInit();
  if (!options.dialer) Panic("http: transport without dialer");
  shared_ = std::make_shared<Shared>(std::move(options));
}

Transport::~Transport() = default;

Result<Response> Transport::RoundTrip(Request& req) {
  // Header lines go to curl as they are: a line break in one would start a header of its own.
  for (const auto& [k, v] : req.header.Fields()) {
    if (k.empty() || k.find_first_of(":\r\n\0 \t", 0, 6) != std::string::npos) {
      return {{}, Error("net/http: invalid header field name " + text::Quote(k))};
    }
    if (v.find_first_of("\r\n\0", 0, 3) != std::string::npos) {
      return {{}, Error("net/http: invalid header field value for " + text::Quote(k))};
    }
  }
  if (req.url.scheme != "http" && req.url.scheme != "https") {
    return {{}, Error("unsupported protocol scheme " + text::Quote(req.url.scheme))};
  }
  if (req.url.host.empty()) return {{}, Error("http: no Host in request URL")};
  const TransportOptions& o = shared_->opts;
  std::optional<Url> proxy;
  if (o.proxy) {
    auto [p, err] = o.proxy(req.url);
    if (err) return {{}, err};
    proxy = std::move(p);
  }
  // Exchanges that would share a connection: same destination, same way there.
  const std::string peer = req.url.scheme + "://" + req.url.host +
                           (proxy ? " via " + proxy->scheme + "://" + proxy->host : "");
  std::shared_ptr<net::Dialer> dialer = o.dialer;
  if (proxy && o.socks && (proxy->scheme == "socks5" || proxy->scheme == "socks")) {
    auto [socks, err] = o.socks(*proxy, o.dialer);
    if (err) return {{}, err};
    dialer = std::move(socks);
    proxy.reset();  // curl speaks to the destination; the dialer goes through the proxy
  }
  if (proxy && proxy->scheme != "http" && proxy->scheme != "https") {
    return {{}, Error("proxyconnect: unsupported proxy scheme " + text::Quote(proxy->scheme))};
  }
  auto ex = std::make_unique<Exchange>(shared_, req);
  if (Error err = ex->Enter(peer)) return {{}, err};
  ex->Start(req, std::move(dialer), proxy);
  if (Error err = ex->AwaitHeader()) return {{}, err};
  Response r = ex->TakeResponse();
  r.body = Body(std::move(ex));
  return {std::move(r), {}};
}

void Transport::CancelRequest(const Request& req) {
  req.ctx->Cancel(Error("net/http: request canceled"));
}

}  // namespace zt::http
