// Fetching a signed release file (sets.cfg, link.csv) the way a player
// launcher that carries release keys does: the file and its signature,
// checked against the keys, the file name, the file's digest and the
// highest serial this profile already accepted for that file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/platform/release_signature.h"

namespace kestrune {

inline constexpr std::string_view kSerialMemoryName = "release-serials.json";
// A signature file is a few short lines.
inline constexpr std::int64_t kSignatureLimit = 16384;

inline constexpr const char* kUnverifiedFormat = "%s не прошёл проверку подписи: %w";
inline constexpr const char* kNoSignatureFormat = "нет подписи %s: %w";

// The address of a file's signature: ".minisig" appended to its path,
// before any query.
std::string signatureURL(std::string_view url);

// The highest serial accepted for `name`, from the memory file (0 when the
// file or the name is missing or unreadable).
std::int64_t acceptedSerial(const std::filesystem::path& memory, std::string_view name);
// Raises the remembered serial of `name` to `serial` (never lowers it).
Status rememberSerial(const std::filesystem::path& memory,
                      std::string_view name,
                      std::int64_t serial);

struct SignedFile {
  std::string data;
  std::string signature;
  CheckedRelease release;
  std::string from;  // the address the file came from, after redirects
};

// Fetches the file at `url` and its signature and checks them. When the
// signature names another digest (the two files come from two sides of a
// publish in progress), both are fetched once more before the mirror counts
// as failed. Every refusal says which file failed its check; `refused`, when
// given, tells a refusal (the files arrived but did not pass) from a fetch
// that failed.
Result<SignedFile> fetchSignedFile(const CancelToken& token,
                                   const HTTPClient& client,
                                   std::string_view url,
                                   std::int64_t limit,
                                   std::int64_t timeoutSeconds,
                                   std::span<const PublicKey> keys,
                                   std::string_view name,
                                   std::int64_t minSerial,
                                   bool* refused = nullptr);

}  // namespace kestrune
