/*
 * Keeps the publishing record under the output folder's record folder: per target, a JSON history
 * of published lists plus an append-only journal of upload temporaries, and one shared copy of
 * every list's bytes named by its SHA-256. Each target's folder is named from a digest of where it
 * stores archives, so its history and journal land in the same place on every run.
 * publishHistory::Add writes the list copy before the history entry that names it, and fails
 * without touching the history if the copy cannot be written. dropUnusedLists reads every target's
 * history and deletes the copies none of them names.
 */
#include "core/patch/publish_record.h"

#include <nlohmann/json.hpp>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"

namespace kestrune {
namespace {

constexpr const char* kListsFolder = "lists";
constexpr const char* kHistoryFile = "history.json";
constexpr const char* kJournalFile = "temporaries.txt";
constexpr const char* kListSuffix = ".csv";
constexpr const char* kBrokenRecordText = "запись о публикациях повреждена: %s";
// The record is small; the journal grows by two lines per upload.
constexpr std::int64_t kMaxRecordBytes = 16 << 20;
// 256 << 20 is 268,435,456 bytes, which still fits in an int before widening.
constexpr std::int64_t kMaxJournalBytes = 256 << 20;

std::filesystem::path listsFolder(const std::filesystem::path& output) {
  return output / kPublishRecordFolder / kListsFolder;
}

// A missing file is a target never published and yields an empty history. Any other read error is
// passed on, and malformed JSON or a malformed entry fails with the file named.
Result<std::vector<publishedList>> readHistory(const std::filesystem::path& file) {
  auto bytes = ReadFileBytes(file, kMaxRecordBytes);
  if (!bytes) {
    if (bytes.error().Is(Errc::kNotFound))
      return std::vector<publishedList>();
    return Fail(bytes.error());
  }
  // Without exceptions, bad JSON parses to a discarded value, which the is_object check below
  // rejects.
  nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  std::vector<publishedList> out;
  if (!doc.is_object() || !doc["lists"].is_array())
    return Failf(kBrokenRecordText, file);
  for (const auto& item : doc["lists"]) {
    if (!item.is_object() || !item["time"].is_number_integer() || !item["sha256"].is_string())
      return Failf(kBrokenRecordText, file);
    publishedList l;
    l.time = item["time"].get<std::int64_t>();
    l.sha256 = item["sha256"].get<std::string>();
    // The digest becomes the file name lists/<sha256>.csv, so anything other than 64 lowercase hex
    // characters is refused.
    if (l.sha256.size() != 64 ||
        l.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return Failf(kBrokenRecordText, file);
    }
    out.push_back(std::move(l));
  }
  return out;
}

Status writeHistory(const std::filesystem::path& folder, const std::vector<publishedList>& lists) {
  nlohmann::json doc = nlohmann::json::object();
  doc["lists"] = nlohmann::json::array();
  for (const auto& l : lists)
    doc["lists"].push_back({{"time", l.time}, {"sha256", l.sha256}});
  if (auto s = CreateDirectories(folder); !s)
    return s;
  // The atomic replace means a reader sees either the whole old history or the whole new one.
  return atomicWrite(folder / kHistoryFile, doc.dump(1), kModePublic, AtomicReplace);
}

}  // namespace

// An sftp target with port 0 hashes "sftp|host|22|/dir", the same text as one with port 22 set
// explicitly. Only the first 16 hex characters of the digest name the folder.
std::filesystem::path targetRecordFolder(const std::filesystem::path& output,
                                         const Target& target) {
  std::int64_t port = target.Port;
  if (port == 0)
    port = target.Protocol == "sftp" ? 22 : 21;
  std::string where =
      Format("%s|%s|%d|%s", target.Protocol, target.Host, port, target.RemoteDirectory);
  return output / kPublishRecordFolder / PathFromText(SHA256Hex(where).substr(0, 16));
}

Result<publishHistory> publishHistory::Load(const std::filesystem::path& output,
                                            const Target& target) {
  publishHistory h;
  h.output_ = output;
  h.folder_ = targetRecordFolder(output, target);
  auto lists = readHistory(h.folder_ / kHistoryFile);
  if (!lists)
    return Fail(lists.error());
  h.lists_ = std::move(*lists);
  return h;
}

// The new list goes to the front to keep newest first. lists_ changes only after the file is
// written, so memory matches disk when writing fails.
Status publishHistory::Add(std::string_view bytes, std::int64_t time) {
  publishedList l{time, SHA256Hex(bytes)};
  auto copy = listsFolder(output_) / PathFromText(l.sha256 + kListSuffix);
  if (auto s = CreateDirectories(copy.parent_path()); !s)
    return s;
  // A copy that is missing, unreadable or of another size is rewritten. An existing copy of the
  // same size is taken as these bytes, since its name is their digest.
  if (auto st = StatFollow(copy); !st || st->size != static_cast<std::int64_t>(bytes.size())) {
    if (auto s = atomicWrite(copy, bytes, kModePublic, AtomicReplace); !s)
      return s;
  }
  std::vector<publishedList> next = lists_;
  next.insert(next.begin(), l);
  if (auto s = writeHistory(folder_, next); !s)
    return s;
  lists_ = std::move(next);
  return {};
}

// A count of 0 writes an empty history, and a count at or above the current size writes nothing.
Status publishHistory::Keep(std::size_t count) {
  if (lists_.size() <= count)
    return {};
  std::vector<publishedList> next(lists_.begin(), lists_.begin() + static_cast<long>(count));
  if (auto s = writeHistory(folder_, next); !s)
    return s;
  lists_ = std::move(next);
  return {};
}

Result<std::vector<Entry>> publishHistory::Entries(const publishedList& list) const {
  return LoadManifest(listsFolder(output_) / PathFromText(list.sha256 + kListSuffix));
}

std::filesystem::path temporaryJournalFile(const std::filesystem::path& output,
                                           const Target& target) {
  return targetRecordFolder(output, target) / kJournalFile;
}

// Replays the journal: "+name" marks a temporary present and "-name" marks it gone. For example,
// "+x\n+y\n-x\n" yields just y. Lines shorter than two characters are ignored.
Result<std::vector<std::string>> temporaryJournal::Pending() const {
  auto bytes = ReadFileBytes(file_, kMaxJournalBytes);
  if (!bytes) {
    if (bytes.error().Is(Errc::kNotFound))
      return std::vector<std::string>();
    return Fail(bytes.error());
  }
  std::vector<std::string> order;
  std::set<std::string> present;
  std::size_t start = 0;
  while (start < bytes->size()) {
    std::size_t end = bytes->find('\n', start);
    // A line cut by a kill has no line end and is left out.
    if (end == std::string::npos)
      break;
    std::string_view line(bytes->data() + start, end - start);
    start = end + 1;
    if (line.size() < 2)
      continue;
    std::string name(line.substr(1));
    if (line[0] == '+') {
      if (present.insert(name).second)
        order.push_back(name);
    } else if (line[0] == '-') {
      present.erase(name);
    }
  }
  std::vector<std::string> out;
  for (auto& n : order) {
    if (present.contains(n))
      out.push_back(std::move(n));
  }
  return out;
}

// The lock serializes parallel upload sessions. The file is opened lazily and positioned at its
// end so lines are appended.
void temporaryJournal::Record(std::string_view temp, bool present) {
  std::lock_guard lock(mu_);
  // After the first failure, later records are dropped and the error is kept for status().
  if (failed_)
    return;
  if (!out_.valid()) {
    auto made = CreateDirectories(file_.parent_path());
    auto f = made ? OpenOrCreate(file_) : Result<File>(Fail(made.error()));
    if (f) {
      auto size = f->Size();
      if (size && f->Seek(*size))
        out_ = std::move(*f);
      else
        f = Fail(size ? Error("seek") : size.error());
    }
    if (!f) {
      failed_ = f.error();
      return;
    }
  }
  std::string line;
  line += present ? '+' : '-';
  line += temp;
  line += '\n';
  if (auto s = out_.Write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}); !s)
    failed_ = s.error();
}

// Closing the handle makes the next Record reopen the rewritten file, and clearing the failure
// lets recording resume.
Status temporaryJournal::Reset(const std::vector<std::string>& pending) {
  std::lock_guard lock(mu_);
  out_.reset();
  failed_.reset();
  // No pending names means no journal file at all.
  if (pending.empty())
    return RemoveFile(file_);
  std::string text;
  for (const auto& p : pending)
    text += "+" + p + "\n";
  if (auto s = CreateDirectories(file_.parent_path()); !s)
    return s;
  return atomicWrite(file_, text, kModePublic, AtomicReplace);
}

Status temporaryJournal::status() const {
  std::lock_guard lock(mu_);
  if (failed_)
    return Fail(*failed_);
  return {};
}

// Every record entry except the lists folder is read as a target folder. One unreadable history
// fails the whole call, so dropUnusedLists then removes nothing.
Result<std::set<std::string>> listsInUse(const std::filesystem::path& output) {
  std::set<std::string> used;
  auto names = FolderNames(output / kPublishRecordFolder);
  if (!names)
    return Fail(names.error());
  for (const auto& n : *names) {
    if (n == Widen(kListsFolder))
      continue;
    auto lists = readHistory(output / kPublishRecordFolder / n / kHistoryFile);
    if (!lists)
      return Fail(lists.error());
    for (const auto& l : *lists)
      used.insert(l.sha256);
  }
  return used;
}

Status dropUnusedLists(const std::filesystem::path& output) {
  auto used = listsInUse(output);
  if (!used)
    return Fail(used.error());
  auto names = FolderNames(listsFolder(output));
  if (!names)
    return Fail(names.error());
  for (const auto& n : *names) {
    std::string name = Narrow(n);
    if (!name.ends_with(kListSuffix))
      continue;
    // The suffix is stripped so the file name can be compared with the digests the histories hold.
    if (!used->contains(name.substr(0, name.size() - std::string_view(kListSuffix).size()))) {
      // The first removal that fails stops the sweep and is returned.
      if (auto s = RemoveFile(listsFolder(output) / n); !s)
        return s;
    }
  }
  return {};
}

}  // namespace kestrune
