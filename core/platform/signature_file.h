// The lines of a minisign signature file, read and written without a key:
// the reader under VerifySignature and the other checks in minisign.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/minisign.h"

namespace kestrune {

// A signature file's lines, decoded and not yet checked.
struct SignatureFile {
  std::string untrustedComment;
  std::string algorithm;  // "ED": signs the data's BLAKE2b-512; "Ed": the data itself
  std::array<std::uint8_t, kKeyIdBytes> keyId{};
  std::string signature;  // kSignatureBytes
  std::string trustedComment;
  std::string commentSignature;  // kSignatureBytes, over signature and trusted comment
  bool operator==(const SignatureFile&) const = default;
};

// Reads the four lines of a signature file. Every CR and LF at a line's end
// ends the line, as minisign reads it, and spaces around a base64 line are
// skipped; the comments keep every other byte.
Result<SignatureFile> ParseSignatureFile(std::string_view text);
// The text of a signature file; ParseSignatureFile reads it back as `sig`
// when neither comment holds a line break.
std::string SignatureFileText(const SignatureFile& sig);

}  // namespace kestrune
