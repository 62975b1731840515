// One connected publish target behind one face: FTP, explicit FTPS or SFTP
// (and any protocol added later), used by publishing, pruning, the
// connection test and the remote folder browser.
//
// A publication stores two kinds of file. Objects (archives) are immutable:
// once a name exists it always holds the same bytes, so an object is only
// ever created, never changed. Mutable files (link.csv) are replaced whole,
// in one step, so a reader sees the old or the new file, never a mix.
// PutObject and PutFile are the two ways in; how a protocol keeps their
// promise is its own business (FTP and SFTP upload to a temporary name and
// rename it into place).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/patch/remote_entry.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/settings/settings.h"

namespace kestrune {

inline constexpr const char* kProtocolFTP = "ftp";
inline constexpr const char* kProtocolFTPS = "ftps";
inline constexpr const char* kProtocolSFTP = "sftp";
inline constexpr std::int64_t kDefaultFTPPort = 21;
inline constexpr std::int64_t kDefaultSFTPPort = 22;
// Dial and handshake limit of every connection; transfers then fail only
// after timeout_seconds without a byte moving.
inline constexpr int kDialTimeoutSeconds = 30;
// Uploads go to the final name + this + a nonce and are renamed into place.
inline constexpr std::string_view kUploadInfix = ".upload-";
// Where the server cannot rename over an existing file, the old file waits
// under the final name + this + a nonce until the new one is in place.
inline constexpr std::string_view kReplacedInfix = ".replaced-";
// What a publish says when the server went away under it.
inline constexpr const char* kConnectionLostText = "соединение с сервером потеряно";

// What an upload sends: a local file, or bytes held in memory (link.csv is
// sent exactly as it was read and checked).
struct UploadSource {
  std::filesystem::path file;
  const std::string* bytes = nullptr;  // when set, sent instead of `file`
};

// Reads an upload's bytes from its file or from memory.
class sourceReader final : public Reader {
 public:
  Status Open(const UploadSource& source);
  std::int64_t Size() const { return size_; }
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override;

 private:
  File file_;
  const std::string* bytes_ = nullptr;
  std::size_t offset_ = 0;
  std::int64_t size_ = 0;
};

// Bytes of the current file sent so far.
using UploadProgress = std::function<void(std::int64_t sent)>;

// Told about every temporary name before the server may hold it and after
// it is gone (renamed or removed), so that a killed publish leaves a record
// of what to remove.
using TemporaryJournal = std::function<void(std::string_view temp, bool present)>;

class remoteFS {
 public:
  virtual ~remoteFS() = default;
  // Breaks every connection of the session at once, from any thread, so a
  // blocked transfer fails now. Only Close may follow.
  virtual void Abort() = 0;
  // Ends the session politely and releases it.
  virtual void Close() = 0;
  // Creates a remote folder and its parents; existing ones are fine.
  virtual Status MkdirAll(std::string_view path) = 0;
  // The files and folders in `dir` ("." and ".." left out), in the
  // server's order; kNotFound when `dir` does not exist.
  virtual Result<std::vector<RemoteEntry>> ListDir(std::string_view dir) = 0;
  // Deletes a remote file; kNotFound when there is none.
  virtual Status Remove(std::string_view path) = 0;
  // Stores an immutable object under `remote` (creating its folder): the
  // name never holds a part of it, and an existing object of that name is
  // taken to be the same bytes.
  virtual Status PutObject(const CancelToken& token,
                           const UploadSource& source,
                           std::string_view remote,
                           const UploadProgress& progress) = 0;
  // Replaces the mutable file `remote` (creating its folder) in one step:
  // the name holds the old or the complete new file at every moment.
  virtual Status PutFile(const CancelToken& token,
                         const UploadSource& source,
                         std::string_view remote,
                         const UploadProgress& progress) = 0;

  // Removes what interrupted uploads left in `dir` and takes it out of its
  // `listing`: temporaries, and an old file set aside for a replacement
  // (put back under its name when that is missing).
  virtual Status Tidy(std::string_view dir, std::vector<RemoteEntry>& listing) = 0;

  // Temporaries of interrupted uploads that this session could not remove
  // (it was aborted under them); a fresh session removes them.
  std::vector<std::string> TakeLeftovers();
  void SetJournal(TemporaryJournal journal) { journal_ = std::move(journal); }

 protected:
  void leftover(std::string temp);
  void journal(std::string_view temp, bool present) const {
    if (journal_)
      journal_(temp, present);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> leftovers_;
  TemporaryJournal journal_;
};

// FTP and SFTP: an upload goes to the final name + ".upload-" + a nonce and
// is renamed into place; a failed upload removes its temporary.
class renamingFS : public remoteFS {
 public:
  Status PutObject(const CancelToken& token,
                   const UploadSource& source,
                   std::string_view remote,
                   const UploadProgress& progress) override;
  Status PutFile(const CancelToken& token,
                 const UploadSource& source,
                 std::string_view remote,
                 const UploadProgress& progress) override;
  Status Tidy(std::string_view dir, std::vector<RemoteEntry>& listing) override;

 protected:
  // Creates `temp` (which must not exist) and writes the source into it.
  virtual Status upload(const CancelToken& token,
                        const UploadSource& source,
                        const std::string& temp,
                        const UploadProgress& progress) = 0;
  // Moves `from` to `to`, replacing an existing `to` in one step where the
  // server can. Where it cannot and the old file could not be put back,
  // sets `keepFrom`: `from` is then a copy to keep, not a temporary.
  virtual Status rename(const std::string& from, const std::string& to, bool& keepFrom) = 0;
  // The path the session sends for `remote` (absolute where the protocol
  // needs it).
  virtual Result<std::string> resolve(std::string_view remote) const = 0;
  // Whether Abort has broken the session.
  virtual bool aborted() const = 0;

 private:
  Status put(const CancelToken& token,
             const UploadSource& source,
             std::string_view remote,
             const UploadProgress& progress);
  // Deletes the temporary of a failed upload; remembers it for a fresh
  // session when this one was aborted or the delete failed.
  void discard(const std::string& temp);
};

// The fields of one target as the session needs them, checked and resolved.
struct targetPlan {
  int number = 0;  // N of the ftp.N.* keys
  std::string protocol;
  std::string host;
  std::int64_t port = 0;
  std::string address;  // host:port, or [host]:port for IPv6
  std::string user;
  std::string password;
  std::string privateKey;  // key file text, when one is configured
  std::string hostKey;
  int idleSeconds = 0;
};

// The target ftp.N of the settings (N from 1), or the error naming it.
Result<const Target*> TargetAt(const Settings& settings, int number);

// Checks and resolves target N without touching the network.
Result<targetPlan> planTarget(const Settings& settings, int number);

// Connects to target N and logs in; the session is closed by Close.
Result<std::unique_ptr<remoteFS>> connectTarget(const CancelToken& token,
                                                const Settings& settings,
                                                int number);

// Connects to target N and closes again.
Status TestTarget(const CancelToken& token, const Settings& settings, int number);

// The folders in a remote folder of target N, in the order Windows
// Explorer shows names (letter case and digits as numbers, in any script).
Result<std::vector<RemoteItem>> ListRemote(const CancelToken& token,
                                           const Settings& settings,
                                           std::string_view dir,
                                           int number);

// Protocol sessions (ftp_fs.cpp, sftp_fs.cpp).
Result<std::unique_ptr<remoteFS>> connectFTP(const CancelToken& token, const targetPlan& plan);
Result<std::unique_ptr<remoteFS>> connectSFTP(const CancelToken& token, const targetPlan& plan);

// 8 random bytes as 16 lower-case hex digits.
Result<std::string> nonce();

// A remote path with "/" separators, runs of "/" and "." components removed
// and ".." applied lexically; "" stays "" and a leading "/" is kept.
std::string cleanRemotePath(std::string_view path);

// Whether a remote name is a temporary of an upload ("name.upload-NONCE").
bool isUploadTemporary(std::string_view name);
// The final name of an old file set aside ("name.replaced-NONCE"), or "".
std::string replacedOriginal(std::string_view name);

// Orders names as Windows Explorer does.
bool explorerLess(std::string_view a, std::string_view b);

// Aborts `fs` when `token` is cancelled, for as long as the watch lives.
class abortWatch {
 public:
  abortWatch(const CancelToken& token, remoteFS& fs)
      : sub_(token.OnCancel([&fs] { fs.Abort(); })) {}

 private:
  CancelToken::Subscription sub_;
};

}  // namespace kestrune
