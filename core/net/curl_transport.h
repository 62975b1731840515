// The inner transport of the HTTP client: one request, one response, no
// redirects followed, over curl with Schannel. Connections are kept for
// reuse per origin and the number in use per origin is bounded.
#pragma once

#include <chrono>
#include <memory>

#include "core/base/error.h"
#include "core/net/http_client.h"

namespace kestrune::net {

// What a player reads when a transfer fails. The transport's library keeps
// its own words as the error's cause, for the detailed log.
inline constexpr const char* kServerNotFoundText = "сервер не найден";
inline constexpr const char* kCouldNotConnectText = "не удалось подключиться к серверу";
inline constexpr const char* kConnectionBrokenText = "соединение с сервером прервано";
inline constexpr const char* kNoAnswerText = "сервер не прислал ответ";
inline constexpr const char* kCertificateRefusedText = "сертификат сервера не прошёл проверку";
inline constexpr const char* kTlsFailedText = "не удалось установить защищённое соединение";
inline constexpr const char* kNetworkErrorText = "ошибка сети";
// The phases of a request that did not finish in time.
inline constexpr const char* kConnectTimeoutText = "время подключения истекло";
inline constexpr const char* kTlsTimeoutText = "время установки TLS-соединения истекло";
inline constexpr const char* kHeaderTimeoutText = "время ожидания ответа сервера истекло";

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds tls_timeout{15000};
  std::chrono::milliseconds header_timeout{90000};
  int idle_total = 64;
  int idle_per_host = 8;
  int max_per_host = 10;
  std::chrono::seconds idle_lifetime{60};
  std::chrono::seconds keepalive{30};
};

class Transport {
 public:
  explicit Transport(const TransportOptions& options);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends one request and returns once the response headers have arrived;
  // the body streams from the response. The request's token cancels both.
  Result<HTTPResponse> RoundTrip(const HTTPRequest& request) const;
  void CloseIdle() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Resolves a Location value against the address it came from.
Result<std::string> ResolveReference(std::string_view base, std::string_view reference);

}  // namespace kestrune::net
