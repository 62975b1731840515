#include "core/net/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/base/format.h"
#include "core/net/trusted_roots.h"
#include "core/settings/urls.h"

namespace kestrune::net {

namespace {

using Clock = std::chrono::steady_clock;

// The most curl hands over at once. Large chunks keep the number of socket
// reads down (under Wine each one is several calls to the wine server), but
// curl allocates its buffer for every transfer: above about 508 KiB Wine's
// heap maps fresh pages for it each time instead of reusing its own, which
// costs more on a run of small archives than the larger reads save.
constexpr std::size_t kChunk = 500 << 10;
// A body known to be small is received into a buffer just large enough for
// it and the headers: under Wine every socket read touches each page of the
// buffer it is given, and curl takes the buffer afresh for every transfer,
// so a run of thousands of small archives paid for 500 KiB each time.
constexpr std::int64_t kHeaderRoom = 16 << 10;

long bufferFor(std::int64_t expected) {
  if (expected <= 0)
    return static_cast<long>(kChunk);
  return static_cast<long>(std::min<std::int64_t>(expected + kHeaderRoom, kChunk));
}
// At most this much of a body waits for the reader; a chunk that does not fit
// stays with curl (the transfer pauses) until the reader has taken what is
// buffered, so a download never sits in memory. The buffer belongs to the
// connection slot and is allocated once: a buffer grown afresh for every
// transfer left the heap full of holes that a run of thousands of archives
// never filled again.
constexpr std::size_t kMaxBuffered = kChunk;
// How long one wait for the network may last before the loop looks at the
// token, the phase limits and the token's deadline again: a stop by the user
// is seen within this time.
constexpr long kPollSliceMs = 50;
// A read that brought at least this much is followed by another at once.
constexpr std::uint64_t kReadAgainAfter = 64 << 10;

std::once_flag g_init_once;
CURLcode g_init_result = CURLE_OK;

Status globalInit() {
  std::call_once(g_init_once, [] { g_init_result = curl_global_init(CURL_GLOBAL_ALL); });
  if (g_init_result != CURLE_OK) {
    return Fail(Error(kNetworkErrorText, Error(curl_easy_strerror(g_init_result))));
  }
  return {};
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return std::string(s.substr(b, e - b));
}

// The program's own words for a failed transfer. curl's words (in English,
// naming hosts and ports) stay with the error as its cause, for the detailed
// log; a player never reads them.
const char* transferText(CURLcode code, bool answered) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kServerNotFoundText;
    case CURLE_COULDNT_CONNECT:
      return kCouldNotConnectText;
    case CURLE_OPERATION_TIMEDOUT:
      return kDeadlineText;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return answered ? kConnectionBrokenText : kNoAnswerText;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
      return kCertificateRefusedText;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return kTlsFailedText;
    case CURLE_TOO_MANY_REDIRECTS:
      return kTooManyRedirectsText;
    default:
      return kNetworkErrorText;
  }
}

// Which condition a failed transfer reports. Verification and handshake
// failures are a definite answer from whoever holds the address (kTls);
// only an unreachable server or one that kept silent is kConnect.
Errc classify(CURLcode code, bool answered) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      return Errc::kConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      // The connection broke before any answer arrived.
      return answered ? Errc::kGeneric : Errc::kConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return Errc::kTls;
    default:
      return Errc::kGeneric;
  }
}

// One reusable transfer slot: a multi handle (which owns the connection
// cache) and an easy handle, both bound to one origin.
struct Conn {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string origin;
  Clock::time_point idle_since{};
  // Body bytes received and not yet read, kept across the slot's transfers.
  std::string body;
  // The sockets curl waits on and what for (CURL_POLL_IN, _OUT, _INOUT),
  // as its socket callback last told.
  std::vector<std::pair<curl_socket_t, int>> sockets;

  static int onSocket(CURL*, curl_socket_t s, int what, void* self, void*) {
    auto& list = static_cast<Conn*>(self)->sockets;
    auto it = std::find_if(list.begin(), list.end(), [s](const auto& e) { return e.first == s; });
    if (what == CURL_POLL_REMOVE || what == CURL_POLL_NONE) {
      if (it != list.end())
        list.erase(it);
    } else if (it != list.end()) {
      it->second = what;
    } else {
      list.emplace_back(s, what);
    }
    return 0;
  }

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    if (multi)
      curl_multi_cleanup(multi);
    if (easy)
      curl_easy_cleanup(easy);
  }
};

}  // namespace

struct Transport::Impl {
  TransportOptions options;

  // The trusted roots, read from the system's stores on the first https
  // request: a run that only speaks plain HTTP never pays for them.
  std::once_flag roots_once;
  std::shared_ptr<const std::string> roots;
  std::optional<Error> roots_error;
  void loadRoots() {
    std::call_once(roots_once, [this] {
      auto pem = SystemRootsPEM();
      if (pem) {
        roots = std::make_shared<const std::string>(std::move(*pem));
      } else {
        roots_error = pem.error();
      }
    });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::deque<std::unique_ptr<Conn>>, std::less<>> idle;
  int idle_count = 0;
  std::map<std::string, int, std::less<>> active;

  Result<std::unique_ptr<Conn>> acquire(const std::string& origin, const CancelToken& token) {
    std::vector<std::unique_ptr<Conn>> stale;
    std::unique_ptr<Conn> conn;
    {
      std::unique_lock lock(mu);
      while (active[origin] >= options.max_per_host) {
        if (auto e = token.Err())
          return Fail(*e);
        cv.wait_for(lock, std::chrono::milliseconds(50));
      }
      if (auto e = token.Err())
        return Fail(*e);
      ++active[origin];
      auto it = idle.find(origin);
      if (it != idle.end()) {
        auto now = Clock::now();
        while (!it->second.empty()) {
          auto c = std::move(it->second.back());
          it->second.pop_back();
          --idle_count;
          if (now - c->idle_since < options.idle_lifetime) {
            conn = std::move(c);
            break;
          }
          stale.push_back(std::move(c));
        }
        // Older ones than a stale entry are stale too.
        while (!it->second.empty() &&
               now - it->second.front()->idle_since >= options.idle_lifetime) {
          stale.push_back(std::move(it->second.front()));
          it->second.pop_front();
          --idle_count;
        }
      }
    }
    if (conn)
      return conn;
    conn = std::make_unique<Conn>();
    conn->origin = origin;
    conn->multi = curl_multi_init();
    conn->easy = curl_easy_init();
    if (!conn->multi || !conn->easy) {
      release(std::move(conn), false);
      return Fail(Error("не удалось создать HTTP-соединение"));
    }
    curl_multi_setopt(conn->multi, CURLMOPT_MAXCONNECTS, 1L);
    // The transfer waits on curl's sockets itself (see CurlTransfer::step).
    curl_multi_setopt(conn->multi, CURLMOPT_SOCKETFUNCTION, &Conn::onSocket);
    curl_multi_setopt(conn->multi, CURLMOPT_SOCKETDATA, conn.get());
    return conn;
  }

  void release(std::unique_ptr<Conn> conn, bool reusable) {
    std::unique_ptr<Conn> drop;
    std::string origin = conn->origin;
    {
      std::lock_guard lock(mu);
      if (--active[origin] <= 0)
        active.erase(origin);
      auto& list = idle[origin];
      if (reusable && static_cast<int>(list.size()) < options.idle_per_host &&
          idle_count < options.idle_total) {
        conn->idle_since = Clock::now();
        list.push_back(std::move(conn));
        ++idle_count;
      } else {
        drop = std::move(conn);
        if (list.empty())
          idle.erase(origin);
      }
    }
    cv.notify_all();
  }

  void closeIdle() {
    std::map<std::string, std::deque<std::unique_ptr<Conn>>, std::less<>> drop;
    {
      std::lock_guard lock(mu);
      drop.swap(idle);
      idle_count = 0;
    }
  }
};

namespace {

class CurlTransfer final : public HTTPBody {
 public:
  CurlTransfer(std::shared_ptr<Transport::Impl> owner,
               std::unique_ptr<Conn> conn,
               const HTTPRequest& request,
               bool https)
      : owner_(std::move(owner)),
        conn_(std::move(conn)),
        token_(request.token),
        method_(request.method),
        url_(request.url),
        https_(https),
        data_(conn_->body) {
    errbuf_[0] = '\0';
    data_.clear();
  }

  ~CurlTransfer() override { Close(); }

  Status Start(const HTTPRequest& request) {
    CURL* e = conn_->easy;
    curl_easy_reset(e);
    const auto& o = owner_->options;
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) {
      ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    if (method_ == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (method_ == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      return Fail(Errorf("HTTP-метод не поддерживается: %s", method_));
    }
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    // curl bounds name lookup, TCP connect and TLS handshake together; the
    // separate limits of each phase are kept by the wait loop.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((o.connect_timeout + o.tls_timeout).count()));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.keepalive.count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.keepalive.count()));
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_lifetime.count()));
    // Bodies arrive exactly as sent: nothing asks for or decodes compression.
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_BUFFERSIZE, bufferFor(request.expected_size));
    set(CURLOPT_USERAGENT, kUserAgent.c_str());
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (https_) {
      curl_blob blob{const_cast<char*>(owner_->roots->data()), owner_->roots->size(),
                     CURL_BLOB_NOCOPY};
      set(CURLOPT_CAINFO_BLOB, &blob);
    }
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_WRITEFUNCTION, &CurlTransfer::onWrite);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    // HTTP/2 where this build of curl offers it; HTTP/1.1 otherwise.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));

    // curl would add "Accept: */*"; the program sends only what it means to.
    headers_list_ = curl_slist_append(headers_list_, "Accept:");
    for (const auto& h : request.headers.fields()) {
      if (EqualFoldASCII(h.name, "user-agent"))
        continue;  // always ours
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      if (line.find_first_of("\r\n") != std::string::npos) {
        return Fail(Errorf("недопустимый HTTP-заголовок: %q", h.name));
      }
      headers_list_ = curl_slist_append(headers_list_, line.c_str());
    }
    set(CURLOPT_HTTPHEADER, headers_list_);
    if (!ok)
      return Fail(Error("не удалось настроить HTTP-запрос"));

    if (curl_multi_add_handle(conn_->multi, e) != CURLM_OK) {
      return Fail(Error("не удалось начать HTTP-запрос"));
    }
    attached_ = true;
    start_ = Clock::now();
    return {};
  }

  // Runs the exchange until the final response's headers are in.
  Status WaitHeaders() {
    if (auto s = pump([this] { return headers_done_; }); !s)
      return s;
    if (headers_done_)
      return {};
    if (auto s = finishedStatus(); !s)
      return s;
    return Fail(fail(kNoAnswerText, Errc::kConnect));
  }

  int status() const { return status_; }
  const HTTPHeaders& headers() const { return headers_; }

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (closed_)
      return Fail(Error("тело HTTP-ответа уже закрыто"));
    if (buf.empty())
      return std::size_t{0};
    if (pos_ >= data_.size() && !finished_) {
      // What arrives now goes straight into the caller's buffer; only what
      // does not fit waits in data_.
      target_ = buf;
      filled_ = 0;
      auto s = pump([this] { return filled_ > 0 || pos_ < data_.size(); });
      target_ = {};
      if (filled_ > 0)
        return filled_;
      if (!s && pos_ >= data_.size())
        return Fail(s.error());
    }
    if (pos_ < data_.size()) {
      std::size_t n = std::min(buf.size(), data_.size() - pos_);
      std::memcpy(buf.data(), data_.data() + pos_, n);
      pos_ += n;
      if (pos_ == data_.size()) {
        data_.clear();
        pos_ = 0;
        if (paused_ && attached_) {
          paused_ = false;
          // Hands back what curl held while paused (into data_, at once).
          curl_easy_pause(conn_->easy, CURLPAUSE_CONT);
        }
      }
      return n;
    }
    if (auto s = finishedStatus(); !s)
      return Fail(s.error());
    return std::size_t{0};
  }

  void Close() override {
    if (closed_)
      return;
    closed_ = true;
    bool reusable = finished_ && result_ == CURLE_OK && !aborted_;
    if (attached_) {
      // Removing an unfinished transfer makes curl close its connection,
      // so only completed exchanges leave a connection for reuse.
      curl_multi_remove_handle(conn_->multi, conn_->easy);
      attached_ = false;
    }
    if (headers_list_) {
      curl_slist_free_all(headers_list_);
      headers_list_ = nullptr;
    }
    // data_ belongs to the slot: it is left empty for the next transfer and
    // not touched once the slot is back in the pool.
    data_.clear();
    pos_ = 0;
    if (conn_)
      owner_->release(std::move(conn_), reusable);
  }

 private:
  static std::size_t onWrite(char* ptr, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    std::size_t bytes = size * n;
    self->delivered_ += bytes;
    std::string& data = self->data_;
    std::size_t held = data.size() - self->pos_;
    if (held == 0 && self->filled_ < self->target_.size()) {
      // A read is waiting and nothing is queued before this chunk. The rest
      // of the chunk, if any, goes to the empty buffer below, which always
      // takes it: a paused chunk is delivered again whole, so none of it may
      // have been taken.
      std::size_t take = std::min(bytes, self->target_.size() - self->filled_);
      std::memcpy(self->target_.data() + self->filled_, ptr, take);
      self->filled_ += take;
      if (take == bytes)
        return bytes;
      data.clear();
      self->pos_ = 0;
      data.append(ptr + take, bytes - take);
      return bytes;
    }
    if (data.size() + bytes > kMaxBuffered) {
      // An empty buffer always takes the chunk, so the transfer cannot
      // stall; otherwise the chunk waits with curl if it does not fit.
      if (held > 0 && held + bytes > kMaxBuffered) {
        self->paused_ = true;
        self->delivered_ -= bytes;  // curl hands the chunk over again
        return CURL_WRITEFUNC_PAUSE;
      }
      data.erase(0, self->pos_);
      self->pos_ = 0;
    }
    if (data.capacity() < kMaxBuffered)
      data.reserve(kMaxBuffered);
    data.append(ptr, bytes);
    return bytes;
  }

  static std::size_t onHeader(char* ptr, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    std::size_t bytes = size * n;
    std::string_view line(ptr, bytes);
    if (line.substr(0, 5) == "HTTP/") {
      // A new response (an interim 1xx may come before the final one).
      self->headers_ = HTTPHeaders();
      self->status_ = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        std::size_t i = sp + 1;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && code < 1000) {
          code = code * 10 + (line[i] - '0');
          ++i;
        }
        self->status_ = code;
      }
      return bytes;
    }
    if (line == "\r\n" || line == "\n") {
      if (self->status_ >= 200)
        self->headers_done_ = true;
      return bytes;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 && line[0] != ' ' && line[0] != '\t') {
      self->headers_.Add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return bytes;
  }

  Error fail(std::string_view text, Errc code) const {
    return Error(Format("%s %q: %s", method_, url_, text), code);
  }
  // The same with the library's or the system's own words as the cause.
  Error fail(std::string_view text, Errc code, std::string detail) const {
    return Error(Format("%s %q: %s", method_, url_, text), Error(std::move(detail), code));
  }

  Status finishedStatus() const {
    if (failure_)
      return Fail(*failure_);
    if (!finished_ || result_ == CURLE_OK)
      return {};
    std::string text = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(result_);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return Fail(fail(transferText(result_, headers_done_), classify(result_, headers_done_),
                     std::move(text)));
  }

  // Stops the exchange for good with `why`; later reads report it.
  void abort(Error why) {
    failure_ = std::move(why);
    aborted_ = true;
    finished_ = true;
    if (attached_) {
      curl_multi_remove_handle(conn_->multi, conn_->easy);
      attached_ = false;
    }
  }

  std::optional<Error> phaseTimeout() const {
    if (headers_done_)
      return std::nullopt;
    auto elapsed = Clock::now() - start_;
    curl_off_t connect_us = 0, pretransfer_us = 0;
    curl_easy_getinfo(conn_->easy, CURLINFO_CONNECT_TIME_T, &connect_us);
    curl_easy_getinfo(conn_->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    const auto& o = owner_->options;
    using us = std::chrono::microseconds;
    if (pretransfer_us == 0) {
      if (connect_us == 0) {
        if (elapsed > o.connect_timeout)
          return fail(kConnectTimeoutText, Errc::kConnect);
      } else if (https_ && elapsed - us(connect_us) > o.tls_timeout) {
        return fail(kTlsTimeoutText, Errc::kConnect);
      }
    } else if (elapsed - us(pretransfer_us) > o.header_timeout) {
      return fail(kHeaderTimeoutText, Errc::kConnect);
    }
    return std::nullopt;
  }

  template <class Ready>
  Status pump(Ready ready) {
    for (;;) {
      if (ready())
        return {};
      if (finished_)
        return finishedStatus();
      if (auto e = token_.Err()) {
        abort(*e);
        return Fail(*e);
      }
      if (auto s = step(); !s)
        return s;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(conn_->multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == conn_->easy) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      if (ready())
        return {};
      if (finished_)
        return finishedStatus();
      if (auto e = phaseTimeout()) {
        abort(*e);
        return Fail(*e);
      }
    }
  }

  // Lets curl go on once: at once when its timer has run out or the last
  // read brought data (a socket that just gave a large read most likely
  // holds more), otherwise when one of its sockets is ready, its timer runs
  // out or a slice has passed. Under Wine every socket call is a round trip
  // to the wine server: curl's own wait binds and unbinds an event to each
  // socket every time, and its loop polls the socket again before each read,
  // while this wait is a single select and a read after a large one needs
  // no wait at all.
  Status step() {
    long timer = -1;
    curl_multi_timeout(conn_->multi, &timer);
    if (timer == 0)
      return act(CURL_SOCKET_TIMEOUT, 0);
    const auto& sockets = conn_->sockets;
    if (read_again_ && sockets.size() == 1 && (sockets[0].second & CURL_POLL_IN))
      return act(sockets[0].first, CURL_CSELECT_IN);

    long wait = kPollSliceMs;
    if (timer > 0)
      wait = std::min(wait, timer);
    if (auto deadline = token_.Deadline()) {
      auto left_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count() +
          1;
      wait = std::clamp<long>(static_cast<long>(left_ms), 1, wait);
    }
    if (sockets.empty()) {
      // Nothing to wait on (a name being looked up, say): only the timer.
      (void)token_.WaitFor(std::chrono::milliseconds(wait));
      return {};
    }
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    // A copy: curl may change its list while it acts on one of them.
    std::vector<curl_socket_t> watched;
    for (const auto& [sock, what] : sockets) {
      if (watched.size() == FD_SETSIZE)
        break;
      if (what & CURL_POLL_IN)
        FD_SET(sock, &readable);
      if (what & CURL_POLL_OUT)
        FD_SET(sock, &writable);
      // A failed connect shows only here on Windows.
      FD_SET(sock, &failed);
      watched.push_back(sock);
    }
    timeval tv{static_cast<long>(wait / 1000), static_cast<long>((wait % 1000) * 1000)};
    int n = select(0, &readable, &writable, &failed, &tv);
    if (n == SOCKET_ERROR) {
      abort(fail(kNetworkErrorText, Errc::kGeneric, Format("select: %d", WSAGetLastError())));
      return Fail(*failure_);
    }
    if (n == 0) {
      curl_multi_timeout(conn_->multi, &timer);
      return timer == 0 ? act(CURL_SOCKET_TIMEOUT, 0) : Status();
    }
    for (curl_socket_t sock : watched) {
      int bits = 0;
      if (FD_ISSET(sock, &readable))
        bits |= CURL_CSELECT_IN;
      if (FD_ISSET(sock, &writable))
        bits |= CURL_CSELECT_OUT;
      if (FD_ISSET(sock, &failed))
        bits |= CURL_CSELECT_ERR;
      if (bits == 0)
        continue;
      if (auto s = act(sock, bits); !s)
        return s;
    }
    return {};
  }

  // One call into curl for `sock` (or its timer) with what was seen there.
  Status act(curl_socket_t sock, int bits) {
    std::uint64_t before = delivered_;
    int running = 0;
    CURLMcode mc = curl_multi_socket_action(conn_->multi, sock, bits, &running);
    if (mc != CURLM_OK) {
      abort(fail(kNetworkErrorText, Errc::kGeneric, curl_multi_strerror(mc)));
      return Fail(*failure_);
    }
    read_again_ = (bits & CURL_CSELECT_IN) && delivered_ - before >= kReadAgainAfter;
    return {};
  }

  std::shared_ptr<Transport::Impl> owner_;
  std::unique_ptr<Conn> conn_;
  CancelToken token_;
  std::string method_;
  std::string url_;
  bool https_ = false;
  curl_slist* headers_list_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE + 1];
  Clock::time_point start_{};

  bool attached_ = false;
  bool finished_ = false;
  bool aborted_ = false;
  bool closed_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<Error> failure_;

  int status_ = 0;
  bool headers_done_ = false;
  HTTPHeaders headers_;

  // Body bytes curl has handed over, and whether the last read brought
  // enough of them to read again without waiting.
  std::uint64_t delivered_ = 0;
  bool read_again_ = false;

  std::string& data_;  // the slot's buffer
  std::size_t pos_ = 0;
  // The buffer of the read that is waiting for data, and how much of it the
  // transfer has filled.
  std::span<std::uint8_t> target_;
  std::size_t filled_ = 0;
};

}  // namespace

Transport::Transport(const TransportOptions& options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  impl_->options.max_per_host = std::max(1, options.max_per_host);
}

Transport::~Transport() {
  impl_->closeIdle();
}

Result<HTTPResponse> Transport::RoundTrip(const HTTPRequest& request) const {
  if (auto s = globalInit(); !s)
    return Fail(s.error());
  auto url = ParseURL(request.url);
  if (!url || url->host.empty() || (url->scheme != "http" && url->scheme != "https")) {
    return Failf("некорректный HTTP-адрес: %q", request.url);
  }
  bool https = url->scheme == "https";
  if (https)
    impl_->loadRoots();
  if (https && !impl_->roots) {
    // Never let curl fall back to unverified TLS.
    return Fail(Errorf("%s %q: %w", request.method, request.url, *impl_->roots_error));
  }
  if (auto e = request.token.Err())
    return Fail(*e);
  std::string origin = urlOrigin(*url);
  auto conn = impl_->acquire(origin, request.token);
  if (!conn)
    return Fail(conn.error());
  auto transfer = std::make_unique<CurlTransfer>(impl_, std::move(*conn), request, https);
  if (auto s = transfer->Start(request); !s)
    return Fail(s.error());
  if (auto s = transfer->WaitHeaders(); !s)
    return Fail(s.error());
  HTTPResponse response;
  response.status = transfer->status();
  response.url = request.url;
  response.headers = transfer->headers();
  response.body_ = std::move(transfer);
  return response;
}

void Transport::CloseIdle() const {
  impl_->closeIdle();
}

Result<std::string> ResolveReference(std::string_view base, std::string_view reference) {
  if (auto s = globalInit(); !s)
    return Fail(s.error());
  CURLU* h = curl_url();
  if (!h)
    return Fail(Error("не удалось разобрать адрес перенаправления"));
  std::string b(base), r(reference);
  char* out = nullptr;
  bool ok = curl_url_set(h, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_set(h, CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(h, CURLUPART_URL, &out, 0) == CURLUE_OK;
  std::string result = ok && out ? std::string(out) : std::string();
  if (out)
    curl_free(out);
  curl_url_cleanup(h);
  if (!ok)
    return Failf("некорректный адрес перенаправления: %q", reference);
  return result;
}

}  // namespace kestrune::net
