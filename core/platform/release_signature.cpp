/*
 * Writes and reads the signed comment of a release, which is tab-separated key:value fields naming
 * a serial, a file, its SHA-256 and an optional expiry. It also checks a downloaded file against
 * its signature in a fixed order: the signed comment, its file name, the data digest, the full
 * signature, and then the serial against a minimum. Expiry is reported in the result, not as an
 * error.
 */
#include "core/platform/release_signature.h"

#include <charconv>

#include "core/base/format.h"
#include "core/platform/digest.h"

namespace kestrune {
namespace {

bool isHex64(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string FormatReleaseComment(const ReleaseComment& c) {
  // For example, serial 7 gives serial:7, file:NAME and sha256:DIGEST separated by tabs, with an
  // expires field added only when an expiry is set.
  std::string out = Format("serial:%d\tfile:%s\tsha256:%s", c.serial, c.file, c.sha256);
  if (c.expires)
    out += "\texpires:" + FormatRFC3339Nano(*c.expires);
  return out;
}

Result<ReleaseComment> ParseReleaseComment(std::string_view text) {
  ReleaseComment out;
  bool serial = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" \t", at);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view field = text.substr(at, end - at);
    // A run of blanks gives empty fields, which lack a colon and are skipped; after the last
    // field, at exceeds the size and the loop ends.
    at = end + 1;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos)
      continue;
    // Keys other than these four are ignored, and a repeated key overwrites the earlier value.
    std::string_view key = field.substr(0, colon), value = field.substr(colon + 1);
    if (key == "serial") {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out.serial);
      // The whole value must be digits: from_chars stops "12x" at the x and the parse fails, and a
      // negative number fails too.
      if (ec != std::errc() || p != value.data() + value.size() || out.serial < 0)
        return Failf(kReleaseCommentText);
      serial = true;
    } else if (key == "file") {
      out.file = std::string(value);
    } else if (key == "sha256") {
      if (!isHex64(value))
        return Failf(kReleaseCommentText);
      out.sha256 = lower(value);
    } else if (key == "expires") {
      out.expires = ParseRFC3339(value);
      if (!out.expires)
        return Failf("неверный срок действия подписи: %s", value);
    }
  }
  if (!serial || out.file.empty() || out.sha256.empty())
    return Failf(kReleaseCommentText);
  return out;
}

Result<CheckedRelease> CheckSignedFile(std::string_view data,
                                       std::string_view signatureFile,
                                       std::span<const PublicKey> keys,
                                       std::string_view expectedName,
                                       std::int64_t minSerial,
                                       Timestamp now) {
  // The comment is checked first, on its own: when it names another
  // digest than the data has, the two files come from two sides of a
  // publish (worth fetching again), not from a forger.
  auto trusted = VerifiedTrustedComment(signatureFile, keys);
  if (!trusted)
    return Fail(trusted.error());
  auto comment = ParseReleaseComment(*trusted);
  if (!comment)
    return Fail(comment.error());
  // Names are compared exactly: the two signed files have fixed names.
  if (comment->file != expectedName)
    return Failf(kSignedOtherFileFormat, comment->file, expectedName);
  if (comment->sha256 != SHA256Hex(data))
    return Fail(Error(kSignedDigestText, Errc::kSignedDigest));
  if (auto full = VerifySignature(data, signatureFile, keys); !full)
    return Fail(full.error());
  if (comment->serial < minSerial)
    return Failf(kRollbackFormat, comment->serial, minSerial);
  CheckedRelease out;
  // An expiry equal to now is not yet expired; an expired release still passes, and the caller
  // decides what to do.
  out.expired = comment->expires && *comment->expires < now;
  out.comment = std::move(*comment);
  return out;
}

}  // namespace kestrune
