// The one error type of the program, and the result aliases built on it.
//
// An error carries a message (the text a user sees) and, optionally, the error
// it wraps. A wrapping error puts its context first and the cause's text where
// the format said "%w", so the message reads "context: cause", while callers
// can still recognise the cause with Is(). No exception crosses a module
// boundary: operations return Status or Result<T>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/expected.h"

namespace kestrune {

// Conditions that callers recognise regardless of the wrapping context.
enum class Errc {
  kGeneric,
  kCanceled,          // the operation's token was cancelled
  kDeadlineExceeded,  // the operation's token ran out of time
  kNotFound,          // a file or folder that was asked for does not exist
  kExists,            // a file that had to be created already exists
  kLockBusy,          // another operation holds the folder's lock
  kSharingViolation,  // another process holds the file open
  kUnsafePath,        // a path from outside was refused
  kTls,               // the server's certificate or the TLS handshake was rejected
  kConnect,           // the server could not be reached or did not answer in time
  kHTTPStatus,        // the server answered with an unexpected status
  kTooLarge,          // a size limit was exceeded
  kSignedDigest,      // a signature names another digest than its file has (a publish in progress)
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, Errc code = Errc::kGeneric, std::uint32_t system_code = 0)
      : message_(std::move(message)), code_(code), system_code_(system_code) {}

  // Wraps `cause`: the message is `message` (already formatted with the
  // cause's text), and Is() also sees every condition of the cause.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const noexcept { return message_; }
  // The condition of this error itself (the outermost one that was set).
  Errc code() const noexcept;
  // The Windows error code of the innermost system error, or 0.
  std::uint32_t system_code() const noexcept;
  const Error* cause() const noexcept { return cause_.get(); }
  // Whether this error or any error it wraps carries `code`.
  bool Is(Errc code) const noexcept;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  Errc code_ = Errc::kGeneric;
  std::uint32_t system_code_ = 0;
};

// The outcome of an operation: a value (or nothing, for Status) or an Error.
// Marked [[nodiscard]] so that an unchecked failure is a compiler warning.
template <class T>
class [[nodiscard]] Result : public Expected<T, Error> {
 public:
  using Base = Expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base b) : Base(std::move(b)) {}
};
using Status = Result<void>;

inline Unexpected<Error> Fail(Error e) {
  return Unexpected<Error>(std::move(e));
}

// The texts of the causes that the message does not show (a library's or the
// system's own words kept apart from what the user sees), joined with "; ";
// empty when the message already says everything. For the detailed log.
std::string ErrorDetail(const Error& e);

// Builds an error from a Windows error code (GetLastError or an HRESULT's
// code) with the system's text, prefixed by `context` and ": ".
Error SystemError(std::string_view context, std::uint32_t code);
// SystemError with GetLastError().
Error LastSystemError(std::string_view context);

}  // namespace kestrune
