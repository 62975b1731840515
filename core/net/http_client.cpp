/*
 * Sends the program's HTTP requests through one pooled transport, following redirects only to
 * allowed origins and, when enabled, falling back from an HTTPS origin to its plain-HTTP twin.
 * HTTPClient::Do hands each request to Impl::doHTTP, which for an eligible HTTPS GET or HEAD first
 * probes HTTPS under a child token and a timer, then on silence, a connection error or a 5xx
 * answer resends over HTTP through send. Origins that failed over HTTPS live in a mutex-guarded
 * set shared by the client and the wrapped response bodies, so a body that breaks off later still
 * marks its origin. request and fetchBytes build downloads on top of Do, with the time bound
 * released when the response closes.
 */
#include "core/net/http_client.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/net/curl_transport.h"

namespace kestrune {

namespace {

using std::chrono::milliseconds;

// The redirect statuses send follows; any other status is returned to the caller as it is.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A host with a colon is treated as an IPv6 literal and bracketed, so the port appended after it
// stays unambiguous.
std::string bracketHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The set of HTTPS origins whose requests go straight to HTTP. Shared with
// the response bodies, which may outlive the client.
struct FailedOrigins {
  // Guards origins: the client and every wrapped body may add or look up from different threads.
  std::mutex mu;
  std::set<std::string, std::less<>> origins;

  void add(const std::string& origin) {
    std::lock_guard lock(mu);
    origins.insert(origin);
  }
  bool has(std::string_view origin) {
    std::lock_guard lock(mu);
    return origins.find(origin) != origins.end();
  }
};

// The body of an HTTPS answer under fallback control: a body that breaks
// off marks the origin as failed, so that a repeated download goes to HTTP.
class networkBody final : public HTTPBody {
 public:
  // attempt is the probe's child token; failed marks the origin and may be empty, in which case
  // read errors pass through unmarked.
  networkBody(std::unique_ptr<HTTPBody> inner, CancelToken attempt, std::function<void()> failed)
      : inner_(std::move(inner)), attempt_(std::move(attempt)), failed_(std::move(failed)) {}
  // Closing here cancels attempt even when the caller never calls Close.
  ~networkBody() override { Close(); }

  // Passes the read through; any read error other than Errc::kTls runs failed before the error is
  // returned.
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    auto n = inner_->Read(buf);
    // A certificate is checked before the first byte; a TLS failure later
    // is no reason to hand the host over to plain HTTP either.
    if (!n && !n.error().Is(Errc::kTls) && failed_)
      failed_();
    return n;
  }

  void Close() override {
    inner_->Close();
    // Cancelling attempt after the inner body closes ends the probe's child token together with
    // the body.
    attempt_.Cancel();
  }

 private:
  std::unique_ptr<HTTPBody> inner_;
  CancelToken attempt_;
  std::function<void()> failed_;
};

}  // namespace

// ---- headers and responses ----

void HTTPHeaders::Add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

// Every case-insensitive match is removed first, so the new field ends up alone and last in the
// order.
void HTTPHeaders::Set(std::string_view name, std::string value) {
  Remove(name);
  fields_.push_back({std::string(name), std::move(value)});
}

void HTTPHeaders::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const HTTPHeader& h) { return EqualFoldASCII(h.name, name); });
}

// Only the first match is returned; later duplicates added with Add stay hidden from Get and Has.
std::optional<std::string> HTTPHeaders::Get(std::string_view name) const {
  for (const auto& h : fields_) {
    if (EqualFoldASCII(h.name, name))
      return h.value;
  }
  return std::nullopt;
}

// Exchanging release_ to null leaves the moved-from response nothing to run, so its destructor
// cannot release the time bound this one now carries.
HTTPResponse::HTTPResponse(HTTPResponse&& o) noexcept
    : status(o.status),
      url(std::move(o.url)),
      headers(std::move(o.headers)),
      body_(std::move(o.body_)),
      release_(std::exchange(o.release_, nullptr)) {}

HTTPResponse& HTTPResponse::operator=(HTTPResponse&& o) noexcept {
  if (this != &o) {
    // The current body and release operation are closed before being overwritten, so moving onto a
    // live response does not leak its time bound.
    Close();
    status = o.status;
    url = std::move(o.url);
    headers = std::move(o.headers);
    body_ = std::move(o.body_);
    release_ = std::exchange(o.release_, nullptr);
  }
  return *this;
}

HTTPResponse::~HTTPResponse() {
  Close();
}

void HTTPResponse::Close() {
  if (body_)
    body_->Close();
  if (release_) {
    // Cleared before the call, so a repeated Close, or the destructor after Close, never runs the
    // release twice.
    auto release = std::exchange(release_, nullptr);
    release();
  }
}

std::optional<std::int64_t> HTTPResponse::ContentLength() const {
  auto v = headers.Get("Content-Length");
  // Eighteen digits at most cannot overflow int64 in the loop below; a longer, empty or signed
  // value gives no length rather than a wrong one.
  if (!v || v->empty() || v->size() > 18)
    return std::nullopt;
  std::int64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9')
      return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// ---- addresses ----

std::string urlOrigin(const ParsedURL& url) {
  std::string scheme = LowerASCII(url.scheme);
  std::string port = url.port;
  if (port.empty())
    port = scheme == "https" ? "443" : "80";
  return scheme + "://" + bracketHost(LowerASCII(url.host)) + ":" + port;
}

std::optional<ParsedURL> httpAlternative(const ParsedURL& url) {
  // Addresses with user information never get a twin, so their credentials do not go out over
  // plain HTTP.
  if (LowerASCII(url.scheme) != "https" || url.has_userinfo)
    return std::nullopt;
  ParsedURL alt = url;
  alt.scheme = "http";
  // Only an explicit 443 is rewritten with the authority; with no port the authority stays and the
  // default port follows the new scheme, and any other port is kept.
  if (alt.port == "443") {
    alt.port = "80";
    alt.authority = bracketHost(alt.host) + ":80";
  }
  return alt;
}

std::string urlString(const ParsedURL& url) {
  // Built from the authority rather than host and port, so it carries the authority rewrite
  // httpAlternative makes.
  std::string out = url.scheme + "://" + url.authority + url.path;
  if (url.has_query)
    out += "?" + url.query;
  return out;
}

HTTPHeaders downloadHeaders() {
  // Identity encoding keeps the bytes read equal to the announced Content-Length, which fetchBytes
  // checks against its limit.
  return HTTPHeaders{{"User-Agent", kUserAgent}, {"Accept-Encoding", "identity"}};
}

// ---- the client ----

struct HTTPClient::Impl {
  Redirects redirects = Redirects::kAllowedOrigins;
  bool enabled = false;
  // Origins in urlOrigin form; a redirect anywhere else is refused, and doHTTP falls back only for
  // HTTPS origins listed here.
  std::set<std::string, std::less<>> origins;
  // The longest HTTPS probe; the constructor replaces this default with half the timeout, capped
  // at 10 s.
  milliseconds probe{10000};
  std::unique_ptr<net::Transport> transport;
  // Each networkBody captures this pointer, so marking an origin still works after the client is
  // gone.
  std::shared_ptr<FailedOrigins> failed = std::make_shared<FailedOrigins>();
  std::unique_ptr<TokenBucket> limit;

  // One request with the redirect policy (no fallback). `fallback_origin`
  // is the HTTPS origin a fallback request stands in for.
  Result<HTTPResponse> send(HTTPRequest request,
                            const std::optional<std::string>& fallback_origin) const {
    // Every address a redirect left from, so its size counts redirects followed so far.
    std::vector<std::string> via;
    for (;;) {
      auto response = transport->RoundTrip(request);
      if (!response)
        return response;
      if (redirects == Redirects::kNone || !isRedirect(response->status))
        return response;
      auto location = response->headers.Get("Location");
      if (!location)
        return response;
      // A relative Location resolves against the current request's address.
      auto next = net::ResolveReference(request.url, *location);
      if (!next)
        return Fail(next.error());
      via.push_back(request.url);
      if (auto refused = checkRedirect(*next, via, fallback_origin))
        return Fail(*refused);
      // The old body is drained and closed before the next round trip so its connection can be
      // reused for it.
      drainSmallBody(*response);
      response->Close();
      request.url = std::move(*next);
      // After 303 the next request is a GET, except that HEAD stays HEAD; other redirects keep the
      // method.
      if (response->status == 303 && request.method != "HEAD")
        request.method = "GET";
    }
  }

  std::optional<Error> checkRedirect(const std::string& next,
                                     const std::vector<std::string>& via,
                                     const std::optional<std::string>& fallback_origin) const {
    // via already holds the current address, so the first redirect is checked at size 1 and the
    // sixth, at size 6, is refused: five are followed at most.
    if (via.size() > 5)
      return Error(kTooManyRedirectsText);
    auto url = ParseURL(next);
    if (!url || url->host.empty())
      return Errorf(kBlockedRedirectFormat, next);
    std::string origin = urlOrigin(*url);
    // With fallback on, the HTTP twins of the settings' addresses are allowed too, so a fallback
    // may redirect among them.
    if (url->has_userinfo || origins.find(origin) == origins.end()) {
      return Errorf(kBlockedRedirectFormat, url->hostPort());
    }
    // During fallback, a redirect to the HTTPS origin being avoided is refused rather than looping
    // back to it.
    if (fallback_origin && origin == *fallback_origin)
      return Error(kRedirectBackToHTTPSText);
    return std::nullopt;
  }

  // Reads a short redirect body to its end so that the connection can be
  // reused; anything longer is dropped with its connection.
  static void drainSmallBody(HTTPResponse& response) {
    auto length = response.ContentLength();
    // Without a Content-Length, or above 64 KiB, the body is left unread and the connection is
    // given up.
    if (!length || *length > 65536)
      return;
    std::uint8_t buf[4096];
    for (;;) {
      auto n = response.body().Read(buf);
      // Stops at end of body or at the first error; an error only means the connection is not
      // reused.
      if (!n || *n == 0)
        return;
    }
  }

  Result<HTTPResponse> doHTTP(HTTPRequest request) const {
    auto url = ParseURL(request.url);
    // Fallback applies only to an enabled client and a parsed https GET or HEAD to a listed
    // origin; anything else goes through send once.
    if (!enabled || !url || url->scheme != "https" ||
        (request.method != "GET" && request.method != "HEAD")) {
      return send(std::move(request), std::nullopt);
    }
    std::string origin = urlOrigin(*url);
    if (origins.find(origin) == origins.end())
      return send(std::move(request), std::nullopt);
    // A token already cancelled or past its deadline returns its error before any probe starts.
    if (auto e = request.token.Err())
      return Fail(*e);

    // An origin already marked failed skips the probe and goes straight to its HTTP twin below.
    if (!failed->has(origin)) {
      milliseconds probe_time = probe;
      // With a caller deadline the probe gets at most half the remaining time: 6 s left and a 10 s
      // probe give 3 s, leaving the rest for HTTP.
      if (auto deadline = request.token.Deadline()) {
        auto half =
            std::chrono::duration_cast<milliseconds>(*deadline - CancelToken::Clock::now()) / 2;
        probe_time = std::min(probe_time, half);
      }
      // A deadline already past makes half zero or negative; the floor keeps the timer duration
      // positive.
      probe_time = std::max(probe_time, milliseconds(1));
      // A child token lets the timer cancel the probe without cancelling the caller's token.
      CancelToken attempt = request.token.Child();
      Timer timer(probe_time, [attempt] {
        attempt.CancelWith(Error("HTTPS не ответил за отведённое время", Errc::kConnect));
      });
      HTTPRequest probe_request = request;
      probe_request.token = attempt;
      auto response = send(std::move(probe_request), std::nullopt);
      // Fired is read after Stop, so an answer that raced the timer still counts as a timeout, its
      // attempt being already cancelled.
      timer.Stop();
      bool fired = timer.Fired();
      // A non-5xx answer in time is kept, its body wrapped so closing it cancels attempt and a
      // later break marks the origin.
      if (response && response->status < 500 && !fired) {
        auto fs = failed;
        response->body_ = std::make_unique<networkBody>(std::move(response->body_), attempt,
                                                        [fs, origin] { fs->add(origin); });
        return response;
      }
      bool server_error = response && response->status >= 500;
      std::optional<Error> error;
      if (!response)
        error = response.error();
      if (response)
        response->Close();
      // Ends whatever is left of the probe before the fallback request starts.
      attempt.Cancel();
      // If the caller's own token ended, its error wins over the probe's and no fallback is tried.
      if (auto e = request.token.Err())
        return Fail(*e);
      // Only an HTTPS server that cannot be reached or keeps silent (or
      // answers with a server error) is worth trying over plain HTTP. A
      // rejected certificate or TLS handshake means someone else may be
      // answering for the host: that is reported, never worked around, and
      // the origin is not marked as failed.
      bool unreachable = fired || (error && error->Is(Errc::kConnect));
      if (!server_error && !unreachable)
        return Fail(*error);
    }

    auto alt = httpAlternative(*url);
    // An https origin with user information has no twin, so the fallback ends here with an error.
    if (!alt)
      return Fail(Error(kNoHTTPAlternativeText));
    HTTPRequest fallback = std::move(request);
    fallback.url = urlString(*alt);
    // A caller's Host field is dropped rather than sent unchanged to the HTTP address.
    fallback.headers.Remove("Host");
    auto response = send(std::move(fallback), origin);
    // The origin is marked only when HTTP answers below 500, so later requests skip the probe; a
    // failed fallback leaves HTTPS to be probed again next time.
    if (response && response->status < 500)
      failed->add(origin);
    return response;
  }
};

HTTPClient::HTTPClient(const Settings& settings, Redirects redirects)
    : impl_(std::make_shared<Impl>()) {
  impl_->redirects = redirects;
  impl_->enabled = settings.Update.HTTPFallback;
  if (auto urls = settings.networkURLs()) {
    for (const auto& text : *urls) {
      // Text that HTTPURL rejects is skipped; with fallback on, each HTTPS origin also admits its
      // HTTP twin.
      auto url = HTTPURL(text);
      if (!url)
        continue;
      impl_->origins.insert(urlOrigin(*url));
      if (impl_->enabled) {
        if (auto alt = httpAlternative(*url))
          impl_->origins.insert(urlOrigin(*alt));
      }
    }
  }
  // A timeout below 1 s counts as 1 s. For 30 s the probe is 10 s (15 s capped) and the header
  // timeout 30 s; for 4 s the probe is 2 s.
  std::int64_t timeout_s = std::max<std::int64_t>(settings.Update.TimeoutSeconds, 1);
  impl_->probe = std::min(milliseconds(timeout_s * 1000 / 2), milliseconds(10000));

  net::TransportOptions options;
  options.header_timeout = milliseconds(timeout_s * 1000);
  int threads = WorkerCount(settings.Update.Threads);
  // Idle connections kept per host match the worker count, with two more allowed open at once.
  options.idle_per_host = threads;
  options.max_per_host = threads + 2;
  impl_->transport = std::make_unique<net::Transport>(options);
  // A rate of zero or less builds no bucket, so downloadLimit returns null.
  if (std::int64_t rate = settings.Update.LimitRate; rate > 0) {
    impl_->limit =
        std::make_unique<TokenBucket>(rate, TokenBucket::BurstFor(rate), TokenBucket::Clock::now());
  }
}

HTTPClient::~HTTPClient() = default;
HTTPClient::HTTPClient(HTTPClient&&) noexcept = default;
HTTPClient& HTTPClient::operator=(HTTPClient&&) noexcept = default;

Result<HTTPResponse> HTTPClient::Do(HTTPRequest request) const {
  return impl_->doHTTP(std::move(request));
}

TokenBucket* HTTPClient::downloadLimit() const {
  return impl_->limit.get();
}

void HTTPClient::CloseIdleConnections() const {
  impl_->transport->CloseIdle();
}

bool HTTPClient::fallbackEnabled() const {
  return impl_->enabled;
}

std::chrono::milliseconds HTTPClient::probeTimeout() const {
  return impl_->probe;
}

bool HTTPClient::originAllowed(std::string_view origin) const {
  return impl_->origins.find(origin) != impl_->origins.end();
}

bool HTTPClient::httpsFailed(std::string_view origin) const {
  return impl_->failed->has(origin);
}

// ---- request, fetchBytes ----

Result<HTTPResponse> request(const CancelToken& token,
                             const HTTPClient& client,
                             std::string_view url,
                             std::int64_t timeout_seconds,
                             const HTTPHeaders& extra) {
  // The timeout bounds headers and body alike: this token lives until the response's release runs.
  CancelToken bounded = token.WithTimeout(std::chrono::seconds(timeout_seconds));
  if (!HTTPURL(url)) {
    // Cancelled on each early return, since no response will carry the bound.
    bounded.Cancel();
    return Failf("некорректный HTTP-адрес: %q", url);
  }
  HTTPRequest req;
  req.method = "GET";
  req.url = std::string(url);
  req.headers = downloadHeaders();
  // Extra headers replace download headers of the same name, so a caller's Accept-Encoding would
  // override identity.
  for (const auto& h : extra.fields())
    req.headers.Set(h.name, h.value);
  req.token = bounded;
  auto response = client.Do(std::move(req));
  if (!response) {
    bounded.Cancel();
    return response;
  }
  // Closing or destroying the response cancels the bound, so the body must be read before then.
  response->release_ = [bounded] { bounded.Cancel(); };
  return response;
}

Result<std::string> fetchBytes(const CancelToken& token,
                               const HTTPClient& client,
                               std::string_view url,
                               std::int64_t limit,
                               std::int64_t timeout_seconds,
                               std::string* finalURL) {
  for (int attempt = 1;; ++attempt) {
    auto response = request(token, client, url, timeout_seconds);
    if (!response)
      return Fail(response.error());
    // Any other status, unfollowed redirects included, is an error with Errc::kHTTPStatus.
    if (response->status != 200) {
      response->Close();
      return Fail(Error(Format(kHTTPStatusFormat, response->status, url), Errc::kHTTPStatus));
    }
    // An announced length above limit is refused before any byte is read.
    if (auto length = response->ContentLength(); length && *length > limit) {
      response->Close();
      return Fail(Error(Format(kSizeExceededFormat, url), Errc::kTooLarge));
    }
    std::string bytes;
    if (auto length = response->ContentLength())
      bytes.reserve(static_cast<std::size_t>(*length));
    Status read_status;
    std::uint8_t buf[65536];
    // One byte beyond limit is read so an oversized body without Content-Length is caught: limit
    // 1048576 reads at most 1048577 bytes, then the check below fails it; a negative limit gives
    // cap 1.
    const std::uint64_t cap = static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0)) + 1;
    while (bytes.size() < cap) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, cap - bytes.size()));
      auto n = response->body().Read(std::span<std::uint8_t>(buf, want));
      if (!n) {
        read_status = Fail(n.error());
        break;
      }
      if (*n == 0)
        break;
      bytes.append(reinterpret_cast<const char*>(buf), *n);
    }
    response->Close();
    // True only when the loop ended without a read error, at end of body or at cap.
    if (read_status) {
      if (static_cast<std::int64_t>(bytes.size()) > limit) {
        return Fail(Error(Format(kSizeExceededFormat, url), Errc::kTooLarge));
      }
      if (finalURL)
        *finalURL = response->url;
      return bytes;
    }
    // A body that broke off over HTTPS put its origin on the failed list;
    // one more attempt then goes straight to the HTTP twin.
    bool retry = false;
    // A broken body is retried once: on the first attempt, with fallback on, the caller's token
    // alive and the origin now marked by the wrapped body, so the second request goes to HTTP
    // without a probe.
    if (attempt == 1 && client.fallbackEnabled() && !token.Cancelled()) {
      if (auto parsed = ParseURL(url); parsed && parsed->scheme == "https") {
        retry = client.httpsFailed(urlOrigin(*parsed));
      }
    }
    if (!retry)
      return Fail(read_status.error());
  }
}

// ---- idle reader ----

Result<std::size_t> idleReader::Read(std::span<std::uint8_t> buf) {
  auto n = inner_.Read(buf);
  // Only reads that deliver bytes re-arm; end of body or an error leaves the timer as it was.
  if (n && *n > 0)
    timer_.Reset(duration_);
  return n;
}

// ---- links ----

namespace {

struct LinkSetting {
  std::string_view name;
  std::string Links::*field;
};

// Maps each link name to its Links member, so OpenLink finds the field by exact, case-sensitive
// name.
constexpr LinkSetting kLinkSettings[] = {
    {"registration", &Links::Registration}, {"account", &Links::Account},
    {"community", &Links::Community},       {"telegram", &Links::Telegram},
    {"support", &Links::Support},           {"discord_support", &Links::DiscordSupport},
};

}  // namespace

Result<LinkAddress> OpenLink(const Settings& settings, std::string_view name) {
  for (const auto& link : kLinkSettings) {
    if (link.name != name)
      continue;
    LinkAddress out;
    // Spaces are trimmed; a blank setting is an error, while a malformed one comes back with its
    // error in out.error.
    out.url = TrimSpace(settings.Links.*link.field);
    if (out.url.empty())
      return Fail(Error(kLinkMissingText));
    if (auto checked = HTTPURL(out.url); !checked)
      out.error = checked.error();
    return out;
  }
  return Fail(Error(kUnknownLinkText));
}

LinkAddress ResolveLink(const CancelToken& token, const Settings& settings, std::string_view name) {
  auto link = OpenLink(settings, name);
  if (!link)
    return LinkAddress{"", link.error()};
  // An address that fails the check is not probed: it is returned with
  // its error as it stands.
  if (link->error || !settings.Update.HTTPFallback)
    return *link;
  if (!link->url.starts_with("https://"))
    return *link;

  CancelToken bounded = token.WithTimeout(std::chrono::seconds(20));
  // kNone stops at the first answer, so url is the address doHTTP actually used: the HTTPS one or
  // its HTTP twin.
  HTTPClient client(settings, HTTPClient::Redirects::kNone);
  HTTPRequest req;
  req.method = "HEAD";
  req.url = link->url;
  req.headers = HTTPHeaders{{"User-Agent", kUserAgent}};
  req.token = bounded;
  auto response = client.Do(std::move(req));
  LinkAddress out;
  if (response) {
    out.url = response->url;
    response->Close();
  } else {
    out.url = link->url;
    out.error = response.error();
  }
  // The throwaway client's idle connections and the 20 s bound are released whatever the outcome.
  client.CloseIdleConnections();
  bounded.Cancel();
  return out;
}

}  // namespace kestrune
