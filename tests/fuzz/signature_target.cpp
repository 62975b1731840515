#include "core/platform/minisign.h"
#include "core/platform/release_signature.h"
#include "core/platform/signature_file.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {
namespace {

// The test key minisign wrote unencrypted (tests/fixtures/minisign/key.sec):
// it signs each input here, and its public half is the one key trusted.
constexpr std::string_view kSecretKeyFile =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAkqCHtZN5X1SA6EXI/"
    "a+ZPl+SBo8SMAi9Q6Na/"
    "sTI+loSMHL7DbkHaijjZOayLJW3tw6j+TSaMRVYyozacYnnzo8OioaHstn9AAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

const SecretKey* testKey() {
  static const Result<SecretKey> key = ParseSecretKeyFile(kSecretKeyFile, "");
  return key ? &*key : nullptr;
}

// A release comment read, written and read again gives the same fields.
std::string commentRoundTrip(std::string_view text) {
  auto comment = ParseReleaseComment(text);
  if (!comment)
    return {};
  const std::string written = FormatReleaseComment(*comment);
  auto again = ParseReleaseComment(written);
  if (!again)
    return "a written release comment does not read: " + again.error().message();
  if (again->serial != comment->serial || again->file != comment->file ||
      again->sha256 != comment->sha256 || again->expires != comment->expires)
    return "a release comment changed when written and read again";
  return {};
}

}  // namespace

std::string Signature(std::string_view input) {
  const SecretKey* key = testKey();
  if (!key)
    return "the test key does not read";
  const PublicKey keys[] = {key->Public()};

  if (auto failure = commentRoundTrip(input); !failure.empty())
    return failure;

  if (auto sig = ParseSignatureFile(input)) {
    const std::string written = SignatureFileText(*sig);
    // Writing drops CRs and the spaces around base64, so what was within
    // the size limit stays within it, but for a final line break.
    if (written.size() <= kMaxSignatureFileBytes) {
      auto again = ParseSignatureFile(written);
      if (!again)
        return "a written signature file does not read: " + again.error().message();
      if (*again != *sig)
        return "a signature file changed when written and read again";
    }
    if (auto failure = commentRoundTrip(sig->trustedComment); !failure.empty())
      return failure;
    auto id = SignatureKeyId(input);
    if (!id || id->size() != 2 * kKeyIdBytes)
      return "a signature file that reads names no key id";
    (void)VerifiedTrustedComment(input, keys);
    (void)VerifySignature(input, input, keys);
    (void)CheckSignedFile(input, input, keys, kSignedManifestName, 0, Timestamp::FromUnix(0, 0));
  }

  // A signature made here over the input, with its first line as the
  // trusted comment, holds for the input and for nothing else.
  std::string_view comment = input.substr(0, input.find_first_of("\r\n"));
  if (comment.size() > kMaxTrustedCommentBytes)
    comment = comment.substr(0, kMaxTrustedCommentBytes);
  auto made = SignData(*key, input, comment, "fuzz");
  if (!made)
    return "the input could not be signed: " + made.error().message();
  auto trusted = VerifySignature(input, *made, keys);
  if (!trusted)
    return "a signature made here does not verify: " + trusted.error().message();
  if (*trusted != comment)
    return "a signature made here gives back another trusted comment";
  if (VerifySignature(std::string(input) + '\n', *made, keys))
    return "a signature holds for data it was not made for";
  return {};
}

}  // namespace kestrune::fuzz
