// The HTTP client behind every download and link check.
//
// A client is built from the settings for one operation (an update run, one
// settings load, one launcher download) and discarded with it. It
//   - follows at most 5 redirects, and only to origins the settings name;
//   - optionally falls back from HTTPS to plain HTTP for the same host when
//     HTTPS cannot be reached or does not answer in time, and then remembers
//     that origin for the rest of its life. A rejected certificate or failed
//     TLS verification is a definite answer and never falls back;
//   - verifies server certificates against the roots Windows trusts (the
//     system "ROOT" store), under Wine exactly as on Windows;
//   - never asks for or decodes compressed transfer encodings.
// A client may be used by several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/base/version.h"
#include "core/net/rate_limit.h"
#include "core/net/timer.h"
#include "core/platform/io.h"
#include "core/settings/settings.h"
#include "core/settings/urls.h"

namespace kestrune {

inline const std::string kUserAgent = "Torvalemphira/" + std::string(kProgramVersion);

// Size limits of the downloads read whole into memory.
inline constexpr std::int64_t kManifestSizeLimit = 67108864;    // link.csv, 64 MiB
inline constexpr std::int64_t kSettingsSizeLimit = 1048576;     // sets.cfg, 1 MiB
inline constexpr std::int64_t kBackgroundSizeLimit = 33554432;  // background picture, 32 MiB

// Messages of the client itself; errors of the network and TLS stack carry
// their own texts and the codes Errc::kConnect (unreachable, or no answer in
// time), Errc::kTls (certificate or TLS verification rejected), kCanceled or
// kDeadlineExceeded (the caller's token).
inline constexpr const char* kTooManyRedirectsText = "слишком много HTTP-перенаправлений";
inline constexpr const char* kBlockedRedirectFormat =
    "перенаправление на ресурс вне sets.cfg заблокировано: %s";
inline constexpr const char* kRedirectBackToHTTPSText =
    "HTTP перенаправляет обратно на недоступный HTTPS";
inline constexpr const char* kNoHTTPAlternativeText = "нет HTTP-адреса для резервной загрузки";
inline constexpr const char* kHTTPStatusFormat = "HTTP %d: %s";
inline constexpr const char* kSizeExceededFormat = "превышен размер файла: %s";
inline constexpr const char* kLinkMissingText = "ссылка не указана в sets.cfg";
inline constexpr const char* kUnknownLinkText = "неизвестная ссылка";

struct HTTPHeader {
  std::string name;
  std::string value;
};

// Header fields in the order received or to be sent. Names compare without
// regard to case.
class HTTPHeaders {
 public:
  HTTPHeaders() = default;
  HTTPHeaders(std::initializer_list<HTTPHeader> fields) : fields_(fields) {}

  // Adds a field (a request may carry a name more than once).
  void Add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void Set(std::string_view name, std::string value);
  void Remove(std::string_view name);
  // The first value of a field, if present.
  std::optional<std::string> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  const std::vector<HTTPHeader>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<HTTPHeader> fields_;
};

// One request. Only GET and HEAD without a body are sent by this program.
struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  HTTPHeaders headers;
  // Cancels the whole request, headers and body. The caller keeps its own
  // copy to cancel or to bound it (a deadline, or an idle timer).
  CancelToken token;
  // The body's size when the caller knows it (0: not known); only sizes the
  // buffer the body is received into.
  std::int64_t expected_size = 0;
};

// The body of a response, read as a stream. Reads fail with the token's
// error when the request's token is cancelled, and with a network error
// (Errc::kConnect and friends) when the connection breaks. Close() may be
// called any number of times; the destructor closes too.
class HTTPBody : public Reader {
 public:
  ~HTTPBody() override = default;
  virtual void Close() = 0;
};

class HTTPResponse {
 public:
  HTTPResponse() = default;
  HTTPResponse(HTTPResponse&&) noexcept;
  HTTPResponse& operator=(HTTPResponse&&) noexcept;
  HTTPResponse(const HTTPResponse&) = delete;
  HTTPResponse& operator=(const HTTPResponse&) = delete;
  // Closes the body, then runs the release operation (if any).
  ~HTTPResponse();

  int status = 0;
  // The address the final request went to (after redirects and fallback).
  std::string url;
  HTTPHeaders headers;

  // The streaming body; never null for a response returned by the client.
  HTTPBody& body() { return *body_; }
  // The Content-Length the server announced, if any.
  std::optional<std::int64_t> ContentLength() const;

  // Closes the body and runs the release operation; idempotent.
  void Close();

  // Internal: set by the client.
  std::unique_ptr<HTTPBody> body_;
  std::function<void()> release_;
};

class HTTPClient {
 public:
  // What happens when a server answers with a redirect.
  enum class Redirects {
    kAllowedOrigins,  // follow at most 5, only to origins the settings name
    kNone,            // follow none: the redirect response is the answer
  };

  // Builds a client: the allowed origins from every address the settings
  // name (with their HTTP alternatives when `http_fallback` is on), the
  // fallback switch, the probe time (half of `timeout_seconds`, at most
  // 10 s), and the connection settings. Never fails: a settings record whose
  // addresses do not resolve gives a client that refuses every redirect.
  explicit HTTPClient(const Settings& settings, Redirects redirects = Redirects::kAllowedOrigins);
  ~HTTPClient();
  HTTPClient(HTTPClient&&) noexcept;
  HTTPClient& operator=(HTTPClient&&) noexcept;
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Sends a request with the redirect and fallback rules (doHTTP). On a
  // response the caller reads and closes its body. The request carries no
  // headers beyond the caller's and the User-Agent, which is always set.
  Result<HTTPResponse> Do(HTTPRequest request) const;

  // Closes the connections kept for reuse. Every user calls this when its
  // operation ends; connections still in use close when their responses do.
  void CloseIdleConnections() const;

  // The speed limit every download of this client shares (the
  // `LimitRate` of the settings it was built from), or null for none.
  TokenBucket* downloadLimit() const;

  // Introspection for callers and tests.
  bool fallbackEnabled() const;
  std::chrono::milliseconds probeTimeout() const;
  bool originAllowed(std::string_view origin) const;
  // Whether HTTPS to this origin failed earlier and requests go to HTTP.
  bool httpsFailed(std::string_view origin) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// "scheme://host:port" in lower case, with the default port of the scheme
// when none is given and brackets around an IPv6 host.
std::string urlOrigin(const ParsedURL& url);
// The plain-HTTP twin of an https address without user information (port
// 443 becomes 80, other ports are kept), or nothing.
std::optional<ParsedURL> httpAlternative(const ParsedURL& url);
// The address text of a parsed address.
std::string urlString(const ParsedURL& url);

// The request headers every download sends: "User-Agent" and
// "Accept-Encoding: identity".
HTTPHeaders downloadHeaders();

// A GET of `url` whose whole life, headers and body, is bounded by
// `timeout_seconds`. `extra` headers (such as Range) are added to the
// download headers. The response's destructor (or Close) releases the time
// bound; read the body before that.
Result<HTTPResponse> request(const CancelToken& token,
                             const HTTPClient& client,
                             std::string_view url,
                             std::int64_t timeout_seconds,
                             const HTTPHeaders& extra = {});

// The whole body of a 200 answer, at most `limit` bytes, within
// `timeout_seconds`. When the body breaks off over HTTPS and the fallback
// applies, the download is repeated once over HTTP. `finalURL`, when given,
// receives the address the body came from (after redirects and fallback).
Result<std::string> fetchBytes(const CancelToken& token,
                               const HTTPClient& client,
                               std::string_view url,
                               std::int64_t limit,
                               std::int64_t timeout_seconds,
                               std::string* finalURL = nullptr);

// Bounds a download by inactivity instead of total time: the caller arms a
// Timer that cancels the download's token, and every read that delivers at
// least one byte re-arms it with the full duration.
class idleReader final : public Reader {
 public:
  idleReader(Reader& inner, Timer& timer, std::chrono::milliseconds duration)
      : inner_(inner), timer_(timer), duration_(duration) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override;

 private:
  Reader& inner_;
  Timer& timer_;
  std::chrono::milliseconds duration_;
};

// The address of a link button by its name ("registration", "account",
// "community", "telegram", "support", "discord_support"). The address is
// returned trimmed even when it is not a valid HTTP(S) address; `error` then
// holds the address check's error.
struct LinkAddress {
  std::string url;
  std::optional<Error> error;
};
Result<LinkAddress> OpenLink(const Settings& settings, std::string_view name);

// The address the browser is given for a link: with `http_fallback` on and
// an https link, a HEAD request decides between the HTTPS address and its
// HTTP alternative (within 20 s). On a failed check the link's own address
// comes back with the error.
LinkAddress ResolveLink(const CancelToken& token, const Settings& settings, std::string_view name);

}  // namespace kestrune
