/*
 * Fuzzes both FTP listing parsers with the same input. Each entry parsed from MLSD or LIST must
 * have a real name with no line end, a size of at least -1 and a time no earlier than 1970. The
 * entries, written out again as MLSD by asMLSD, must parse back equal field by field. LIST is
 * given a fixed current time, so the same input always gives the same result.
 */
#include <cstdio>

#include "core/patch/ftp_listing.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

namespace {

// A fixed "now" keeps a run repeatable: 2026-12-17 12:00:00 UTC.
constexpr std::int64_t kNow = 1797508800;

// Unix seconds as MLSD's "YYYYMMDDHHMMSS" (days to date after H. Hinnant's
// civil_from_days).
std::string mlsdTime(std::int64_t t) {
  // t is split into whole days and seconds within the day. Callers only pass positive times, so
  // both parts are non-negative.
  std::int64_t days = t / 86400, secs = t % 86400;
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  // Each field is zero-padded to a fixed width, so the text is always fourteen digits for years
  // 0000 to 9999.
  std::snprintf(text, sizeof text, "%04lld%02lld%02lld%02lld%02lld%02lld",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return text;
}

// The entries as a server would list them in MLSD.
std::string asMLSD(const std::vector<RemoteEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.directory ? "type=dir;" : "type=file;";
    // A size of -1 means none is known, so no size fact is written and the entry reads back with
    // its size still absent.
    if (e.size >= 0)
      out += "size=" + std::to_string(e.size) + ";";
    // Only a positive time is written, so a zero time also round-trips as absent.
    if (e.modified > 0)
      out += "modify=" + mlsdTime(e.modified) + ";";
    // MLSD separates the facts from the name with a single space, so a name may itself hold spaces
    // or semicolons.
    out += " " + e.name + "\r\n";
  }
  return out;
}

// Returns the first fault found among the entries, named after the parser that produced them, or
// an empty string if there is none.
std::string checkEntries(const std::vector<RemoteEntry>& entries, std::string_view parser) {
  for (const auto& e : entries) {
    const std::string where = std::string(parser) + " entry \"" + e.name + "\"";
    if (e.name.empty() || e.name == "." || e.name == "..")
      return std::string(parser) + " listed the entry \"" + e.name + "\"";
    if (e.name.find('\n') != std::string::npos)
      return where + ": the name holds a line end";
    if (e.size < -1)
      return where + ": a size below -1";
    if (e.modified < 0)
      return where + ": a time before 1970";
  }
  // Written out as MLSD, the entries read back the same.
  auto again = parseMLSD(asMLSD(entries));
  if (!again)
    return std::string(parser) + " entries written as MLSD do not read back";
  if (again->size() != entries.size())
    return std::string(parser) + " entries written as MLSD read back as another number";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto &a = entries[i], &b = (*again)[i];
    if (a.name != b.name || a.directory != b.directory || a.size != b.size ||
        a.modified != b.modified) {
      return std::string(parser) + " entry \"" + a.name + "\" written as MLSD read back changed";
    }
  }
  return {};
}

}  // namespace

std::string FTPListing(std::string_view input) {
  auto mlsd = parseMLSD(input);
  if (mlsd) {
    if (auto fault = checkEntries(*mlsd, "MLSD"); !fault.empty())
      return fault;
  }
  // LIST is tried on the same input whether or not MLSD accepted it.
  auto list = parseLIST(input, kNow);
  if (list) {
    for (const auto& e : *list) {
      // A leading space in a LIST name means the column separator was kept as part of the name.
      if (e.name.starts_with(' '))
        return "LIST entry \"" + e.name + "\" starts with the space before it";
    }
    if (auto fault = checkEntries(*list, "LIST"); !fault.empty())
      return fault;
  }
  return {};
}

}  // namespace kestrune::fuzz
