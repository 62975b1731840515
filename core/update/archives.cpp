/*
 * Turns a list entry into the relative path of its patch archive, the archive's file name in the
 * cache, and its download address below one base address. The path goes through SafeRelative
 * before it is used. The address is rebuilt from the decoded base path plus that name, so every
 * byte is escaped exactly once.
 */
#include "core/update/archives.h"

#include <optional>

#include "core/base/format.h"
#include "core/platform/relative_path.h"
#include "core/settings/urls.h"

namespace kestrune {

namespace {

// Returns -1 for any character that is not a hex digit, and percentDecode then refuses the whole
// path.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A "%" needs two characters after it, so "a%4" at the end of the path is refused rather than
    // read past its end.
    if (i + 2 >= s.size())
      return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    // A decoded "%2F" becomes a real "/" and stays one, because escapePath keeps "/".
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Escapes a decoded path for an address: letters, digits, "-._~" and the
// sub-delimiters that may stand in a path stay; everything else, spaces and
// every byte of a non-ASCII letter included, becomes %XX.
std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3 / 2);
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first: a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Result<std::string> archiveName(const Entry& entry, std::string_view legacyPattern) {
  std::string name;
  if (!entry.Archive.empty()) {
    name = entry.Archive;
  } else {
    // One pass, so that a "{path}" inside a path is never replaced again.
    for (std::size_t i = 0; i < legacyPattern.size();) {
      std::string_view rest = legacyPattern.substr(i);
      if (rest.starts_with("{hash}")) {
        name += entry.Hash;
        // Six is the length of either placeholder, so the scan resumes right after it.
        i += 6;
      } else if (rest.starts_with("{path}")) {
        name += entry.Path;
        i += 6;
      } else {
        name += legacyPattern[i++];
      }
    }
  }
  return SafeRelative(name);
}

std::string archiveCacheName(const Entry& entry) {
  if (!entry.ArchiveHash.empty())
    return entry.ArchiveHash + std::string(kArchiveSuffix);
  // For Hash "ab" and ArchiveSize 1234 this gives "ab-1234.zip".
  return entry.Hash + "-" + std::to_string(entry.ArchiveSize) + std::string(kArchiveSuffix);
}

Result<std::string> archiveURL(std::string_view base, const Entry& entry, std::string_view name) {
  auto url = HTTPURL(base);
  if (!url)
    return Fail(url.error());
  auto path = percentDecode(url->path);
  if (!path)
    return Failf("неверное %%-кодирование в адресе архивов %q", base);
  // Base paths "/patch", "/patch/" and "/patch//" all lead to "/patch/NAME".
  while (!path->empty() && path->back() == '/')
    path->pop_back();
  *path += '/';
  *path += name;

  // Because the path was decoded first, a base already holding "%20" is not escaped to "%2520".
  std::string out = url->scheme + "://" + url->authority + escapePath(*path);
  std::string query = url->query;
  // The query is kept apart from its presence, so a base that ends in a bare "?" keeps it.
  bool hasQuery = url->has_query;
  if (!entry.ArchiveHash.empty() && name == entry.Path + std::string(kArchiveSuffix)) {
    if (!query.empty())
      query += '&';
    query += kArchiveHashQuery;
    query += entry.ArchiveHash;
    hasQuery = true;
  }
  if (hasQuery)
    out += "?" + query;
  return out;
}

}  // namespace kestrune
