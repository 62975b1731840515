/*
 * Reads and writes the chunk index text and names the stored objects by hash. ParseChunkIndex
 * splits the text into LF-ended lines and checks the magic line, the params and file lines, and
 * then each chunk line in order. It keeps a running offset, so the chunks must follow each other
 * from 0 and add up to the file's size. ChunkIndexText writes the same layout back.
 */
#include "core/update/chunk_index.h"

#include <vector>

#include "core/base/format.h"
#include "core/base/numbers.h"
#include "core/base/text.h"

namespace kestrune {

namespace {

constexpr std::string_view kMagic = "kestrune-chunks 1";

// Digits only, no leading zero: an index has one spelling per number, so
// what reads is what the packer wrote.
std::optional<std::int64_t> nonNegative(std::string_view s) {
  if (s.empty() || s[0] == '+' || s[0] == '-' || (s[0] == '0' && s.size() > 1))
    return std::nullopt;
  return ParseInt64(s);
}

// Every refusal names the line; what was wrong there is plain from it.
Error bad(std::size_t line) {
  return Error(Format("неверный индекс частей файла (строка %d)", line));
}

}  // namespace

Result<ChunkIndex> ParseChunkIndex(std::string_view text) {
  if (text.size() > kMaxChunkIndexBytes)
    return Fail(bad(1));
  std::vector<std::string_view> lines;
  // Every line must end with LF; a final line without one is refused as the line after those
  // already split. Empty text splits into no lines and fails the count check below.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos)
      return Fail(bad(lines.size() + 1));
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  if (lines.size() < 3 || lines[0] != kMagic)
    return Fail(bad(1));
  ChunkIndex index;
  auto params = SplitAt(lines[1], ' ');
  auto file = SplitAt(lines[2], ' ');
  if (params.size() != 4 || params[0] != "params")
    return Fail(bad(2));
  std::int64_t bounds[3];
  for (int i = 0; i < 3; ++i) {
    auto v = nonNegative(params[i + 1]);
    if (!v || *v > UINT32_MAX)
      return Fail(bad(2));
    bounds[i] = *v;
  }
  index.params = {static_cast<std::uint32_t>(bounds[0]), static_cast<std::uint32_t>(bounds[1]),
                  static_cast<std::uint32_t>(bounds[2])};
  if (!validChunkParams(index.params))
    return Fail(bad(2));
  // The size is parsed only when the line has exactly three fields; otherwise it stays empty and
  // the line is refused.
  auto size = file.size() == 3 && file[0] == "file" ? nonNegative(file[1]) : std::nullopt;
  if (!size || !IsLowerHex(file[2], 64))
    return Fail(bad(3));
  index.size = *size;
  index.sha256 = std::string(file[2]);
  std::int64_t at = 0;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    auto f = SplitAt(lines[i], ' ');
    if (f.size() != 4)
      return Fail(bad(i + 1));
    auto offset = nonNegative(f[0]), length = nonNegative(f[1]), packed = nonNegative(f[3]);
    if (!offset || !length || !packed || !IsLowerHex(f[2], 64))
      return Fail(bad(i + 1));
    // Each offset must equal the sum of the lengths before it, so no gap or overlap can pass.
    if (*offset != at)
      return Fail(bad(i + 1));
    const bool last = i + 1 == lines.size();
    // Only the last chunk may be short. With min 65536, a middle chunk of exactly 65536 bytes is
    // refused, because the chunker cuts strictly after min.
    if (*length < 1 || *length > index.params.max || (!last && *length <= index.params.min))
      return Fail(bad(i + 1));
    // zstd never grows data by more than a small frame overhead.
    if (*packed < 1 || *packed > *length + *length / 64 + 1024)
      return Fail(bad(i + 1));
    // Both casts fit: length is at most max, which validChunkParams keeps at 64 MiB or less, and
    // packed is bounded just above length.
    index.chunks.push_back({*offset, static_cast<std::uint32_t>(*length), std::string(f[2]),
                            static_cast<std::uint32_t>(*packed)});
    at += *length;
    // Stopping as soon as the sum passes the size also keeps the running total from growing
    // without bound.
    if (at > index.size)
      return Fail(bad(i + 1));
  }
  // A file of size 0 passes with no chunk lines; any shortfall is reported at the last line.
  if (at != index.size)
    return Fail(bad(lines.size()));
  return index;
}

std::string ChunkIndexText(const ChunkIndex& index) {
  std::string out(kMagic);
  out += Format("\nparams %d %d %d\nfile %d %s\n", index.params.min, index.params.avg,
                index.params.max, index.size, index.sha256);
  for (const ChunkRef& c : index.chunks)
    out += Format("%d %d %s %d\n", c.offset, c.length, c.sha256, c.packed);
  return out;
}

std::string ChunkObjectName(std::string_view sha256) {
  // The first two hex digits make a subfolder. For example, "ab12…" becomes "chunks/ab/ab12….zst".
  return "chunks/" + std::string(sha256.substr(0, 2)) + "/" + std::string(sha256) + ".zst";
}

std::string IndexObjectName(std::string_view sha256) {
  return "indexes/" + std::string(sha256.substr(0, 2)) + "/" + std::string(sha256) + ".idx";
}

}  // namespace kestrune
