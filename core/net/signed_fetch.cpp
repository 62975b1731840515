/*
 * Keeps the highest accepted serial for each release file name in a small JSON object in the
 * profile, and fetches a file together with its signature for checking against the release keys.
 * fetchSignedFile fetches the file, then the signature from the address signatureURL derives, and
 * checks both against the given minimum serial, which callers read with acceptedSerial. After
 * acceptance, the caller stores the new serial with rememberSerial.
 */
#include "core/net/signed_fetch.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/base/format.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"

namespace kestrune {
namespace {

constexpr std::int64_t kMaxMemoryBytes = 65536;

// Any read or parse failure, or a document that is not a JSON object, yields an empty object, so
// every name then reads as serial 0.
nlohmann::json readMemory(const std::filesystem::path& memory) {
  auto bytes = ReadFileBytes(memory, kMaxMemoryBytes);
  if (!bytes)
    return nlohmann::json::object();
  auto doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

}  // namespace

std::string signatureURL(std::string_view url) {
  std::size_t end = url.find_first_of("?#");
  if (end == std::string_view::npos)
    end = url.size();
  return std::string(url.substr(0, end)) + std::string(kSignatureSuffix) +
         std::string(url.substr(end));
}

std::int64_t acceptedSerial(const std::filesystem::path& memory, std::string_view name) {
  auto doc = readMemory(memory);
  auto it = doc.find(std::string(name));
  if (it == doc.end() || !it->is_number_integer())
    return 0;
  return it->get<std::int64_t>();
}

Status rememberSerial(const std::filesystem::path& memory,
                      std::string_view name,
                      std::int64_t serial) {
  auto doc = readMemory(memory);
  const std::string key(name);
  if (auto it = doc.find(key);
      it != doc.end() && it->is_number_integer() && it->get<std::int64_t>() >= serial) {
    return {};
  }
  doc[key] = serial;
  // The profile folder may not exist yet on a first run.
  if (auto s = CreateDirectories(memory.parent_path()); !s)
    return s;
  return atomicWrite(memory, doc.dump(), kModePrivate, AtomicReplace);
}

Result<SignedFile> fetchSignedFile(const CancelToken& token,
                                   const HTTPClient& client,
                                   std::string_view url,
                                   std::int64_t limit,
                                   std::int64_t timeoutSeconds,
                                   std::span<const PublicKey> keys,
                                   std::string_view name,
                                   std::int64_t minSerial,
                                   bool* refused) {
  if (refused)
    *refused = false;
  const std::string sigURL = signatureURL(url);
  std::optional<Error> last;
  // At most two rounds; only a digest mismatch leads to the second, and any other check failure
  // ends the loop at once.
  for (int round = 0; round < 2; ++round) {
    SignedFile out;
    auto data = fetchBytes(token, client, url, limit, timeoutSeconds, &out.from);
    // A file that cannot be fetched is a plain failure, and refused stays false.
    if (!data)
      return Fail(data.error());
    auto sig = fetchBytes(token, client, sigURL, kSignatureLimit, timeoutSeconds);
    if (!sig) {
      if (token.Cancelled())
        return Fail(sig.error());
      // The file came but not its signature: as good as a bad signature.
      if (refused)
        *refused = true;
      return Failf(kNoSignatureFormat, name, sig.error());
    }
    auto checked = CheckSignedFile(*data, *sig, keys, name, minSerial, TimestampNow());
    if (checked) {
      out.data = std::move(*data);
      out.signature = std::move(*sig);
      out.release = std::move(*checked);
      return out;
    }
    last = Errorf(kUnverifiedFormat, name, checked.error());
    if (!checked.error().Is(Errc::kSignedDigest))
      break;
    if (auto c = token.Check(); !c)
      return Fail(c.error());
  }
  // Reached only after a check failed, so the files did arrive and were refused.
  if (refused)
    *refused = true;
  return Fail(*last);
}

}  // namespace kestrune
