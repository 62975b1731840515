// SFTP sessions over libssh (mbedTLS): OpenSSH's own key format, ed25519,
// RSA and ECDSA keys, and a pinned host key.
//
// The session runs over a socket we dial ourselves, so that a dial obeys the
// token and its limit, and Abort can break the connection from any thread
// (shutdown makes every blocked libssh call fail at once).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "core/base/format.h"
#include "core/patch/remote_fs.h"
#include "core/platform/files.h"
#include "core/platform/io.h"

namespace kestrune {
namespace {

constexpr const char* kHostKeyMismatchText =
    "ключ SFTP сервера не совпадает с ftp.%d.host_key_sha256: сервер предъявил %s";
constexpr const char* kRenameText = "SFTP rename: %w";
constexpr const char* kKeyParseText =
    "ключ ftp.%d.private_key_file не читается (нужен ключ без пароля)";
constexpr std::size_t kWriteChunk = 32768;

std::once_flag g_sshOnce;
int g_sshInit = 0;

Status sshInit() {
  std::call_once(g_sshOnce, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    g_sshInit = ssh_init();
  });
  if (g_sshInit != SSH_OK)
    return Fail(Error("не удалось инициализировать SSH"));
  return {};
}

// The text of an SFTP status code.
std::string statusText(int code) {
  switch (code) {
    case SSH_FX_EOF:
      return "конец файла";
    case SSH_FX_NO_SUCH_FILE:
      return "нет такого файла или папки";
    case SSH_FX_PERMISSION_DENIED:
      return "доступ запрещён";
    case SSH_FX_FAILURE:
      return "сервер отказал";
    case SSH_FX_BAD_MESSAGE:
      return "неверное сообщение";
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
      return "соединение потеряно";
    case SSH_FX_OP_UNSUPPORTED:
      return "операция не поддерживается";
    case SSH_FX_FILE_ALREADY_EXISTS:
      return "файл уже существует";
    default:
      return "код " + std::to_string(code);
  }
}

// Dials TCP with the dial limit, giving up when the token is cancelled.
Result<SOCKET> dial(const CancelToken& token, const targetPlan& plan) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string port = std::to_string(plan.port);
  if (int rc = getaddrinfo(plan.host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return Fail(Error(Format("SFTP: не удалось найти адрес %s: %s", plan.host,
                             SystemError("getaddrinfo", static_cast<std::uint32_t>(rc)).message()),
                      Errc::kConnect));
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kDialTimeoutSeconds);
  std::string lastError = "нет адресов";
  for (addrinfo* a = list; a; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET)
      continue;
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    int rc = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    bool connected = rc == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
      while (!token.Cancelled() && std::chrono::steady_clock::now() < deadline) {
        fd_set w, e;
        FD_ZERO(&w);
        FD_ZERO(&e);
        FD_SET(s, &w);
        FD_SET(s, &e);
        timeval slice{0, 200000};
        int n = select(0, nullptr, &w, &e, &slice);
        if (n == 0)
          continue;
        int err = 0;
        int len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (n > 0 && FD_ISSET(s, &w) && err == 0)
          connected = true;
        else
          lastError =
              SystemError("connect", static_cast<std::uint32_t>(err ? err : WSAGetLastError()))
                  .message();
        break;
      }
      if (!connected && std::chrono::steady_clock::now() >= deadline)
        lastError = "время ожидания истекло";
    } else if (!connected) {
      lastError = SystemError("connect", static_cast<std::uint32_t>(WSAGetLastError())).message();
    }
    if (connected) {
      freeaddrinfo(list);
      return s;
    }
    closesocket(s);
    if (auto err = token.Err()) {
      freeaddrinfo(list);
      return Fail(*err);
    }
  }
  freeaddrinfo(list);
  return Fail(Error(Format("SFTP: не удалось подключиться к %s: %s", plan.address, lastError),
                    Errc::kConnect));
}

// Copies into an open remote file.
class sftpWriter final : public Writer {
 public:
  sftpWriter(sftp_file f, sftp_session sftp, const UploadProgress& progress)
      : f_(f), sftp_(sftp), progress_(progress) {}
  Status Write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      std::size_t n = std::min(data.size(), kWriteChunk);
      ssize_t put = sftp_write(f_, data.data(), n);
      if (put <= 0) {
        return Fail(Error("SFTP: запись не удалась: " + statusText(sftp_get_error(sftp_))));
      }
      data = data.subspan(static_cast<std::size_t>(put));
      sent_ += put;
    }
    if (progress_)
      progress_(sent_);
    return {};
  }

 private:
  sftp_file f_;
  sftp_session sftp_;
  const UploadProgress& progress_;
  std::int64_t sent_ = 0;
};

class sftpFS final : public remoteFS {
 public:
  explicit sftpFS(targetPlan plan) : plan_(std::move(plan)) {}
  ~sftpFS() override { Close(); }

  Status connect(const CancelToken& token) {
    if (auto s = sshInit(); !s)
      return s;
    ssh_key key = nullptr;
    if (!plan_.privateKey.empty()) {
      if (ssh_pki_import_privkey_base64(plan_.privateKey.c_str(), nullptr, nullptr, nullptr,
                                        &key) != SSH_OK) {
        return Failf(kKeyParseText, plan_.number);
      }
    }
    struct keyOwner {
      ssh_key k;
      ~keyOwner() {
        if (k)
          ssh_key_free(k);
      }
    } owner{key};

    auto sock = dial(token, plan_);
    if (!sock)
      return Fail(sock.error());
    session_ = ssh_new();
    if (!session_) {
      closesocket(*sock);
      return Fail(Error("не удалось создать SSH-сеанс"));
    }
    {
      std::lock_guard lock(mu_);
      socket_ = *sock;
    }
    socket_t fd = *sock;
    ssh_options_set(session_, SSH_OPTIONS_FD, &fd);
    ssh_options_set(session_, SSH_OPTIONS_HOST, plan_.host.c_str());
    unsigned int port = static_cast<unsigned int>(plan_.port);
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_, SSH_OPTIONS_USER, plan_.user.c_str());
    bool no = false;
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    long handshake = kDialTimeoutSeconds;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &handshake);

    if (ssh_connect(session_) != SSH_OK)
      return failure(token, "SSH: рукопожатие не удалось");
    if (auto s = checkHostKey(); !s)
      return s;
    long idle = plan_.idleSeconds;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &idle);

    bool authenticated = false;
    std::string why;
    if (!plan_.password.empty()) {
      authenticated =
          ssh_userauth_password(session_, nullptr, plan_.password.c_str()) == SSH_AUTH_SUCCESS;
      if (!authenticated)
        why = ssh_get_error(session_);
    }
    if (!authenticated && owner.k) {
      authenticated = ssh_userauth_publickey(session_, nullptr, owner.k) == SSH_AUTH_SUCCESS;
      if (!authenticated)
        why = ssh_get_error(session_);
    }
    if (!authenticated) {
      if (auto err = token.Err())
        return Fail(*err);
      return Fail(Error(Format("SFTP: вход пользователя %s не выполнен%s", plan_.user,
                               why.empty() ? std::string() : ": " + why)));
    }
    sftp_ = sftp_new(session_);
    if (!sftp_ || sftp_init(sftp_) != SSH_OK)
      return failure(token, "SFTP: подсистема не запустилась");
    return {};
  }

  Status Remove(std::string_view path) override {
    std::string p = cleanRemotePath(path);
    if (sftp_unlink(sftp_, p.c_str()) == SSH_OK)
      return {};
    return Fail(
        Error(Format("SFTP: не удалось удалить %s: %s", p, statusText(sftp_get_error(sftp_)))));
  }

  void Abort() override {
    aborted_ = true;
    std::lock_guard lock(mu_);
    if (socket_ != INVALID_SOCKET)
      shutdown(socket_, SD_BOTH);
  }

  void Close() override {
    {
      std::lock_guard lock(mu_);
      socket_ = INVALID_SOCKET;  // the session closes it from here on
    }
    if (sftp_) {
      sftp_free(sftp_);
      sftp_ = nullptr;
    }
    if (session_) {
      ssh_disconnect(session_);
      ssh_free(session_);
      session_ = nullptr;
    }
  }

  Status MkdirAll(std::string_view path) override {
    std::string full = cleanRemotePath(path);
    std::string so_far = full.starts_with('/') ? "/" : "";
    std::size_t start = full.starts_with('/') ? 1 : 0;
    while (start < full.size()) {
      std::size_t end = full.find('/', start);
      if (end == std::string::npos)
        end = full.size();
      if (!so_far.empty() && so_far != "/")
        so_far += '/';
      so_far += full.substr(start, end - start);
      start = end + 1;
      if (made_.contains(so_far))
        continue;
      if (sftp_mkdir(sftp_, so_far.c_str(), 0755) == SSH_OK) {
        made_.insert(so_far);
        continue;
      }
      int code = sftp_get_error(sftp_);
      sftp_attributes a = sftp_stat(sftp_, so_far.c_str());
      if (a) {
        bool dir = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(a);
        if (dir) {
          made_.insert(so_far);
          continue;
        }
      }
      return Fail(Error(Format("SFTP: не удалось создать папку %s: %s", so_far, statusText(code))));
    }
    return {};
  }

  Status Put(const CancelToken& token,
             const std::filesystem::path& local,
             std::string_view remote,
             const UploadProgress& progress) override {
    auto file = OpenForRead(local);
    if (!file)
      return Fail(file.error());
    std::string target = cleanRemotePath(remote);
    auto names = beginUpload(target);
    if (!names)
      return Fail(names.error());
    const std::string& temp = names->temp;

    sftp_file out = sftp_open(sftp_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!out) {
      if (auto err = token.Err())
        return Fail(*err);
      return Fail(Error(
          Format("SFTP: не удалось создать %s: %s", temp, statusText(sftp_get_error(sftp_)))));
    }
    FileReader reader(*file);
    sftpWriter writer(out, sftp_, progress);
    auto copied = Copy(token, writer, reader);
    int closed = sftp_close(out);
    if (!copied || closed != SSH_OK || token.Cancelled()) {
      discard(temp);
      if (auto err = token.Err())
        return Fail(*err);
      if (!copied)
        return Fail(copied.error());
      return Fail(
          Error("SFTP: не удалось закрыть " + temp + ": " + statusText(sftp_get_error(sftp_))));
    }
    return replace(temp, target, names->suffix);
  }

  Result<std::vector<RemoteItem>> List(std::string_view dir) override {
    std::string path = cleanRemotePath(dir);
    if (path.empty())
      path = ".";
    sftp_dir d = sftp_opendir(sftp_, path.c_str());
    if (!d) {
      return Fail(Error(Format("SFTP: не удалось открыть папку %s: %s", path,
                               statusText(sftp_get_error(sftp_)))));
    }
    std::vector<RemoteItem> out;
    while (sftp_attributes a = sftp_readdir(sftp_, d)) {
      std::string name = a->name ? a->name : "";
      if (a->type == SSH_FILEXFER_TYPE_DIRECTORY && name != "." && name != "..") {
        out.push_back({name, true});
      }
      sftp_attributes_free(a);
    }
    bool complete = sftp_dir_eof(d);
    sftp_closedir(d);
    if (!complete) {
      return Fail(Error(
          Format("SFTP: чтение папки %s прервано: %s", path, statusText(sftp_get_error(sftp_)))));
    }
    return out;
  }

 private:
  bool aborted() const override { return aborted_; }

  Status failure(const CancelToken& token, std::string_view what) {
    if (auto err = token.Err())
      return Fail(*err);
    return Fail(Error(Format("%s: %s", what, ssh_get_error(session_)), Errc::kConnect));
  }

  Status checkHostKey() {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_, &key) != SSH_OK) {
      return Fail(Error(Format("SSH: сервер не предъявил ключ: %s", ssh_get_error(session_))));
    }
    unsigned char* hash = nullptr;
    size_t len = 0;
    int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
    ssh_key_free(key);
    if (rc != SSH_OK)
      return Fail(Error("SSH: не удалось вычислить отпечаток ключа сервера"));
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    ssh_clean_pubkey_hash(&hash);
    std::string offered = text ? text : "";
    ssh_string_free_char(text);
    if (offered != plan_.hostKey) {
      return Fail(Error(Format(kHostKeyMismatchText, plan_.number, offered), Errc::kTls));
    }
    return {};
  }

  // Moves the finished upload to its final name. A plain SFTP rename
  // cannot replace an existing file, so the old file steps aside first and
  // is removed only once the new one is in place; should the second rename
  // fail, the old file goes back.
  Status replace(const std::string& temp, const std::string& target, const std::string& suffix) {
    if (sftp_rename(sftp_, temp.c_str(), target.c_str()) == SSH_OK)
      return {};
    int code = sftp_get_error(sftp_);
    sftp_attributes existing = sftp_lstat(sftp_, target.c_str());
    if (!existing) {
      discard(temp);
      return Fail(Errorf(kRenameText, Error(statusText(code))));
    }
    sftp_attributes_free(existing);
    const std::string aside = target + std::string(kReplacedInfix) + suffix;
    if (sftp_rename(sftp_, target.c_str(), aside.c_str()) != SSH_OK) {
      code = sftp_get_error(sftp_);
      discard(temp);
      return Fail(Errorf(kRenameText, Error(statusText(code))));
    }
    if (sftp_rename(sftp_, temp.c_str(), target.c_str()) != SSH_OK) {
      code = sftp_get_error(sftp_);
      sftp_rename(sftp_, aside.c_str(), target.c_str());
      discard(temp);
      return Fail(Errorf(kRenameText, Error(statusText(code))));
    }
    sftp_unlink(sftp_, aside.c_str());
    return {};
  }

  targetPlan plan_;
  std::mutex mu_;
  std::atomic<bool> aborted_{false};
  SOCKET socket_ = INVALID_SOCKET;
  ssh_session session_ = nullptr;
  sftp_session sftp_ = nullptr;
  std::set<std::string> made_;  // folders known to exist in this session
};

}  // namespace

Result<std::unique_ptr<remoteFS>> connectSFTP(const CancelToken& token, const targetPlan& plan) {
  auto fs = std::make_unique<sftpFS>(plan);
  Status connected;
  {
    abortWatch watch(token, *fs);
    connected = fs->connect(token);
  }
  if (!connected) {
    fs->Close();
    return Fail(connected.error());
  }
  return std::unique_ptr<remoteFS>(std::move(fs));
}

}  // namespace kestrune
