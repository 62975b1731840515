#include "core/update/download.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/base/format.h"
#include "core/net/timer.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/platform/scoped.h"

namespace kestrune {

namespace {

constexpr const char* kArchiveSizeFormat = "размер архива: получено %d, ожидается %d";

// Tells how many bytes of the archive are held after every write.
class heldWriter final : public Writer {
 public:
  heldWriter(std::int64_t held, const HeldBytes& onHeld) : held_(held), onHeld_(onHeld) {}
  Status Write(std::span<const std::uint8_t> data) override {
    held_ += static_cast<std::int64_t>(data.size());
    if (onHeld_)
      onHeld_(held_);
    return {};
  }

 private:
  std::int64_t held_;
  const HeldBytes& onHeld_;
};

// Feeds the first `size` bytes of a partial download to the hash, so that a
// resumed download is read once and never hashed again as a whole.
Status hashPrefix(const CancelToken& token,
                  const std::filesystem::path& partial,
                  std::int64_t size,
                  SHA256Writer& sha) {
  auto f = OpenForRead(partial);
  if (!f)
    return Fail(f.error());
  FileReader in(*f);
  LimitedReader limited(in, size);
  auto n = Copy(token, sha, limited);
  if (!n)
    return Fail(n.error());
  if (*n != size)
    return Failf(kArchiveSizeFormat, *n, size);
  return {};
}

// "bytes FIRST-LAST/TOTAL"
bool parseContentRange(const std::string& value,
                       std::int64_t& first,
                       std::int64_t& last,
                       std::int64_t& total) {
  long long a = 0, b = 0, c = 0;
  char tail = 0;
  if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld%c", &a, &b, &c, &tail) != 3)
    return false;
  if (a < 0 || b < a || c <= b)
    return false;
  first = a;
  last = b;
  total = c;
  return true;
}

// Holds the reads of a download to the client's speed limit: each read asks
// the shared bucket for its bytes first and waits its turn, so the server
// is read (and, through the paused connection, sends) no faster than the
// limit allows. The idle timer is re-armed after a wait: waiting for the
// limit is not a silent server.
class limitedRateReader final : public Reader {
 public:
  limitedRateReader(Reader& inner,
                    TokenBucket& bucket,
                    const CancelToken& token,
                    Timer& timer,
                    std::chrono::milliseconds idle)
      : inner_(inner),
        bucket_(bucket),
        token_(token),
        timer_(timer),
        idle_(idle),
        readSize_(static_cast<std::size_t>(TokenBucket::ReadSizeFor(bucket.rate()))) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (buf.size() > readSize_)
      buf = buf.first(readSize_);
    const auto asked = static_cast<std::int64_t>(buf.size());
    if (auto wait = bucket_.Take(asked, TokenBucket::Clock::now());
        wait > TokenBucket::Clock::duration::zero()) {
      if (!token_.WaitFor(wait)) {
        bucket_.GiveBack(asked);
        return Fail(*token_.Err());
      }
      timer_.Reset(idle_);
    }
    auto n = inner_.Read(buf);
    bucket_.GiveBack(asked - (n ? static_cast<std::int64_t>(*n) : 0));
    return n;
  }

 private:
  Reader& inner_;
  TokenBucket& bucket_;
  const CancelToken& token_;
  Timer& timer_;
  std::chrono::milliseconds idle_;
  std::size_t readSize_;
};

// Where the body of an archive's response goes: the ".part" file of the
// cache or a string.
class archiveSink {
 public:
  virtual ~archiveSink() = default;
  // The server's answer has come: the writer its body goes to, with `held`
  // set to the offset the body starts at; or why the answer cannot be used.
  virtual Result<Writer*> open(const HTTPResponse& response, std::int64_t& held) = 0;
  // The whole body has been written.
  virtual Status close() = 0;
  // The server sent more than the archive's size: what was written is no
  // use to a later attempt.
  virtual void discard() {}
};

class memorySink final : public archiveSink {
 public:
  memorySink(std::string& bytes, std::int64_t size) : bytes_(bytes), size_(size) {}

  Result<Writer*> open(const HTTPResponse& response, std::int64_t& held) override {
    if (response.status != 200)
      return Failf("архив: HTTP %d", response.status);
    held = 0;
    bytes_.reserve(static_cast<std::size_t>(size_));
    return &writer_.emplace(bytes_);
  }
  Status close() override { return {}; }

 private:
  std::string& bytes_;
  std::int64_t size_;
  std::optional<StringWriter> writer_;
};

class partialFileSink final : public archiveSink {
 public:
  partialFileSink(const CancelToken& token,
                  std::filesystem::path partial,
                  const Entry& entry,
                  const HeldBytes& onHeld,
                  SHA256Writer* sha)
      : token_(token), partial_(std::move(partial)), entry_(entry), onHeld_(onHeld), sha_(sha) {}

  Result<Writer*> open(const HTTPResponse& response, std::int64_t& held) override {
    if (response.status == 200) {
      held = 0;
      if (onHeld_)
        onHeld_(held);
      auto file = OpenOrCreate(partial_);
      if (!file)
        return Fail(file.error());
      file_ = std::move(*file);
      // Only a file that holds something is cut: ext4 writes a file out
      // when it is closed after a cut to zero, and the run's large
      // archives then waited for the disk one after the other instead
      // of going on to their install.
      auto size = file_.Size();
      if (!size)
        return Fail(size.error());
      if (*size > 0) {
        if (auto ok = file_.Truncate(); !ok)
          return Fail(ok.error());
      }
    } else if (response.status == 206) {
      std::int64_t first = 0, last = 0, total = 0;
      auto range = response.headers.Get("Content-Range");
      if (!range || !parseContentRange(*range, first, last, total) || first != held ||
          total != entry_.ArchiveSize || last + 1 != total) {
        return Failf("некорректный Content-Range");
      }
      if (sha_) {
        if (auto ok = hashPrefix(token_, partial_, held, *sha_); !ok)
          return Fail(ok.error());
      }
      auto file = OpenOrCreate(partial_);
      if (!file)
        return Fail(file.error());
      file_ = std::move(*file);
      auto size = file_.Size();
      if (!size)
        return Fail(size.error());
      if (*size != held)
        return Failf(kArchiveSizeFormat, *size, held);
      if (auto ok = file_.Seek(*size); !ok)
        return Fail(ok.error());
    } else {
      return Failf("архив: HTTP %d", response.status);
    }
    return &writer_.emplace(file_);
  }
  Status close() override { return file_.Close(); }
  void discard() override { (void)RemoveFile(partial_); }

 private:
  const CancelToken& token_;
  std::filesystem::path partial_;
  const Entry& entry_;
  const HeldBytes& onHeld_;
  SHA256Writer* sha_;
  File file_;
  std::optional<FileWriter> writer_;
};

// The transfer both downloads share: one request for the archive from byte
// `held` on, its body into the sink, counted and (with `sha`) hashed on the
// way, no faster than the client's speed limit. A server silent for
// `timeoutSeconds` ends it as a time-out.
Status receive(const CancelToken& token,
               HTTPClient& client,
               const std::string& url,
               std::int64_t timeoutSeconds,
               const HeldBytes& onHeld,
               const Entry& entry,
               SHA256Writer* sha,
               archiveSink& sink,
               std::int64_t& held) {
  CancelToken child = token.Child();
  ScopeGuard cancelChild([child] { child.Cancel(); });
  auto idle = std::chrono::milliseconds(timeoutSeconds * 1000);
  // A silent server ends the download as a time-out, not as a user's stop.
  Timer timer(idle, [child] { child.CancelWith(Error(kDeadlineText, Errc::kDeadlineExceeded)); });

  HTTPRequest req;
  req.url = url;
  req.headers = downloadHeaders();
  if (held > 0)
    req.headers.Set("Range", Format("bytes=%d-", held));
  req.token = child;
  req.expected_size = entry.ArchiveSize - held;
  auto resp = client.Do(std::move(req));
  if (!resp)
    return Fail(resp.error());
  auto body = sink.open(*resp, held);
  if (!body)
    return Fail(body.error());

  heldWriter counted(held, onHeld);
  MultiWriter withSHA{*body, sha, &counted};
  MultiWriter withoutSHA{*body, &counted};
  Writer& out = sha ? static_cast<Writer&>(withSHA) : withoutSHA;
  LimitedReader limited(resp->body(), entry.ArchiveSize - held + 1);
  idleReader unlimited(limited, timer, idle);
  std::optional<limitedRateReader> throttled;
  if (TokenBucket* bucket = client.downloadLimit())
    throttled.emplace(unlimited, *bucket, child, timer, idle);
  Reader& reader = throttled ? static_cast<Reader&>(*throttled) : unlimited;
  auto copied = Copy(child, out, reader);
  resp->Close();
  Status closed = sink.close();
  if (!copied) {
    // A stop by the user reads as the user's cancellation.
    if (token.Cancelled())
      return Fail(*token.Err());
    return Fail(copied.error());
  }
  if (!closed)
    return closed;
  held += *copied;
  if (held != entry.ArchiveSize) {
    if (held > entry.ArchiveSize)
      sink.discard();
    return Failf(kArchiveSizeFormat, held, entry.ArchiveSize);
  }
  return {};
}

// The hash of the list entry, when it has one; the download is checked
// against it.
std::unique_ptr<SHA256Writer> archiveHash(const Entry& entry) {
  return entry.ArchiveHash.empty() ? nullptr : std::make_unique<SHA256Writer>();
}

bool hashMatches(SHA256Writer* sha, const Entry& entry) {
  return !sha || sha->h.Hex() == entry.ArchiveHash;
}

}  // namespace

Status DownloadArchive(const CancelToken& token,
                       HTTPClient& client,
                       const std::string& url,
                       const std::filesystem::path& target,
                       std::int64_t timeoutSeconds,
                       const HeldBytes& onHeld,
                       const Entry& entry) {
  auto partial = std::filesystem::path(target.native() + L".part");
  std::int64_t held = 0;
  if (auto attrs = AttributesNoFollow(partial); attrs) {
    if ((*attrs &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return Failf("небезопасный файл кэша");
    }
    auto st = StatFollow(partial);
    if (!st)
      return Fail(st.error());
    held = st->size;
  } else if (!attrs.error().Is(Errc::kNotFound)) {
    return Fail(attrs.error());
  }
  if (held < 0 || held > entry.ArchiveSize) {
    if (auto ok = RemoveFile(partial); !ok)
      return ok;
    held = 0;
  }
  if (onHeld)
    onHeld(held);

  // The archive's SHA-256 is taken as its bytes arrive; the part held from an
  // earlier run is read once, before the rest is appended.
  auto sha = archiveHash(entry);
  if (held != entry.ArchiveSize) {
    partialFileSink sink(token, partial, entry, onHeld, sha.get());
    if (auto ok = receive(token, client, url, timeoutSeconds, onHeld, entry, sha.get(), sink, held);
        !ok) {
      return ok;
    }
  } else if (sha) {
    if (auto ok = hashPrefix(token, partial, held, *sha); !ok)
      return ok;
  }
  if (!hashMatches(sha.get(), entry)) {
    (void)RemoveFile(partial);
    return Failf("контрольная сумма архива не совпадает");
  }
  if (auto ok = token.Check(); !ok)
    return ok;
  return AtomicReplace(partial, target);
}

Status DownloadArchiveToMemory(const CancelToken& token,
                               HTTPClient& client,
                               const std::string& url,
                               std::int64_t timeoutSeconds,
                               const HeldBytes& onHeld,
                               const Entry& entry,
                               std::string& bytes) {
  bytes.clear();
  std::int64_t held = 0;
  if (onHeld)
    onHeld(held);
  auto sha = archiveHash(entry);
  memorySink sink(bytes, entry.ArchiveSize);
  if (auto ok = receive(token, client, url, timeoutSeconds, onHeld, entry, sha.get(), sink, held);
      !ok) {
    return ok;
  }
  if (!hashMatches(sha.get(), entry))
    return Failf("контрольная сумма архива не совпадает");
  return token.Check();
}

}  // namespace kestrune
