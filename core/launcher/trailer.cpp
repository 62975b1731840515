#include "core/launcher/trailer.h"

#include <array>
#include <cstring>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/launcher/icon.h"
#include "core/launcher/version_stamp.h"
#include "core/platform/digest.h"
#include "core/settings/urls.h"

namespace kestrune {

// The three magics as one constant of the read-only data: a template must
// carry them as plain bytes in ".rdata", where the builder looks for the
// version-3 magic before it writes a list of addresses into a template.
extern const char kestruneTrailerMagics[3][kTrailerMagicSize + 1];
[[gnu::used]] const char kestruneTrailerMagics[3][kTrailerMagicSize + 1] = {
    "TORVALEMPHIRACFG1", "TORVALEMPHIRACFG2", "TORVALEMPHIRACFG3"};

namespace {

constexpr const char* kNeedX64TemplateText = "нужен шаблон Windows x64";
constexpr std::uint32_t kSecurityDirectory = 4;

// The magic of a version, read from the image at run time so that the
// compiler cannot fold the comparison into immediate operands and drop the
// constant from ".rdata".
std::string_view magic(int version) {
  const char* table = &kestruneTrailerMagics[0][0];
  asm volatile("" : "+r"(table));
  return {table + (version - 1) * (kTrailerMagicSize + 1), kTrailerMagicSize};
}

int magicVersion(std::string_view tail) {
  for (int v = 1; v <= 3; ++v) {
    if (tail == magic(v))
      return v;
  }
  return 0;
}

std::string rawSHA256(std::string_view data) {
  std::string hex = SHA256Hex(data);
  std::string raw(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return raw;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

Result<std::string> readAt(ReaderAt& src, std::int64_t offset, std::size_t n) {
  std::string buf(n, '\0');
  std::size_t at = 0;
  while (at < n) {
    auto got = src.ReadAt({reinterpret_cast<std::uint8_t*>(buf.data()) + at, n - at},
                          offset + static_cast<std::int64_t>(at));
    if (!got)
      return Fail(got.error());
    if (*got == 0)
      return Failf("неожиданный конец файла");
    at += *got;
  }
  return buf;
}

// The certificate table of a signed image when it is the last thing in the
// file: its file offset, or -1.
std::int64_t trailingCertificateTable(ReaderAt& src) {
  auto pe = ParsePE(src);
  if (!pe || pe->DataDirectories.size() <= kSecurityDirectory)
    return -1;
  const auto& dir = pe->DataDirectories[kSecurityDirectory];
  if (dir.VirtualAddress == 0 || dir.Size == 0)
    return -1;
  // The security directory holds a file offset, not an address.
  if (static_cast<std::int64_t>(dir.VirtualAddress) + dir.Size != src.Size())
    return -1;
  return dir.VirtualAddress;
}

// The record of release keys that ends at `end` (where the trailer's
// payload begins), if there is one.
Result<std::vector<PublicKey>> readKeyRecord(ReaderAt& src, std::int64_t end, std::int64_t& start) {
  start = end;
  if (end < static_cast<std::int64_t>(kTrailerTailSize))
    return std::vector<PublicKey>{};
  auto tail = readAt(src, end - static_cast<std::int64_t>(kTrailerTailSize), kTrailerTailSize);
  if (!tail)
    return Fail(tail.error());
  std::string_view t = *tail;
  if (t.substr(36, kTrailerMagicSize) != kTrailerKeysMagic)
    return std::vector<PublicKey>{};
  const std::uint32_t n = le32(t, 0);
  const std::int64_t at = end - static_cast<std::int64_t>(kTrailerTailSize) - n;
  if (n == 0 || n % kPublicKeyRecordBytes != 0 || n > kMaxTrailerKeys * kPublicKeyRecordBytes ||
      at < 0) {
    return Failf(kCorruptTrailerText);
  }
  auto payload = readAt(src, at, n);
  if (!payload)
    return Fail(payload.error());
  if (rawSHA256(*payload) != t.substr(4, 32))
    return Failf(kCorruptTrailerText);
  std::vector<PublicKey> keys;
  for (std::size_t i = 0; i < n; i += kPublicKeyRecordBytes) {
    auto key = PublicKeyFromRecord(std::string_view(*payload).substr(i, kPublicKeyRecordBytes));
    if (!key)
      return Failf(kCorruptTrailerText);
    keys.push_back(*key);
  }
  start = at;
  return keys;
}

// Payload, length, digest and magic: the shape both records share.
std::string record(std::string_view payload, std::string_view magic) {
  std::string out(payload);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((n >> (8 * i)) & 0xff);
  out += rawSHA256(payload);
  out += magic;
  return out;
}

}  // namespace

Result<std::int64_t> launcherTrailerEnd(ReaderAt& src) {
  const std::int64_t size = src.Size();
  const std::int64_t table = trailingCertificateTable(src);
  if (table < 0)
    return size;
  // Signing pads the file with up to 7 zero bytes to an 8-byte boundary
  // before the table: the trailer ends where its magic does.
  for (std::int64_t pad = 0; pad < 8 && table - pad >= static_cast<std::int64_t>(kTrailerTailSize);
       ++pad) {
    auto bytes = readAt(src, table - pad - static_cast<std::int64_t>(kTrailerMagicSize),
                        kTrailerMagicSize + static_cast<std::size_t>(pad));
    if (!bytes)
      return Fail(bytes.error());
    std::string_view b = *bytes;
    if (b.substr(kTrailerMagicSize).find_first_not_of('\0') != std::string_view::npos)
      break;
    if (magicVersion(b.substr(0, kTrailerMagicSize)) != 0)
      return table - pad;
  }
  return table;
}

Result<LauncherTrailer> readLauncherTrailer(ReaderAt& src, std::int64_t size) {
  LauncherTrailer none;
  none.contentEnd = size;
  if (size < static_cast<std::int64_t>(kTrailerTailSize))
    return none;
  auto tail = readAt(src, size - static_cast<std::int64_t>(kTrailerTailSize), kTrailerTailSize);
  if (!tail)
    return Fail(tail.error());
  std::string_view t = *tail;
  const int version = magicVersion(t.substr(36, kTrailerMagicSize));
  if (version == 0)
    return none;

  const std::uint32_t n = le32(t, 0);
  const std::uint32_t limit = version == 3 ? kMaxURLListPayload : kMaxSingleURLPayload;
  const std::int64_t start = size - static_cast<std::int64_t>(kTrailerTailSize) - n;
  if (n == 0 || n > limit || start < 0)
    return Failf(kCorruptTrailerText);
  auto payload = readAt(src, start, n);
  if (!payload)
    return Fail(payload.error());
  if (rawSHA256(*payload) != t.substr(4, 32))
    return Failf(kCorruptTrailerText);

  LauncherTrailer out;
  std::string_view text = *payload;
  if (version >= 2) {
    if (n < 2 || static_cast<std::uint8_t>(text[0]) > 1)
      return Failf(kCorruptTrailerText);
    out.httpFallback = text[0] == 1;
    text.remove_prefix(1);
  }
  std::vector<std::string> urls;
  for (auto url : version == 3 ? SplitAt(text, '\n') : std::vector<std::string_view>{text})
    urls.emplace_back(url);
  auto normal = normalizeBootstrapURLs(urls);
  if (!normal)
    return Fail(normal.error());
  out.urls = std::move(*normal);
  auto keys = readKeyRecord(src, start, out.contentEnd);
  if (!keys)
    return Fail(keys.error());
  out.keys = std::move(*keys);
  return out;
}

std::string launcherTrailerBytes(const std::vector<std::string>& urls,
                                 bool httpFallback,
                                 const std::vector<PublicKey>& keys) {
  std::string out;
  if (!keys.empty()) {
    std::string records;
    for (const auto& k : keys)
      records += k.Record();
    out = record(records, kTrailerKeysMagic);
  }
  std::string payload(1, httpFallback ? '\x01' : '\x00');
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i)
      payload += '\n';
    payload += urls[i];
  }
  return out + record(payload, urls.size() == 1 ? kTrailerMagicV2 : kTrailerMagicV3);
}

Result<std::string> launcherImageWithSettings(std::string image,
                                              const std::vector<std::string>& urls,
                                              bool httpFallback,
                                              std::string_view version,
                                              std::string_view ico,
                                              const std::vector<PublicKey>& keys) {
  if (keys.size() > kMaxTrailerKeys)
    return Failf(kTooManyTrailerKeysFormat, static_cast<std::int64_t>(kMaxTrailerKeys));
  auto normal = normalizeBootstrapURLs(urls);
  if (!normal)
    return Fail(normal.error());
  const std::vector<std::string>* list = &*normal;
  BytesReaderAt in(image);
  auto pe = ParsePE(in);
  if (!pe)
    return Failf("ожидается Windows EXE: %w", pe.error());
  if (pe->Machine != kMachineAMD64)
    return Failf(kNeedX64TemplateText);

  if (list->size() >= 2) {
    bool supported = false;
    for (const auto& s : pe->Sections) {
      if (s.Name != ".rdata")
        continue;
      auto data = ReadSectionData(in, s);
      supported = data && data->find(kTrailerMagicV3) != std::string::npos;
      break;
    }
    if (!supported)
      return Failf(kNoMultiURLTemplateText);
  }

  if (auto s = stampLauncherVersion(image, version); !s)
    return Fail(s.error());
  if (!ico.empty()) {
    if (auto s = applyLauncherIcon(image, ico); !s)
      return Fail(s.error());
  }

  // A signed template or launcher: building changes signed bytes, so its
  // signature could never hold for the output. The certificate table is
  // dropped; the administrator signs the built launcher instead.
  BytesReaderAt patched(image);
  auto end = launcherTrailerEnd(patched);
  if (!end)
    return Fail(end.error());
  if (*end != patched.Size()) {
    auto pe2 = ParsePE(patched);
    if (pe2) {
      const std::int64_t at = pe2->OptionalHeaderOffset + 112 + 8 * kSecurityDirectory;
      if (pe2->PE32Plus && at + 8 <= static_cast<std::int64_t>(image.size())) {
        std::memset(image.data() + at, 0, 8);
      }
    }
  }
  BytesReaderAt current(image);
  auto old = readLauncherTrailer(current, *end);
  if (!old)
    return Fail(old.error());
  image.resize(static_cast<std::size_t>(old->contentEnd));
  image += launcherTrailerBytes(*list, httpFallback, keys);
  return image;
}

}  // namespace kestrune
