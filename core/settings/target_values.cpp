/*
 * Checks the publish-target fields whose bad values a connection would refuse, returning either
 * the value to store or a Russian message. Protocol must be one of three words, and a host may not
 * contain a slash, backslash, CR or LF. A host key is trimmed and searched word by word for the
 * SHA256: fingerprint. Every other field passes unchanged.
 */
#include "core/settings/target_values.h"

#include <algorithm>

#include "core/base/format.h"
#include "core/base/text.h"

namespace kestrune {
namespace {

constexpr const char* kProtocolText = "допустимо ftp, ftps или sftp";
constexpr const char* kHostText = "имя или адрес сервера без «/», «\\» и переводов строки";
constexpr const char* kHostKeyText =
    "ожидается отпечаток SHA256:… (43 знака Base64), как его печатает ssh-keygen -lf";
constexpr std::string_view kHostKeyPrefix = "SHA256:";
// The unpadded Base64 of a 32-byte SHA-256 digest.
constexpr std::size_t kHostKeyDigits = 43;

// '=' is not accepted, since the unpadded 43-digit form never ends in padding.
bool base64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

Result<std::string> hostKey(std::string_view value) {
  const std::string trimmed = TrimSpace(value);
  const std::string_view text = trimmed;
  // A blank or all-whitespace value passes as an empty string.
  if (text.empty())
    return std::string();
  // "256 SHA256:abc... user@host (ED25519)": the word that starts with the
  // prefix is the fingerprint.
  std::string_view found;
  std::size_t at = 0;
  // Words are split on single spaces and tabs. A double space yields an empty word, which cannot
  // match and is skipped. For "256 SHA256:<43 digits> me@host (ED25519)" the first word "256" is
  // passed over and the second is taken.
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" \t", at);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view word = text.substr(at, end - at);
    if (word.starts_with(kHostKeyPrefix)) {
      found = word;
      break;
    }
    at = end + 1;
  }
  // min keeps substr in range when nothing was found. Any found word already starts with the
  // 7-character prefix.
  std::string_view digits = found.substr(std::min(found.size(), kHostKeyPrefix.size()));
  if (found.empty() || digits.size() != kHostKeyDigits ||
      !std::all_of(digits.begin(), digits.end(), base64Digit)) {
    return Fail(Error(kHostKeyText));
  }
  // Only the fingerprint word is stored; key size and comment are dropped.
  return std::string(found);
}

}  // namespace

Result<std::string> CheckTargetValue(std::string_view field, std::string_view value) {
  if (field == "protocol") {
    if (value != "ftp" && value != "ftps" && value != "sftp")
      return Fail(Error(kProtocolText));
  } else if (field == "host") {
    // Only these separators are refused, so an empty host passes here.
    if (value.find_first_of("/\\\r\n") != std::string_view::npos)
      return Fail(Error(kHostText));
  } else if (field == "host_key_sha256") {
    return hostKey(value);
  }
  return std::string(value);
}

}  // namespace kestrune
