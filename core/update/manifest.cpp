/*
 * Reads and writes the link.csv file list. ReadManifest stacks readers: an optional size limit at
 * the bottom, a skipper for a UTF-8 byte order mark above it, and a buffered CSV tokenizer on top
 * that yields one record at a time. The header names the columns, so their order is free and
 * unknown columns are ignored. Each later record is checked field by field into an Entry, and
 * duplicate paths (ignoring case) and file–folder clashes are refused. FormatManifest writes
 * records in a fixed column order, quoting only where a field needs it, and protectedPath tells
 * which relative paths belong to the program itself.
 */
#include "core/update/manifest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/base/ascii.h"
#include "core/base/format.h"
#include "core/base/numbers.h"
#include "core/base/path_case.h"
#include "core/base/patterns.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/platform/relative_path.h"

namespace kestrune {

namespace {

// ---------------------------------------------------------------------------
// CSV reading (RFC 4180, separator ",", records end in LF or CR LF)

class csvReader {
 public:
  // Pulls bytes from `in` through a 64 KiB buffer and tracks line and column for error messages. A
  // failure anywhere is stored in error_ and surfaces from next() as its error.
  explicit csvReader(Reader& in) : in_(in) {}

  // Reads the next record into `fields`; false at the end of the input.
  Result<bool> next(std::vector<std::string>& fields) {
    std::size_t used = 0;  // the strings of `fields` are reused for their capacity
    // Skip empty lines between records.
    for (;;) {
      // Blank lines, whether LF or CR LF, are skipped before a record, and a CR just before the
      // end of input is consumed too. A lone CR followed by other data starts the record as data.
      int c = peekAt(0);
      if (c == kFailed)
        return failed();
      if (c == kEnd)
        return false;
      if (c == '\n') {
        take();
        continue;
      }
      if (c == '\r') {
        int c2 = peekAt(1);
        if (c2 == kFailed)
          return failed();
        if (c2 == '\n' || c2 == kEnd) {
          take();
          if (c2 == '\n')
            take();
          continue;
        }
      }
      break;
    }
    // Each pass reads one field, and the record ends only when a field reports kEnd. So "a,"
    // followed by a line end yields two fields, the second empty, and the final resize drops
    // fields left over from a longer earlier record.
    for (;;) {
      if (used == fields.size())
        fields.emplace_back();
      std::string& field = fields[used++];
      field.clear();
      int c = peekAt(0);
      if (c == kFailed)
        return failed();
      // A field is quoted only when its first byte is a quote; a quote later in an unquoted field
      // is an error.
      int end = c == '"' ? quotedField(field) : plainField(field);
      if (end == kFailed)
        return failed();
      if (end == kEnd) {
        fields.resize(used);
        return true;
      }
    }
  }

 private:
  static constexpr int kEnd = -1;     // end of the input
  static constexpr int kFailed = -2;  // error_ holds why
  static constexpr int kComma = ',';

  Unexpected<Error> failed() { return Unexpected<Error>(std::move(*error_)); }

  int fail(Error e) {
    error_ = std::move(e);
    return kFailed;
  }

  // Reads an unquoted field; returns kComma when another field follows, kEnd
  // at the end of the record, or kFailed.
  int plainField(std::string& field) {
    for (;;) {
      // Copy the run of ordinary bytes in the buffer at once.
      std::size_t run = pos_;
      while (run < len_) {
        std::uint8_t b = buf_[run];
        if (b == ',' || b == '\n' || b == '\r' || b == '"')
          break;
        ++run;
      }
      // Columns in messages are 1-based byte offsets, not character counts.
      field.append(reinterpret_cast<const char*>(buf_.data() + pos_), run - pos_);
      col_ += static_cast<std::int64_t>(run - pos_);
      pos_ = run;
      // After the run the next byte is special or the buffer is used up. lineEnd refills through
      // peekAt, so when an ordinary byte follows, the loop continues and a field can span a buffer
      // boundary.
      int ending = lineEnd();
      if (ending != 0)
        return ending;
      int c = peekAt(0);
      if (c == kFailed)
        return kFailed;
      if (c == ',') {
        take();
        return kComma;
      }
      if (c == '"') {
        return fail(Error(
            Format("link.csv: строка %d, позиция %d: кавычка в поле без кавычек", line_, col_)));
      }
      if (c == '\r') {  // a CR that ends no line is data
        field += '\r';
        take();
      }
    }
  }

  // Returns the same codes as plainField. Inside quotes, commas and line ends are data and a
  // doubled quote is one quote. A closing quote must be followed by a comma or a record end,
  // otherwise the error names the closing quote's column. Input that ends inside quotes is an
  // error at the current column.
  int quotedField(std::string& field) {
    take();  // the opening quote
    for (;;) {
      int c = peekAt(0);
      if (c == kFailed)
        return kFailed;
      if (c == kEnd)
        return fail(quoteError(col_));
      if (c == '"') {
        std::int64_t at = col_;
        take();
        int next = peekAt(0);
        if (next == kFailed)
          return kFailed;
        if (next == '"') {
          field += '"';
          take();
          continue;
        }
        if (next == ',') {
          take();
          return kComma;
        }
        int ending = lineEnd();
        if (ending != 0)
          return ending;
        return fail(quoteError(at));
      }
      // Inside quotes a CR LF is stored as a single LF: the CR is consumed here and the LF
      // appended below. A lone CR stays as data.
      if (c == '\r') {
        int c2 = peekAt(1);
        if (c2 == kFailed)
          return kFailed;
        if (c2 == '\n')
          take();  // a CR LF inside a field reads as LF
      }
      field += static_cast<char>(peekAt(0));
      take();
    }
  }

  Error quoteError(std::int64_t col) const {
    return Error(
        Format("link.csv: строка %d, позиция %d: лишняя или недостающая кавычка в поле в кавычках",
               line_, col));
  }

  // Consumes a record end when one is next (LF, CR LF, the end of the
  // input, or a CR right before it) and returns kEnd; 0 when none is next.
  int lineEnd() {
    int c = peekAt(0);
    if (c == kFailed)
      return kFailed;
    if (c == kEnd)
      return kEnd;
    if (c == '\n') {
      take();
      return kEnd;
    }
    if (c == '\r') {
      int c2 = peekAt(1);
      if (c2 == kFailed)
        return kFailed;
      if (c2 == '\n' || c2 == kEnd) {
        take();
        if (c2 == '\n')
          take();
        return kEnd;
      }
    }
    return 0;
  }

  // Returns the byte k places ahead of pos_, refilling as needed: unread bytes move to the front
  // before more are read. Callers use only k of 0 or 1. A zero-byte read marks the end for good,
  // and a read error is stored and reported as kFailed.
  int peekAt(std::size_t k) {
    if (pos_ + k < len_)
      return buf_[pos_ + k];
    while (pos_ + k >= len_) {
      if (eof_)
        return kEnd;
      if (pos_ > 0) {
        std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  buf_.begin() + static_cast<std::ptrdiff_t>(len_), buf_.begin());
        len_ -= pos_;
        pos_ = 0;
      }
      auto n = in_.Read(std::span<std::uint8_t>(buf_.data() + len_, buf_.size() - len_));
      if (!n)
        return fail(std::move(n.error()));
      if (*n == 0)
        eof_ = true;
      len_ += *n;
    }
    return buf_[pos_ + k];
  }

  // Line and column advance per byte. An LF inside a quoted field also advances line_, so the
  // lines in messages are physical lines of the file.
  void take() {
    if (buf_[pos_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++pos_;
  }

  Reader& in_;
  std::array<std::uint8_t, 65536> buf_{};
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::int64_t line_ = 1, col_ = 1;
  std::optional<Error> error_;
};

// Skips a UTF-8 byte order mark at the start of a stream.
class bomSkipper final : public Reader {
 public:
  explicit bomSkipper(Reader& in) : in_(in) {}
  // The first call gathers up to three bytes, looping over short reads. If they are the UTF-8 BOM
  // they are dropped; otherwise they are handed out before any further source bytes. A source
  // shorter than three bytes passes through unchanged.
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (!checked_) {
      checked_ = true;
      // Collect up to three bytes to look at.
      while (headLen_ < 3) {
        auto n = in_.Read(std::span<std::uint8_t>(head_.data() + headLen_, 3 - headLen_));
        if (!n)
          return Fail(n.error());
        if (*n == 0)
          break;
        headLen_ += *n;
      }
      if (headLen_ == 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF)
        headLen_ = 0;
    }
    // The held bytes may take several calls when `buf` is small, and only after them does reading
    // go back to the source.
    if (headPos_ < headLen_) {
      std::size_t n = std::min(buf.size(), headLen_ - headPos_);
      std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(headPos_), n, buf.begin());
      headPos_ += n;
      return n;
    }
    return in_.Read(buf);
  }

 private:
  Reader& in_;
  std::array<std::uint8_t, 3> head_{};
  std::size_t headLen_ = 0, headPos_ = 0;
  bool checked_ = false;
};

class stringReader final : public Reader {
 public:
  // The view is not owned, so the string must outlive the reader. A return of 0 once the bytes are
  // used up is what the CSV reader takes as the end.
  explicit stringReader(std::string_view s) : s_(s) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    std::size_t n = std::min(buf.size(), s_.size());
    std::copy_n(s_.begin(), n, buf.begin());
    s_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view s_;
};

// Hands out at most `limit` bytes and fails when the source holds more.
class limitReader final : public Reader {
 public:
  limitReader(Reader& in, std::int64_t limit) : in_(in), left_(limit) {}
  // Reads are trimmed so that at most `limit` bytes pass. Once that budget is spent, a one-byte
  // probe tells a source that ends exactly at the limit (0) from a larger one (kTooLarge). For
  // example, a limit of 10 on an 11-byte source hands out 10 bytes and then fails.
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (left_ == 0) {
      std::uint8_t probe;
      auto n = in_.Read(std::span<std::uint8_t>(&probe, 1));
      if (!n)
        return Fail(n.error());
      if (*n != 0)
        return Fail(Error(kManifestTooLargeText, Errc::kTooLarge));
      return 0;
    }
    if (static_cast<std::int64_t>(buf.size()) > left_)
      buf = buf.first(static_cast<std::size_t>(left_));
    auto n = in_.Read(buf);
    if (n)
      left_ -= static_cast<std::int64_t>(*n);
    return n;
  }

 private:
  Reader& in_;
  std::int64_t left_;
};

// ---------------------------------------------------------------------------
// Field checks

// A path that is not UTF-8 cannot be shown, so its refusal names the record
// it came from; other refusals name the path itself and pass unchanged.
Error pathError(std::int64_t record, std::string_view path, const Error& refusal) {
  if (validUTF8(path))
    return refusal;
  return Errorf("link.csv: строка %d: %w", record, refusal);
}

// Every list must have these; sha256, archive, archiveHash and compression are optional and read
// as empty when absent.
constexpr std::array<const char*, 6> kRequiredColumns = {"relativePath", "hash",           "size",
                                                         "archiveSize",  "lastUpdateFile", "force"};

// ---------------------------------------------------------------------------
// CSV writing

// A field that starts with Unicode white space is quoted, so that a reader
// that trims never loses it.
bool fieldNeedsQuotes(std::string_view f) {
  // Empty fields stay bare and read back as empty. The exact field "\." is always quoted, as is
  // any field holding a comma, quote, CR or LF. Only the first code point is tested for white
  // space.
  if (f.empty())
    return false;
  if (f == "\\.")
    return true;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos)
    return true;
  std::size_t len;
  return IsUnicodeSpace(DecodeRune(f, 0, len));
}

void appendField(std::string& out, std::string_view f) {
  if (!fieldNeedsQuotes(f)) {
    out += f;
    return;
  }
  // Inside quotes each quote is doubled, which quotedField reads back as one.
  out += '"';
  for (char c : f) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

Result<std::vector<Entry>> ReadManifest(Reader& source) {
  bomSkipper in(source);
  csvReader csv(in);
  std::vector<std::string> record;

  // The first record is the header; an input with no records, or only blank lines, is refused as
  // empty.
  auto header = csv.next(record);
  if (!header)
    return Fail(header.error());
  if (!*header)
    return Fail(Error("link.csv: файл пуст"));
  std::unordered_map<std::string, std::size_t> columns;
  for (std::size_t i = 0; i < record.size(); ++i)
    columns[record[i]] = i;  // a later column wins
  // Every data record must have exactly as many fields as the header, so extra or missing trailing
  // fields are refused with the record's number.
  const std::size_t width = record.size();
  for (const char* name : kRequiredColumns) {
    if (!columns.contains(name))
      return Failf("link.csv: нет колонки %s", name);
  }
  auto column = [&](const char* name) -> std::optional<std::size_t> {
    auto it = columns.find(name);
    if (it == columns.end())
      return std::nullopt;
    return it->second;
  };
  const std::size_t cPath = *column("relativePath"), cHash = *column("hash"),
                    cSize = *column("size"), cArchiveSize = *column("archiveSize"),
                    cModified = *column("lastUpdateFile"), cForce = *column("force");
  const auto cSHA = column("sha256"), cArchive = column("archive"),
             cArchiveHash = column("archiveHash"), cCompression = column("compression");

  std::vector<Entry> entries;
  std::unordered_set<std::string> seen;  // the paths in lower case
  // `number` counts records, the header being 1. Blank lines and line breaks inside quotes are not
  // counted, so it can differ from the physical line that the CSV errors report.
  for (std::int64_t number = 2;; ++number) {
    auto more = csv.next(record);
    if (!more)
      return Fail(more.error());
    if (!*more)
      break;
    if (record.size() != width)
      return Failf("link.csv: число колонок в строке %d", number);
    // An absent optional column reads as one shared empty string; a returned reference is valid
    // only until the next record is read.
    auto optional = [&](const std::optional<std::size_t>& c) -> const std::string& {
      static const std::string kEmpty;
      return c ? record[*c] : kEmpty;
    };

    Entry e;
    // The path must pass SafeRelative, and its result is what is stored. The duplicate test uses
    // the LowerPath form, so "Data/A.txt" and "data/a.txt" collide.
    auto path = SafeRelative(record[cPath]);
    if (!path)
      return Fail(pathError(number, record[cPath], path.error()));
    e.Path = std::move(*path);
    std::string lower = LowerPath(e.Path);
    if (!seen.insert(std::move(lower)).second)
      return Failf("дублирующийся путь: %s", e.Path);

    // Size may be 0 for an empty file, but an archive must be at least one byte.
    auto size = ParseInt64(record[cSize]);
    if (!size || *size < 0)
      return Failf("неверный размер: %s", e.Path);
    e.Size = *size;
    auto archiveSize = ParseInt64(record[cArchiveSize]);
    if (!archiveSize || *archiveSize < 1)
      return Failf("неверный размер архива: %s", e.Path);
    e.ArchiveSize = *archiveSize;

    // Hashes are lowercased before checking, so uppercase hex is accepted and stored lowercased.
    // The xxHash64 is 16 digits and required; the two SHA-256 values are 64 digits or empty.
    e.Hash = LowerASCII(record[cHash]);
    if (!IsLowerHex(e.Hash, 16))
      return Failf("неверный xxHash64: %s", e.Path);
    e.SHA256 = LowerASCII(optional(cSHA));
    if (!e.SHA256.empty() && !IsLowerHex(e.SHA256, 64))
      return Fail(Error("неверный SHA-256"));
    e.ArchiveHash = LowerASCII(optional(cArchiveHash));
    if (!e.ArchiveHash.empty() && !IsLowerHex(e.ArchiveHash, 64)) {
      return Fail(Error("неверный SHA-256 архива"));
    }
    // The archive name is checked with SafeRelative but stored exactly as written.
    e.Archive = optional(cArchive);
    if (!e.Archive.empty()) {
      if (auto a = SafeRelative(e.Archive); !a)
        return Fail(pathError(number, e.Archive, a.error()));
    }

    // Only the exact strings "0" and "1" are accepted.
    const std::string& force = record[cForce];
    if (force != "0" && force != "1")
      return Failf("force должен быть 0 или 1: %s", e.Path);
    e.Force = force == "1";

    // An empty or unparsable lastUpdateFile is not an error: a default Timestamp is stored
    // instead.
    e.Modified = ParseRFC3339(record[cModified]).value_or(Timestamp());

    const std::string& compression = optional(cCompression);
    // An empty field leaves the Entry's default level; otherwise only 0 to 9 are accepted.
    if (!compression.empty()) {
      auto level = ParseInt64(compression);
      if (!level || *level < 0 || *level > 9)
        return Failf("неверный уровень сжатия: %s", e.Path);
      e.CompressionLevel = static_cast<int>(*level);
    }

    entries.push_back(std::move(e));
    // The count is checked after each record, so an oversized list fails as soon as it passes
    // kMaxManifestEntries, without the rest being read.
    if (entries.size() > kMaxManifestEntries)
      return Fail(Error("слишком большой список файлов"));
  }

  // A listed file may not also be a folder of another listed file.
  for (const auto& lower : seen) {
    // Each '/' marks a parent folder, and a parent that is itself a listed path refuses the list;
    // for example, "a" and "a/b.txt" clash at the first slash. The error shows the lowercased
    // path.
    for (std::size_t slash = lower.find('/'); slash != std::string::npos;
         slash = lower.find('/', slash + 1)) {
      if (seen.contains(lower.substr(0, slash)))
        return Failf("конфликт файла и папки: %s", lower);
    }
  }
  // A header with no records after it is refused.
  if (entries.empty())
    return Fail(Error("список файлов пуст; проверьте папку клиента и исключения"));
  return entries;
}

Result<std::vector<Entry>> ReadManifest(std::string_view bytes) {
  stringReader in(bytes);
  return ReadManifest(in);
}

Result<std::vector<Entry>> ReadManifestWithinLimit(Reader& in) {
  limitReader limited(in, kMaxManifestBytes);
  return ReadManifest(limited);
}

std::string FormatManifest(const std::vector<Entry>& entries) {
  std::string out = kManifestHeader;
  out += '\n';
  // The 200 bytes per entry only sizes the reservation; the string grows past it as needed.
  out.reserve(entries.size() * 200 + out.size());
  for (const auto& e : entries) {
    appendField(out, e.Path);
    out += ',';
    appendField(out, e.Hash);
    out += ',';
    out += std::to_string(e.Size);
    out += ',';
    out += std::to_string(e.ArchiveSize);
    out += ',';
    out += FormatRFC3339Nano(e.Modified);
    out += ',';
    out += e.Force ? '1' : '0';
    out += ',';
    appendField(out, e.SHA256);
    out += ',';
    appendField(out, e.Archive);
    out += ',';
    appendField(out, e.ArchiveHash);
    out += ',';
    // Numbers, the time and force are written bare, never quoted. A negative CompressionLevel
    // leaves the last field empty, which ReadManifest reads back as no level.
    if (e.CompressionLevel >= 0)
      out += std::to_string(e.CompressionLevel);
    out += '\n';
  }
  return out;
}

bool protectedPath(std::string_view path) {
  static constexpr std::array<std::string_view, 14> kServiceFiles = {
      ".launcher-update.lock", ".pack.lock",   "sets.cfg",
      "settings.cfg",          "admin.cfg",    "preferences.cfg",
      "settings.json",         "admin.exe",    "launcher.exe",
      "launcher.template.exe", "patchcli.exe", "launcher.json",
      "archive.csv",           "link.csv"};
  // Case and separators are normalised first. fonts.txt and anything under .launcher-cache/ or
  // .git/ are protected only at the root, while the ".update-" and ".write-" prefixes and the
  // service names match the last component at any depth.
  std::string p = LowerPath(ForwardSlashes(path));
  std::string_view last = p;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos)
    last.remove_prefix(slash + 1);
  if (p == "fonts.txt" || p.starts_with(".launcher-cache/") || p.starts_with(".git/"))
    return true;
  if (last.starts_with(".update-") || last.starts_with(".write-"))
    return true;
  return std::find(kServiceFiles.begin(), kServiceFiles.end(), last) != kServiceFiles.end();
}

}  // namespace kestrune
