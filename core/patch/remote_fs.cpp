/*
 * Resolves ftp.N settings into connection plans, opens and tests target sessions, lists remote
 * folders for the browser, and holds the protocol-independent upload logic shared by FTP and SFTP.
 * connectTarget checks the plan and cancellation before handing it to a protocol's connect
 * function. renamingFS::put uploads to a name.upload-NONCE temporary, reports it to the journal
 * before and after, and renames it into place. Tidy later recognises those temporaries and
 * .replaced- files by their 16-hex-digit suffix. Temporaries that an aborted session could not
 * delete are queued under a mutex for a fresh session to remove.
 */
#include "core/patch/remote_fs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>

#include <windows.h>
// After windows.h, which defines its types.
#include <shlwapi.h>

#include "core/base/ascii.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/process.h"

namespace kestrune {
namespace {

// Texts of the connection checks. They name the admin.cfg keys to fix.
constexpr const char* kHostUserText = "укажите ftp.%d.host и ftp.%d.user";
// A missing password names every way to give one: the protected store (from
// the command line or the console's field) and the environment variable.
constexpr const char* kEnvMissingText =
    "не задана переменная окружения %s (ftp.%d.password_environment_variable); либо сохраните "
    "пароль командой kestrune-cli passwords set \"%s\" %d или в поле «Пароль» консоли";
constexpr const char* kPasswordMissingText =
    "нет пароля для ftp.%d: сохраните его командой kestrune-cli passwords set \"%s\" %d или в "
    "поле «Пароль» консоли, либо задайте ftp.%d.password_environment_variable";
constexpr const char* kUnknownProtocolText = "неизвестный протокол: %s (ftp.%d.protocol)";
constexpr const char* kHostKeyRequiredText =
    "для SFTP укажите ftp.%d.host_key_sha256 сервера (вида SHA256:...)";
constexpr const char* kCredentialsRequiredText =
    "для SFTP ftp.%d нужен пароль или ключ: сохраните пароль командой kestrune-cli passwords set "
    "\"%s\" %d или в поле «Пароль» консоли, либо задайте password_environment_variable или "
    "private_key_file этой цели";
// FTP users that log in without a password.
constexpr std::string_view kAnonymousUsers[] = {"anonymous", "ftp"};
constexpr const char* kKeyFileText = "не удалось прочитать ключ ftp.%d.private_key_file: %w";
constexpr const char* kUnknownTargetText = "нет цели публикации ftp.%d в admin.cfg";
constexpr std::string_view kHostKeyPrefix = "SHA256:";
// A private key file is small; anything larger is not one.
constexpr std::int64_t kMaxKeyFileBytes = 1 << 20;

}  // namespace

// Targets are numbered from 1, so number N is element N-1; 0, negatives and numbers past the end
// all give the unknown-target error.
Result<const Target*> TargetAt(const Settings& settings, int number) {
  const auto& all = settings.Packer.Targets;
  if (number < 1 || static_cast<std::size_t>(number) > all.size())
    return Failf(kUnknownTargetText, number);
  return &all[static_cast<std::size_t>(number - 1)];
}

Result<targetPlan> planTarget(const Settings& settings, int n) {
  auto found = TargetAt(settings, n);
  if (!found)
    return Fail(found.error());
  const Target& target = **found;
  targetPlan plan;
  plan.number = n;
  // Separators and line breaks in the host are rejected along with an empty host or user, so the
  // host stays usable as a plain host name in the address built below.
  if (target.Host.empty() || target.User.empty() ||
      target.Host.find_first_of("/\\\r\n") != std::string::npos) {
    return Failf(kHostUserText, n, n);
  }
  plan.protocol = target.Protocol;
  plan.host = target.Host;
  plan.user = target.User;
  plan.port = target.Port;
  if (plan.port == 0)
    plan.port = target.Protocol == kProtocolSFTP ? kDefaultSFTPPort : kDefaultFTPPort;
  // A host containing ':' is taken as IPv6 and bracketed: host "::1" with port 22 gives
  // "[::1]:22", while "example.org" with port 0 under FTP gives "example.org:21".
  plan.address = target.Host.find(':') != std::string::npos
                     ? "[" + target.Host + "]:" + std::to_string(plan.port)
                     : target.Host + ":" + std::to_string(plan.port);
  const std::string adminFile = settings.File.empty() ? "admin.cfg" : settings.File;
  // A password set directly on the target wins; the environment variable is read only without one,
  // and naming a variable that is unset or empty is an error.
  if (!target.Password.empty()) {
    plan.password = target.Password;
  } else if (!target.PasswordEnv.empty()) {
    plan.password = EnvironmentValue(target.PasswordEnv);
    if (plan.password.empty())
      return Failf(kEnvMissingText, target.PasswordEnv, n, adminFile, n);
  }
  // The idle limit is kept between 1 and 3600 seconds: a timeout of 0 becomes 1 and 7200 becomes
  // 3600.
  plan.idleSeconds =
      static_cast<int>(std::clamp<std::int64_t>(settings.Update.TimeoutSeconds, 1, 3600));
  if (target.Protocol == kProtocolFTP || target.Protocol == kProtocolFTPS) {
    // Without a password the server's refusal would not say where one goes.
    const bool anonymous =
        std::ranges::find(kAnonymousUsers, LowerASCII(target.User)) != std::end(kAnonymousUsers);
    if (plan.password.empty() && !anonymous)
      return Failf(kPasswordMissingText, n, adminFile, n, n);
    return plan;
  }
  // Only FTP and FTPS return early, so any protocol other than SFTP is rejected here, after the
  // host and password checks.
  if (target.Protocol != kProtocolSFTP)
    return Failf(kUnknownProtocolText, target.Protocol, n);

  if (target.HostKey.size() < 7 || !target.HostKey.starts_with(kHostKeyPrefix)) {
    return Failf(kHostKeyRequiredText, n);
  }
  plan.hostKey = target.HostKey;
  if (plan.password.empty() && target.PrivateKey.empty()) {
    return Failf(kCredentialsRequiredText, n, adminFile, n);
  }
  if (!target.PrivateKey.empty()) {
    // The key path is resolved through the settings, and the read is capped at kMaxKeyFileBytes,
    // so an oversized file fails with the key-file error.
    auto text = ReadFileBytes(PathFromText(settings.Resolve(target.PrivateKey)), kMaxKeyFileBytes);
    if (!text)
      return Failf(kKeyFileText, n, text.error());
    plan.privateKey = std::move(*text);
  }
  return plan;
}

Result<std::unique_ptr<remoteFS>> connectTarget(const CancelToken& token,
                                                const Settings& settings,
                                                int number) {
  // The plan is checked before the cancel token, so configuration errors are reported even for a
  // cancelled operation, and nothing is dialed when either fails.
  auto plan = planTarget(settings, number);
  if (!plan)
    return Fail(plan.error());
  if (auto s = token.Check(); !s)
    return Fail(s.error());
  // Everything that is not SFTP here is FTP or FTPS, because planTarget rejected every other
  // protocol.
  if (plan->protocol == kProtocolSFTP)
    return connectSFTP(token, *plan);
  return connectFTP(token, *plan);
}

Status TestTarget(const CancelToken& token, const Settings& settings, int number) {
  auto fs = connectTarget(token, settings, number);
  if (!fs)
    return Fail(fs.error());
  (*fs)->Close();
  return {};
}

// StrCmpLogicalW ignores case and compares digit runs as numbers, so "file2" sorts before
// "file10". Names it calls equal fall back to byte order, giving sort a strict, repeatable order.
bool explorerLess(std::string_view a, std::string_view b) {
  std::wstring wa = Widen(a), wb = Widen(b);
  int order = StrCmpLogicalW(wa.c_str(), wb.c_str());
  if (order != 0)
    return order < 0;
  return a < b;  // names equal to the eye keep one order
}

Result<std::vector<RemoteItem>> ListRemote(const CancelToken& token,
                                           const Settings& settings,
                                           std::string_view dir,
                                           int number) {
  auto fs = connectTarget(token, settings, number);
  if (!fs)
    return Fail(fs.error());
  Result<std::vector<RemoteEntry>> entries;
  {
    abortWatch watch(token, **fs);
    entries = (*fs)->ListDir(dir);
  }
  (*fs)->Close();
  if (!entries) {
    // After a cancel the listing fails because the connection was broken, so the cancellation
    // error is returned in place of that failure.
    if (auto err = token.Err())
      return Fail(*err);
    return Fail(entries.error());
  }
  std::vector<RemoteItem> items;
  for (const auto& e : *entries) {
    if (e.directory)
      items.push_back({e.name, true});
  }
  std::sort(items.begin(), items.end(),
            [](const RemoteItem& a, const RemoteItem& b) { return explorerLess(a.Name, b.Name); });
  return items;
}

Result<std::string> nonce() {
  // Eight random bytes give the sixteen lower-case hex digits that beforeNonce requires of a
  // temporary's suffix.
  std::array<std::uint8_t, 8> bytes{};
  if (auto s = RandomBytes(bytes); !s)
    return Fail(s.error());
  return HexLower(bytes);
}

std::string cleanRemotePath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  const bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= runs one more pass for the part after the last '/', which may be empty. Traces:
  // "a/./b/../c" gives "a/c", "a/b/" gives "a/b", "/../x" gives "/x" (".." cannot climb above the
  // root), and "../a" stays "../a" because a relative path keeps leading "..".
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos)
      end = p.size();
    std::string part = p.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i)
      out += '/';
    out += parts[i];
  }
  return out;
}

Status sourceReader::Open(const UploadSource& source) {
  // Bytes held in memory take precedence over the file. The pointed-to string must outlive the
  // reader, since only the pointer is kept.
  if (source.bytes) {
    bytes_ = source.bytes;
    size_ = static_cast<std::int64_t>(bytes_->size());
    return {};
  }
  auto f = OpenForRead(source.file);
  if (!f)
    return Fail(f.error());
  auto size = f->Size();
  if (!size)
    return Fail(size.error());
  file_ = std::move(*f);
  size_ = *size;
  return {};
}

Result<std::size_t> sourceReader::Read(std::span<std::uint8_t> buf) {
  if (!bytes_)
    return file_.Read(buf);
  // The memory path copies at most what is left after offset_, so at the end it returns 0 bytes.
  std::size_t n = std::min(buf.size(), bytes_->size() - offset_);
  std::memcpy(buf.data(), bytes_->data() + offset_, n);
  offset_ += n;
  return n;
}

namespace {

// The part before `infix` + 16 hex digits at the end of `name`, or "".
std::string beforeNonce(std::string_view name, std::string_view infix) {
  // rfind uses the last infix in the name: "link.csv.upload-0123456789abcdef" gives "link.csv". An
  // infix at position 0 would leave an empty final name, so it does not count, and upper-case hex
  // is rejected.
  auto at = name.rfind(infix);
  if (at == std::string_view::npos || at == 0)
    return {};
  std::string_view suffix = name.substr(at + infix.size());
  if (suffix.size() != 16 || suffix.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return {};
  return std::string(name.substr(0, at));
}

}  // namespace

bool isUploadTemporary(std::string_view name) {
  return !beforeNonce(name, kUploadInfix).empty();
}

std::string replacedOriginal(std::string_view name) {
  return beforeNonce(name, kReplacedInfix);
}

Status renamingFS::Tidy(std::string_view dir, std::vector<RemoteEntry>& listing) {
  auto folder = resolve(dir);
  if (!folder)
    return Fail(folder.error());
  // The folder comes from resolve, and "" or "." means names are sent without a folder prefix.
  auto pathOf = [&](const std::string& name) {
    return folder->empty() || *folder == "." ? name
           : folder->ends_with('/')          ? *folder + name
                                             : *folder + "/" + name;
  };
  // The set holds every listed name, folders included, so a set-aside file whose original is still
  // present is seen as a finished replacement and is deleted.
  std::set<std::string> names;
  for (const auto& e : listing)
    names.insert(e.name);
  std::vector<RemoteEntry> kept;
  for (auto& e : listing) {
    if (e.directory) {
      kept.push_back(std::move(e));
      continue;
    }
    if (isUploadTemporary(e.name)) {
      // A temporary that is already gone counts as removed. Any other failure stops the tidy and
      // leaves the listing unchanged.
      if (auto s = Remove(pathOf(e.name)); !s && !s.error().Is(Errc::kNotFound))
        return s;
      journal(pathOf(e.name), false);
      continue;
    }
    if (std::string original = replacedOriginal(e.name); !original.empty()) {
      if (names.contains(original)) {
        if (auto s = Remove(pathOf(e.name)); !s && !s.error().Is(Errc::kNotFound))
          return s;
        continue;
      }
      // A replacement stopped between its two renames: the old file goes
      // back under its name, which players are reading.
      bool keep = false;
      // The keep flag is not used here. The listing entry takes the restored name, so the caller
      // sees the file under its final name.
      if (auto s = rename(pathOf(e.name), pathOf(original), keep); !s)
        return s;
      names.insert(original);
      e.name = original;
    }
    kept.push_back(std::move(e));
  }
  listing = std::move(kept);
  return {};
}

std::vector<std::string> remoteFS::TakeLeftovers() {
  std::lock_guard lock(mu_);
  // The leftovers are returned and emptied in one locked step, so a temporary queued by another
  // thread at the same moment is neither lost nor returned twice.
  return std::exchange(leftovers_, {});
}

void remoteFS::leftover(std::string temp) {
  std::lock_guard lock(mu_);
  leftovers_.push_back(std::move(temp));
}

Status renamingFS::PutObject(const CancelToken& token,
                             const UploadSource& source,
                             std::string_view remote,
                             const UploadProgress& progress) {
  // Objects and mutable files take the same path: an upload to a temporary followed by a rename,
  // which replaces in one step where the server can.
  return put(token, source, remote, progress);
}

Status renamingFS::PutFile(const CancelToken& token,
                           const UploadSource& source,
                           std::string_view remote,
                           const UploadProgress& progress) {
  return put(token, source, remote, progress);
}

namespace {

// Test hook: KESTRUNE_PUBLISH_KILL_AT=N ends the process at the Nth point of
// its uploads, as a kill there would. Every upload has four points: before
// its temporary is made, once half its bytes are sent, when all are sent
// (before the rename), and after the rename.
void killPoint() {
  // The variable is read once per process. An unset or non-numeric value parses to 0 and turns the
  // hook off.
  static const long long at =
      std::strtoll(EnvironmentValue("KESTRUNE_PUBLISH_KILL_AT").c_str(), nullptr, 10);
  if (at <= 0)
    return;
  // One atomic counter is shared by all uploads and threads, so N counts points across the whole
  // process.
  static std::atomic<long long> seen{0};
  if (seen.fetch_add(1) + 1 == at)
    TerminateProcess(GetCurrentProcess(), 9);
}

}  // namespace

Status renamingFS::put(const CancelToken& token,
                       const UploadSource& source,
                       std::string_view remote,
                       const UploadProgress& progress) {
  auto target = resolve(remote);
  if (!target)
    return Fail(target.error());
  auto slash = target->rfind('/');
  // Parent folders are created only when the path has a folder part; a name directly under the
  // root ("/x") or without a slash skips MkdirAll.
  if (slash != std::string::npos && slash > 0) {
    if (auto s = MkdirAll(target->substr(0, slash)); !s)
      return s;
  }
  auto suffix = nonce();
  if (!suffix)
    return Fail(suffix.error());
  const std::string temp = *target + std::string(kUploadInfix) + *suffix;
  // The journal is told before the temporary is created, so a kill from here onward still leaves a
  // record of the name.
  journal(temp, true);
  killPoint();
  // When the file cannot be stat'ed the size stays -1, so sent*2 >= size holds at the first
  // progress call and the half point fires there.
  std::int64_t size = -1;
  if (source.bytes) {
    size = static_cast<std::int64_t>(source.bytes->size());
  } else if (auto st = StatFollow(source.file); st) {
    size = st->size;
  }
  bool half = false;
  UploadProgress watched = [&](std::int64_t sent) {
    if (!half && sent * 2 >= size) {
      half = true;
      killPoint();
    }
    if (progress)
      progress(sent);
  };
  if (auto s = upload(token, source, temp, watched); !s) {
    discard(temp);
    if (auto err = token.Err())
      return Fail(*err);
    return s;
  }
  // An upload with no progress calls, such as an empty file, still passes its half point here,
  // keeping four points for every upload.
  if (!half)
    killPoint();
  killPoint();
  // A cancel that arrives after the last byte still stops the publish before the rename, and the
  // temporary is discarded.
  if (auto err = token.Err()) {
    discard(temp);
    return Fail(*err);
  }
  bool keep = false;
  if (auto s = rename(temp, *target, keep); !s) {
    // When rename sets keep, the temporary holds the only copy of the old file, so it is neither
    // deleted nor queued.
    if (!keep)
      discard(temp);
    if (auto err = token.Err())
      return Fail(*err);
    return s;
  }
  journal(temp, false);
  killPoint();
  return {};
}

void renamingFS::discard(const std::string& temp) {
  // An aborted session can send no more commands, so the temporary is queued for a fresh session,
  // and its journal entry stays present.
  if (aborted()) {
    leftover(temp);
    return;
  }
  auto removed = Remove(temp);
  // A temporary that was never created or is already gone counts as removed and leaves the
  // journal. Any other failed delete queues it as a leftover.
  if (removed || removed.error().Is(Errc::kNotFound)) {
    journal(temp, false);
    return;
  }
  leftover(temp);
}

}  // namespace kestrune
