// One connected publish target: FTP, explicit FTPS or SFTP behind one face,
// used by publishing, the connection test and the remote folder browser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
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

// One entry of a remote folder listing; only folders are listed.
struct RemoteItem {
  std::string Name;
  bool Directory = true;
};

// Bytes of the current file sent so far.
using UploadProgress = std::function<void(std::int64_t sent)>;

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
  // Uploads one file under a temporary name and renames it into place, so
  // the final name holds either the old or the complete new file.
  virtual Status Put(const CancelToken& token,
                     const std::filesystem::path& local,
                     std::string_view remote,
                     const UploadProgress& progress) = 0;
  // The folders in `dir` ("." and ".." left out), in the server's order.
  virtual Result<std::vector<RemoteItem>> List(std::string_view dir) = 0;
  // Deletes a remote file.
  virtual Status Remove(std::string_view path) = 0;

  // The temporary of the last failed upload when it could not be removed
  // (the session was aborted under it); a fresh session can remove it.
  std::string TakeLeftover() { return std::exchange(leftover_, {}); }

 protected:
  // Whether Abort has broken the session.
  virtual bool aborted() const = 0;

  // The temporary name of one upload and the nonce in it.
  struct uploadNames {
    std::string temp;
    std::string suffix;  // the nonce, for other names the upload needs
  };
  // Creates the final path's parent folder and picks the temporary name
  // (final path + ".upload-" + nonce).
  Result<uploadNames> beginUpload(const std::string& target);

  // Deletes the temporary of a failed upload; remembers it for a fresh
  // session when this one was aborted or the delete failed.
  void discard(const std::string& temp) {
    if (aborted() || !Remove(temp))
      leftover_ = temp;
  }

  std::string leftover_;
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

// The number N of `target` in the settings' list (its ftp.N.* keys), or 0.
int TargetNumber(const Settings& settings, const Target& target);

// Checks and resolves the target without touching the network.
Result<targetPlan> planTarget(const Settings& settings, const Target& target);

// Connects and logs in; the session is closed by Close.
Result<std::unique_ptr<remoteFS>> connectTarget(const CancelToken& token,
                                                const Settings& settings,
                                                const Target& target);

// Connects and closes again.
Status TestTarget(const CancelToken& token, const Settings& settings, const Target& target);

// The folders in a remote folder, sorted by their lower-case names.
Result<std::vector<RemoteItem>> ListRemote(const CancelToken& token,
                                           const Settings& settings,
                                           std::string_view dir,
                                           const Target& target);

// Protocol sessions (ftp_fs.cpp, sftp_fs.cpp).
Result<std::unique_ptr<remoteFS>> connectFTP(const CancelToken& token, const targetPlan& plan);
Result<std::unique_ptr<remoteFS>> connectSFTP(const CancelToken& token, const targetPlan& plan);

// 8 random bytes as 16 lower-case hex digits.
Result<std::string> nonce();

// A remote path with "/" separators, runs of "/" and "." components removed
// and ".." applied lexically; "" stays "" and a leading "/" is kept.
std::string cleanRemotePath(std::string_view path);

// Aborts `fs` when `token` is cancelled, for as long as the watch lives.
class abortWatch {
 public:
  abortWatch(const CancelToken& token, remoteFS& fs)
      : sub_(token.OnCancel([&fs] { fs.Abort(); })) {}

 private:
  CancelToken::Subscription sub_;
};

}  // namespace kestrune
