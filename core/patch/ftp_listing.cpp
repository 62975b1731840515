#include "core/patch/ftp_listing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>

namespace kestrune {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// A time of day without a year is last year's when it would lie further
// ahead of now than this (a server clock a little ahead of ours is fine).
constexpr std::int64_t kAheadAllowance = kSecondsPerDay;
// The years a listing's time may name: four digits from the Unix epoch on.
constexpr std::int64_t kFirstYear = 1970;
constexpr std::int64_t kLastYear = 9999;

// Calls `fn` with every line of a listing, a CR before the LF dropped.
template <class Fn>
void forEachLine(std::string_view body, Fn fn) {
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos)
      end = body.size();
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    fn(line);
  }
}

// Days from 1970-01-01 to the proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const int shifted = month > 2 ? month - 3 : month + 9;
  const std::int64_t dayOfYear = (153 * shifted + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool leapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// The Unix seconds of a UTC time whose every field is in range, or 0 (the
// listing did not say) for a field out of range: a wrong time is worse than
// none, since pruning goes by it.
std::int64_t unixTime(std::int64_t year, int month, int day, int hour, int minute, int second) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return 0;
  }
  const std::int64_t at =
      daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // A leap second at the very end of the last year would lead out of it.
  return at < daysFromCivil(kLastYear + 1, 1, 1) * kSecondsPerDay ? at : 0;
}

int number(std::string_view text) {
  std::int64_t v = parseCount(text);
  return v > 99999 ? -1 : static_cast<int>(v);
}

// The current year in UTC of Unix seconds `now`.
std::int64_t yearOf(std::int64_t now) {
  std::int64_t year = std::clamp(kFirstYear + now / (365 * kSecondsPerDay), kFirstYear, kLastYear);
  while (year > kFirstYear && daysFromCivil(year, 1, 1) * kSecondsPerDay > now)
    --year;
  while (year < kLastYear && daysFromCivil(year + 1, 1, 1) * kSecondsPerDay <= now)
    ++year;
  return year;
}

}  // namespace

std::int64_t parseCount(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && v >= 0 ? v : -1;
}

std::int64_t parseMLSDTime(std::string_view text) {
  if (text.size() < 14)
    return 0;
  return unixTime(parseCount(text.substr(0, 4)), number(text.substr(4, 2)),
                  number(text.substr(6, 2)), number(text.substr(8, 2)), number(text.substr(10, 2)),
                  number(text.substr(12, 2)));
}

std::int64_t parseLISTTime(std::string_view month,
                           std::string_view day,
                           std::string_view rest,
                           std::int64_t now) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int mon = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (month == kMonths[i])
      mon = static_cast<int>(i) + 1;
  }
  const int mday = number(day);
  if (mon == 0 || mday < 1)
    return 0;
  if (rest.size() == 5 && rest[2] == ':') {
    const int hour = number(rest.substr(0, 2));
    const int minute = number(rest.substr(3, 2));
    const std::int64_t year = yearOf(now);
    std::int64_t at = unixTime(year, mon, mday, hour, minute, 0);
    if (at > now + kAheadAllowance)
      at = unixTime(year - 1, mon, mday, hour, minute, 0);
    return at;
  }
  return unixTime(parseCount(rest), mon, mday, 0, 0, 0);
}

Result<std::vector<RemoteEntry>> parseMLSD(std::string_view body) {
  std::vector<RemoteEntry> out;
  forEachLine(body, [&](std::string_view line) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
      return;
    std::string facts(line.substr(0, space));
    for (char& c : facts)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    RemoteEntry e;
    e.name = line.substr(space + 1);
    // A line with facts and no name names nothing the console could open.
    if (e.name.empty() || e.name == "." || e.name == "..")
      return;
    bool file = false;
    std::string_view rest = facts;
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view fact = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = fact.find('=');
      if (eq == std::string_view::npos)
        continue;
      std::string_view key = fact.substr(0, eq), value = fact.substr(eq + 1);
      if (key == "type") {
        e.directory = value == "dir";
        file = value == "file";
      } else if (key == "size") {
        e.size = parseCount(value);
      } else if (key == "modify") {
        e.modified = parseMLSDTime(value);
      }
    }
    if (e.directory || file)
      out.push_back(std::move(e));
  });
  return out;
}

Result<std::vector<RemoteEntry>> parseLIST(std::string_view body, std::int64_t now) {
  std::vector<RemoteEntry> out;
  forEachLine(body, [&](std::string_view line) {
    if (line.empty() || (line[0] != 'd' && line[0] != '-'))
      return;
    std::array<std::string_view, 8> fields;
    std::size_t pos = 0;
    for (auto& field : fields) {
      pos = line.find_first_not_of(' ', pos);
      if (pos == std::string_view::npos)
        return;
      std::size_t stop = line.find(' ', pos);
      field =
          line.substr(pos, stop == std::string_view::npos ? std::string_view::npos : stop - pos);
      pos = stop;
    }
    if (pos == std::string_view::npos)
      return;
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos)
      return;
    RemoteEntry e;
    e.name = line.substr(pos);
    if (e.name == "." || e.name == "..")
      return;
    e.directory = line[0] == 'd';
    e.size = parseCount(fields[4]);
    e.modified = parseLISTTime(fields[5], fields[6], fields[7], now);
    out.push_back(std::move(e));
  });
  return out;
}

}  // namespace kestrune
