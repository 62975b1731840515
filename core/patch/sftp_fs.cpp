// SFTP sessions: libssh (mbedTLS) for SSH itself (OpenSSH's own key format,
// ed25519, RSA and ECDSA keys, a pinned host key), and the SFTP requests of
// sftp_wire.h over its channel, with many writes in flight and OpenSSH's
// POSIX rename where the server offers it.
//
// The session runs over a socket we dial ourselves, so that a dial obeys the
// token and its limit, and Abort can break the connection from any thread
// (shutdown makes every blocked libssh call fail at once).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "core/base/format.h"
#include "core/patch/remote_fs.h"
#include "core/patch/sftp_wire.h"
#include "core/platform/files.h"
#include "core/platform/io.h"

namespace kestrune {
namespace {

constexpr const char* kHostKeyMismatchText =
    "ключ SFTP сервера не совпадает с ftp.%d.host_key_sha256: сервер предъявил %s";
constexpr const char* kRenameText = "SFTP rename: %w";
constexpr const char* kKeyParseText =
    "ключ ftp.%d.private_key_file не читается (нужен ключ без пароля)";
constexpr const char* kRestoreFailedText =
    "SFTP: не удалось вернуть прежний %s; он сохранён как %s, новый файл как %s";
constexpr const char* kIdleText = "SFTP: сервер не отвечает %d с";
constexpr const char* kUnexpectedText = "SFTP: неожиданный ответ сервера";
// What failed, named with the path and the server's status.
constexpr const char* kCreateText = "SFTP: не удалось создать %s: %s";
constexpr const char* kRemoveText = "SFTP: не удалось удалить %s: %s";
constexpr const char* kOpenDirText = "SFTP: не удалось открыть папку %s: %s";
constexpr const char* kReadDirText = "SFTP: не удалось прочитать папку %s: %s";
constexpr const char* kWriteText = "SFTP: не удалось записать %s: %s";
constexpr const char* kCloseText = "SFTP: не удалось закрыть %s: %s";
constexpr const char* kMkdirText = "SFTP: не удалось создать папку %s: %s";
// Our write size; a server that states a smaller limit gets that.
constexpr std::uint32_t kWriteBlock = 255 * 1024;
// Bytes of writes in flight: enough to fill a long link, within the SSH
// channel window OpenSSH grants (2 MiB).
constexpr std::uint64_t kWritesInFlightBytes = 2 * 1024 * 1024;
// Ciphers in our order of preference: AES-GCM runs on the CPU's AES and
// carry-less multiply instructions; the rest are the library's defaults.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
    "aes128-ctr,aes192-ctr,aes256-ctr";

// Shared by every session in the process: call_once runs WSAStartup and ssh_init a single time,
// and g_sshInit keeps ssh_init's result so that later callers report the same outcome without
// initializing again.
std::once_flag g_sshOnce;
int g_sshInit = 0;

// Called first by each connect; concurrent first calls wait for the one initialization, and every
// later call only reads the stored result.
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
std::string statusText(std::uint32_t code) {
  // Maps an SFTP status code to user-facing text; both connection codes share kConnectionLostText,
  // and any code not listed is shown by number, so 99 becomes "код 99".
  switch (code) {
    case sftp::kEOF:
      return "конец файла";
    case sftp::kNoSuchFile:
      return "нет такого файла или папки";
    case sftp::kPermissionDenied:
      return "доступ запрещён";
    case sftp::kFailure:
      return "сервер отказал";
    case sftp::kBadMessage:
      return "неверное сообщение";
    case sftp::kNoConnection:
    case sftp::kConnectionLost:
      return kConnectionLostText;
    case sftp::kOpUnsupported:
      return "операция не поддерживается";
    default:
      return "код " + std::to_string(code);
  }
}

// Dials TCP with the dial limit, giving up when the token is cancelled.
Result<SOCKET> dial(const CancelToken& token, const targetPlan& plan) {
  // AF_UNSPEC lets getaddrinfo return IPv4 and IPv6 addresses, which are tried in the order the
  // list gives them.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string port = std::to_string(plan.port);
  // A failed lookup is tagged Errc::kConnect like a failed connect, with getaddrinfo's code turned
  // into a system message.
  if (int rc = getaddrinfo(plan.host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return Fail(Error(Format("SFTP: не удалось найти адрес %s: %s", plan.host,
                             SystemError("getaddrinfo", static_cast<std::uint32_t>(rc)).message()),
                      Errc::kConnect));
  }
  // One deadline covers all addresses, so time spent on an earlier address shortens the wait for
  // later ones; once it has passed, a later address still gets its connect call but no waiting
  // loop.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kDialTimeoutSeconds);
  // Holds the failure of the last address tried; it keeps this initial text only when the list is
  // empty or socket() fails for every entry.
  std::string lastError = "нет адресов";
  for (addrinfo* a = list; a; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET)
      continue;
    // Nonblocking, so connect returns WSAEWOULDBLOCK at once and the wait below can watch the
    // token; the socket is still nonblocking when returned.
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    int rc = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    bool connected = rc == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
      // Waits in slices of 200 ms (0 s and 200000 µs), so a cancel is noticed within about that
      // long.
      while (!token.Cancelled() && std::chrono::steady_clock::now() < deadline) {
        fd_set w, e;
        FD_ZERO(&w);
        FD_ZERO(&e);
        FD_SET(s, &w);
        FD_SET(s, &e);
        timeval slice{0, 200000};
        // Winsock reports a failed nonblocking connect in the exception set and a completed one in
        // the write set; the first argument is ignored on Windows.
        int n = select(0, nullptr, &w, &e, &slice);
        if (n == 0)
          continue;
        int err = 0;
        int len = sizeof err;
        // SO_ERROR tells the cases apart: writable with no error means connected; otherwise the
        // socket's error, or WSAGetLastError when select itself failed, becomes lastError. Either
        // way the wait ends.
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (n > 0 && FD_ISSET(s, &w) && err == 0)
          connected = true;
        else
          lastError =
              SystemError("connect", static_cast<std::uint32_t>(err ? err : WSAGetLastError()))
                  .message();
        break;
      }
      // Running out of time replaces lastError with a timeout message; a cancel leaves lastError
      // alone and is caught after closesocket through token.Err.
      if (!connected && std::chrono::steady_clock::now() >= deadline)
        lastError = "время ожидания истекло";
    } else if (!connected) {
      lastError = SystemError("connect", static_cast<std::uint32_t>(WSAGetLastError())).message();
    }
    // The address list is freed here as well because this path returns from inside the loop.
    if (connected) {
      freeaddrinfo(list);
      // Large socket buffers keep a window's worth of writes moving.
      int buffer = 4 << 20;
      setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
      // Turns off Nagle's delay so small SFTP requests and replies go out at once.
      BOOL noDelay = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof noDelay);
      return s;
    }
    // After each failed address the token is checked, so a cancel stops the search and returns the
    // token's error instead of a connect error.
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

// One SSH session and one SFTP channel per object. connect must succeed before any request; Abort
// may come from another thread at any time, and afterwards, or once lost_ is set, every request
// fails without touching libssh. The destructor runs Close.
class sftpFS final : public renamingFS {
 public:
  explicit sftpFS(targetPlan plan) : plan_(std::move(plan)) {}
  ~sftpFS() override { Close(); }

  // Order: initialize, parse the key, dial, build the session on our socket, handshake under the
  // dial timeout, check the pinned host key, switch to the idle timeout, authenticate, start the
  // sftp subsystem, exchange INIT/VERSION and read the server's extensions.
  Status connect(const CancelToken& token) {
    if (auto s = sshInit(); !s)
      return s;
    ssh_key key = nullptr;
    // The key is parsed before dialling, so a bad key fails without network traffic; with no
    // passphrase given only unencrypted keys load.
    if (!plan_.privateKey.empty()) {
      if (ssh_pki_import_privkey_base64(plan_.privateKey.c_str(), nullptr, nullptr, nullptr,
                                        &key) != SSH_OK) {
        return Failf(kKeyParseText, plan_.number);
      }
    }
    // Frees the parsed key on every return path out of connect.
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
    // If no session can be made the socket is closed here; once the session has it, the session
    // closes it.
    session_ = ssh_new();
    if (!session_) {
      closesocket(*sock);
      return Fail(Error("не удалось создать SSH-сеанс"));
    }
    {
      // Published under mu_ so that Abort on another thread can shut the socket down during the
      // handshake and login.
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
    // Keeps the user's SSH configuration files from changing the options set here.
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session_, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    ssh_options_set(session_, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
    // The handshake uses the dial limit; after the host key check the timeout becomes
    // plan_.idleSeconds for the rest of the session.
    long handshake = kDialTimeoutSeconds;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &handshake);

    if (ssh_connect(session_) != SSH_OK)
      return failure(token, "SSH: рукопожатие не удалось");
    // The host key is checked before any authentication, so no password or key signature reaches a
    // server with a different key.
    if (auto s = checkHostKey(); !s)
      return s;
    long idle = plan_.idleSeconds;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &idle);

    bool authenticated = false;
    std::string why;
    // With both configured the password is tried first and the key only if it fails; `why` keeps
    // libssh's text for the last failure.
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
    // A cancel is reported as such rather than as a failed login.
    if (!authenticated) {
      if (auto err = token.Err())
        return Fail(*err);
      return Fail(Error(Format("SFTP: вход пользователя %s не выполнен%s", plan_.user,
                               why.empty() ? std::string() : ": " + why)));
    }
    channel_ = ssh_channel_new(session_);
    if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK ||
        ssh_channel_request_subsystem(channel_, "sftp") != SSH_OK) {
      return failure(token, "SFTP: подсистема не запустилась");
    }
    // INIT goes through sendPacket instead of call because the VERSION reply carries no request
    // id.
    if (auto s = sendPacket(sftp::Request::Init().Finish()); !s)
      return s;
    auto reply = readReply();
    if (!reply)
      return Fail(reply.error());
    auto version = sftp::ParseVersion(*reply);
    if (!version)
      return Fail(version.error());
    // POSIX rename is used only when advertised with version "1"; rename turns it off if the
    // server then refuses it.
    posixRename_ = version->Has(sftp::kPosixRename, "1");
    // writeBlock_ becomes the smaller of the server's write limit and kWriteBlock: 65536 stays
    // 65536, 1 MiB becomes 261120. A missing, zero or unreadable limit, or a reply other than
    // EXTENDED_REPLY, leaves 32768.
    if (version->Has(sftp::kLimits, "1")) {
      auto limits = call(sftp::Request(sftp::kExtended, nextId()).String(sftp::kLimits));
      if (!limits)
        return Fail(limits.error());
      if (limits->type == sftp::kExtendedReply) {
        if (auto most = sftp::ParseWriteLimit(limits->body); most && *most > 0)
          writeBlock_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(*most, kWriteBlock));
      }
    }
    return {};
  }

  // Sets aborted_ before taking the lock so requests on the working thread stop at once; shutdown
  // makes any blocked libssh read or write fail. The socket itself is not closed here.
  void Abort() override {
    aborted_ = true;
    std::lock_guard lock(mu_);
    if (socket_ != INVALID_SOCKET)
      shutdown(socket_, SD_BOTH);
  }

  // Clearing socket_ first means a later Abort no longer touches a socket the session is about to
  // close. Orderly channel close and disconnect are skipped after an abort or a lost link;
  // pointers are nulled, so a second call only clears socket_ again.
  void Close() override {
    {
      std::lock_guard lock(mu_);
      socket_ = INVALID_SOCKET;  // the session closes it from here on
    }
    if (channel_) {
      if (!aborted_ && !lost_)
        ssh_channel_close(channel_);
      ssh_channel_free(channel_);
      channel_ = nullptr;
    }
    if (session_) {
      if (!aborted_ && !lost_)
        ssh_disconnect(session_);
      ssh_free(session_);
      session_ = nullptr;
    }
  }

  Status MkdirAll(std::string_view path) override { return mkdirAll(cleanRemotePath(path)); }

  // An empty path lists "."; READDIR repeats until a STATUS EOF, dropping "." and "..". Any other
  // status closes the handle without checking the result and returns the read error.
  Result<std::vector<RemoteEntry>> ListDir(std::string_view dir) override {
    std::string path = cleanRemotePath(dir);
    if (path.empty())
      path = ".";
    auto opened = call(sftp::Request(sftp::kOpendir, nextId()).String(path));
    if (!opened)
      return Fail(opened.error());
    auto handle = handleOf(*opened, kOpenDirText, path);
    if (!handle)
      return Fail(handle.error());
    std::vector<RemoteEntry> out;
    for (;;) {
      auto got = call(sftp::Request(sftp::kReaddir, nextId()).String(*handle));
      if (!got)
        return Fail(got.error());
      if (got->type == sftp::kStatus) {
        auto st = sftp::ParseStatus(got->body);
        if (!st)
          return Fail(st.error());
        if (st->code == sftp::kEOF)
          break;
        (void)closeHandle(*handle, path);
        return Fail(statusError(st->code, kReadDirText, path));
      }
      if (got->type != sftp::kName)
        return Fail(Error(kUnexpectedText));
      auto names = sftp::ParseName(got->body);
      if (!names)
        return Fail(names.error());
      for (auto& n : *names) {
        if (n.name == "." || n.name == "..")
          continue;
        RemoteEntry e;
        e.name = std::move(n.name);
        e.directory = n.attributes.directory();
        // -1 marks a size the server did not send; a missing modification time becomes 0.
        e.size = n.attributes.size ? static_cast<std::int64_t>(*n.attributes.size) : -1;
        e.modified = n.attributes.modified.value_or(0);
        out.push_back(std::move(e));
      }
    }
    if (auto s = closeHandle(*handle, path); !s)
      return Fail(s.error());
    return out;
  }

  Status Remove(std::string_view path) override {
    std::string p = cleanRemotePath(path);
    return expectOK(call(sftp::Request(sftp::kRemove, nextId()).String(p)), kRemoveText, p);
  }

 protected:
  // Remote paths are only cleaned, with no other mapping.
  Result<std::string> resolve(std::string_view remote) const override {
    return cleanRemotePath(remote);
  }

  // A dropped connection counts as aborted as well.
  bool aborted() const override { return aborted_ || lost_; }

  // WRITE|CREATE|EXCLUSIVE makes the open fail if the temp name already exists instead of
  // overwriting it; mode 0644. On a write failure the handle is closed, unchecked, only while the
  // link is up, and the write error is returned.
  Status upload(const CancelToken& token,
                const UploadSource& source,
                const std::string& temp,
                const UploadProgress& progress) override {
    sourceReader in;
    if (auto s = in.Open(source); !s)
      return s;
    auto opened = call(sftp::Request(sftp::kOpen, nextId())
                           .String(temp)
                           .U32(sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive)
                           .Permissions(0644));
    if (!opened)
      return Fail(opened.error());
    auto handle = handleOf(*opened, kCreateText, temp);
    if (!handle)
      return Fail(handle.error());
    Status written = writeAll(token, *handle, in, temp, progress);
    if (!written) {
      if (!aborted())
        (void)closeHandle(*handle, temp);
      return written;
    }
    return closeHandle(*handle, temp);
  }

  // keepFrom is set true only when both moving the new file into place and restoring the old one
  // fail, so the uploaded file under `from` is left as it is.
  Status rename(const std::string& from, const std::string& to, bool& keepFrom) override {
    if (posixRename_) {
      auto done = call(sftp::Request(sftp::kExtended, nextId())
                           .String(sftp::kPosixRename)
                           .String(from)
                           .String(to));
      // A server may list the extension and still refuse it (OpenSSH's
      // sftp-server -P): the replacement then steps aside as below.
      if (!refused(done))
        return renameStatus(done);
      // A refusal (unsupported or permission denied) turns POSIX rename off for the rest of this
      // session and falls through to the plain rename.
      posixRename_ = false;
    }
    // A plain SFTP rename cannot replace an existing file: the old file
    // steps aside first and is removed only once the new one is in place.
    auto plain = call(sftp::Request(sftp::kRename, nextId()).String(from).String(to));
    // Returns on success, and on failure once the connection is gone, since no further request can
    // succeed.
    if (auto s = renameStatus(plain); s || lost_ || aborted_)
      return s;
    // When LSTAT does not return attributes, nothing occupies `to`, so the failure was not a clash
    // and the first rename's error is returned.
    auto existing = call(sftp::Request(sftp::kLstat, nextId()).String(to));
    if (!existing)
      return Fail(existing.error());
    if (existing->type != sftp::kAttrs)
      return renameStatus(plain);
    auto suffix = nonce();
    if (!suffix)
      return Fail(suffix.error());
    // The old file's aside name: the final name, kReplacedInfix and a fresh nonce, so it does not
    // collide with an existing file.
    const std::string aside = to + std::string(kReplacedInfix) + *suffix;
    if (auto s =
            renameStatus(call(sftp::Request(sftp::kRename, nextId()).String(to).String(aside)));
        !s) {
      return s;
    }
    auto moved = renameStatus(call(sftp::Request(sftp::kRename, nextId()).String(from).String(to)));
    if (!moved) {
      // The final name is empty now: the old file goes back before anything
      // else, and should that fail too, both copies stay where they are.
      auto restored =
          renameStatus(call(sftp::Request(sftp::kRename, nextId()).String(aside).String(to)));
      if (!restored) {
        keepFrom = true;
        return Fail(Error(Format(kRestoreFailedText, to, aside, from), moved.error()));
      }
      return moved;
    }
    (void)call(sftp::Request(sftp::kRemove, nextId()).String(aside));
    // Removing the aside copy is best effort: its result is not checked, and the rename counts as
    // done once the new file is in place.
    return {};
  }

 private:
  // A cancel wins over libssh's text, since after an Abort shutdown libssh reports an unrelated
  // socket error; other failures are tagged kConnect.
  Status failure(const CancelToken& token, std::string_view what) {
    if (auto err = token.Err())
      return Fail(*err);
    return Fail(Error(Format("%s: %s", what, ssh_get_error(session_)), Errc::kConnect));
  }

  // Hashes the server key with SHA-256, formats it with libssh's fingerprint text and compares
  // that text exactly with plan_.hostKey; a mismatch is tagged Errc::kTls and names the
  // fingerprint offered.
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

  // Pre-increments, so the first id is 1; call reads id_ as the id of the request just built, so
  // each request must take nextId() as it is made.
  std::uint32_t nextId() { return ++id_; }

  // The connection is gone: every later request fails at once.
  Error lostError() {
    // lost_ stays set: sendPacket and readReply fail at once from now on.
    lost_ = true;
    std::string detail = session_ ? ssh_get_error(session_) : "";
    if (detail.empty())
      return Error(kConnectionLostText, Errc::kConnect);
    return Error(kConnectionLostText, Error(detail, Errc::kConnect));
  }

  // ssh_channel_write may accept only part of the data, so it loops; each call is capped at 1 GiB
  // to fit its int result, and a result of zero or less counts as a lost connection.
  Status sendPacket(std::string_view bytes) {
    if (lost_ || aborted_)
      return Fail(lostError());
    while (!bytes.empty()) {
      int n = ssh_channel_write(
          channel_, bytes.data(),
          static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30)));
      if (n <= 0)
        return Fail(lostError());
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // The next reply from the server, waiting up to the idle limit.
  Result<sftp::Reply> readReply() {
    // Replies already buffered in in_ are taken before reading again, since one read can carry
    // several replies.
    for (;;) {
      auto taken = sftp::TakeReply(in_);
      if (!taken)
        return Fail(taken.error());
      if (*taken)
        return std::move(**taken);
      if (lost_ || aborted_)
        return Fail(lostError());
      char buf[65536];
      // Reads up to 64 KiB, waiting at most idleSeconds * 1000 ms; a negative result, or zero at
      // channel EOF, is a lost connection.
      int n = ssh_channel_read_timeout(channel_, buf, sizeof buf, 0, plan_.idleSeconds * 1000);
      if (n < 0 || (n == 0 && ssh_channel_is_eof(channel_)))
        return Fail(lostError());
      // Zero without EOF is the idle limit running out; the session is then marked lost, so no
      // later request reads a stale reply.
      if (n == 0) {
        lost_ = true;
        return Fail(Error(Format(kIdleText, plan_.idleSeconds), Errc::kConnect));
      }
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Sends one request and waits for its reply.
  Result<sftp::Reply> call(sftp::Request& request) {
    // Relies on the request having taken id_ via nextId() when it was built; replies with any
    // other id are read and discarded.
    const std::uint32_t id = id_;
    if (auto s = sendPacket(request.Finish()); !s)
      return Fail(s.error());
    for (;;) {
      auto reply = readReply();
      if (!reply)
        return reply;
      if (reply->id == id)
        return reply;
      // A reply to a request we no longer wait for (none are sent so).
    }
  }
  Result<sftp::Reply> call(sftp::Request&& request) { return call(request); }

  // `format` names what failed ("%s" the path, then the status).
  Error statusError(std::uint32_t code, const char* format, std::string_view path) {
    // A missing path becomes Errc::kNotFound so that callers can tell it apart; the two connection
    // codes mark the session lost instead of naming the path.
    Errc kind = code == sftp::kNoSuchFile ? Errc::kNotFound : Errc::kGeneric;
    if (code == sftp::kNoConnection || code == sftp::kConnectionLost)
      return lostError();
    return Error(Format(format, path, statusText(code)), kind);
  }

  // The code of a reply that must be a STATUS.
  static Result<std::uint32_t> statusCode(const Result<sftp::Reply>& reply) {
    if (!reply)
      return Fail(reply.error());
    if (reply->type != sftp::kStatus)
      return Fail(Error(kUnexpectedText));
    auto st = sftp::ParseStatus(reply->body);
    if (!st)
      return Fail(st.error());
    return st->code;
  }

  // A reply that must be STATUS OK.
  Status expectOK(const Result<sftp::Reply>& reply, const char* format, std::string_view path) {
    auto code = statusCode(reply);
    if (!code)
      return Fail(code.error());
    if (*code != sftp::kOK)
      return Fail(statusError(*code, format, path));
    return {};
  }

  // Rename errors carry the status text but no path, unlike the other request errors.
  Status renameStatus(const Result<sftp::Reply>& reply) {
    auto code = statusCode(reply);
    if (!code)
      return Fail(code.error());
    if (*code == sftp::kOK)
      return {};
    if (*code == sftp::kNoConnection || *code == sftp::kConnectionLost)
      return Fail(lostError());
    return Fail(Errorf(kRenameText, Error(statusText(*code))));
  }

  // Whether a reply is the server's refusal of the request itself.
  static bool refused(const Result<sftp::Reply>& reply) {
    if (!reply || reply->type != sftp::kStatus)
      return false;
    auto st = sftp::ParseStatus(reply->body);
    return st && (st->code == sftp::kOpUnsupported || st->code == sftp::kPermissionDenied);
  }

  // The handle of an OPEN or OPENDIR reply, or its status as the error.
  Result<std::string> handleOf(const sftp::Reply& reply,
                               const char* format,
                               std::string_view path) {
    // The handle stays opaque bytes that later requests send back as they are.
    if (reply.type == sftp::kHandle)
      return sftp::ParseHandle(reply.body);
    if (reply.type == sftp::kStatus) {
      auto st = sftp::ParseStatus(reply.body);
      if (!st)
        return Fail(st.error());
      return Fail(statusError(st->code, format, path));
    }
    return Fail(Error(kUnexpectedText));
  }

  Status closeHandle(const std::string& handle, std::string_view path) {
    return expectOK(call(sftp::Request(sftp::kClose, nextId()).String(handle)), kCloseText, path);
  }

  // Creates `path`, its missing parents first. The deepest folder is tried
  // first: under an existing parent that is one request.
  Status mkdirAll(const std::string& path) {
    // Paths already in made_ cost no request. Example: with /a existing, /a/b/c gets NoSuchFile,
    // /a/b succeeds, then /a/b/c succeeds: three MKDIRs. The parent of "/a" is "/", which returns
    // at once; a path with no slash fails on its own code.
    if (path.empty() || path == "/" || path == "." || made_.contains(path))
      return {};
    auto made = makeDir(path);
    if (!made)
      return Fail(made.error());
    if (*made == sftp::kOK)
      return {};
    auto slash = path.rfind('/');
    if (*made != sftp::kNoSuchFile || slash == std::string::npos)
      return Fail(statusError(*made, kMkdirText, path));
    if (auto s = mkdirAll(path.substr(0, slash == 0 ? 1 : slash)); !s)
      return s;
    made = makeDir(path);
    if (!made)
      return Fail(made.error());
    if (*made != sftp::kOK)
      return Fail(statusError(*made, kMkdirText, path));
    return {};
  }

  // One MKDIR: kOK when the folder is there afterwards (made now, or by
  // another session of this publish just before), else the server's code.
  Result<std::uint32_t> makeDir(const std::string& path) {
    // Any non-OK MKDIR is followed by STAT, since a folder that already exists is often refused
    // with a generic failure; only an existing directory turns the code into kOK, and a file there
    // keeps the MKDIR code.
    auto code =
        statusCode(call(sftp::Request(sftp::kMkdir, nextId()).String(path).Permissions(0755)));
    if (!code)
      return code;
    if (*code != sftp::kOK) {
      auto stat = call(sftp::Request(sftp::kStat, nextId()).String(path));
      if (!stat)
        return Fail(stat.error());
      if (stat->type == sftp::kAttrs) {
        auto a = sftp::ParseAttrs(stat->body);
        if (a && a->directory())
          *code = sftp::kOK;
      }
    }
    if (*code == sftp::kOK)
      made_.insert(path);
    return code;
  }

  // Writes the whole source with up to kWritesInFlightBytes of requests
  // outstanding; the server acknowledges each one.
  Status writeAll(const CancelToken& token,
                  const std::string& handle,
                  Reader& in,
                  std::string_view path,
                  const UploadProgress& progress) {
    // Bytes before the data: 4 length, 1 type, 4 id, 4 handle length, the handle, 8 offset, 4 data
    // length; a 4-byte handle gives 29. The data is read straight after this space, so each WRITE
    // goes out with one send.
    const std::size_t header =
        4 + 1 + 4 + 4 + handle.size() + 8 + 4;  // length, type, id, handle, offset, data length
    std::vector<std::uint8_t> buffer(header + writeBlock_);
    // Requests kept outstanding: 2097152 / 261120 = 8 for the largest block, 64 for 32768, never
    // fewer than 1.
    const std::size_t window =
        std::max<std::size_t>(1, static_cast<std::size_t>(kWritesInFlightBytes / writeBlock_));
    std::deque<std::pair<std::uint32_t, std::uint32_t>> inFlight;  // id, bytes
    std::uint64_t offset = 0;
    std::int64_t acknowledged = 0;
    bool end = false;
    for (;;) {
      // Each block is filled completely unless the source ends, so every WRITE but the last
      // carries exactly writeBlock_ bytes.
      while (!end && inFlight.size() < window) {
        if (auto err = token.Err())
          return Fail(*err);
        std::size_t got = 0;
        while (got < writeBlock_) {
          auto n = in.Read({buffer.data() + header + got, writeBlock_ - got});
          if (!n)
            return Fail(n.error());
          if (*n == 0) {
            end = true;
            break;
          }
          got += *n;
        }
        // Zero bytes happen when the source is empty or ends on a block boundary; no empty WRITE
        // is sent.
        if (got == 0)
          break;
        const std::uint32_t id = nextId();
        sftp::Request request(sftp::kWrite, id);
        request.String(handle).U64(offset).StringHeader(static_cast<std::uint32_t>(got));
        const std::string& head = request.FinishWithTrailer(static_cast<std::uint32_t>(got));
        // Copies the finished header in front of the data already in buffer.
        std::memcpy(buffer.data(), head.data(), header);
        if (auto s = sendPacket({reinterpret_cast<const char*>(buffer.data()), header + got}); !s)
          return s;
        inFlight.emplace_back(id, static_cast<std::uint32_t>(got));
        offset += got;
      }
      // Empty here means the source has ended and every WRITE has been acknowledged.
      if (inFlight.empty())
        return {};
      auto reply = readReply();
      if (!reply)
        return Fail(reply.error());
      // Replies may come in any order and are matched by id; an unknown id or a reply other than
      // STATUS ends the upload.
      auto at = std::find_if(inFlight.begin(), inFlight.end(),
                             [&](const auto& w) { return w.first == reply->id; });
      if (at == inFlight.end() || reply->type != sftp::kStatus)
        return Fail(Error(kUnexpectedText));
      auto st = sftp::ParseStatus(reply->body);
      if (!st)
        return Fail(st.error());
      if (st->code != sftp::kOK)
        return Fail(statusError(st->code, kWriteText, path));
      // progress gets the running total of acknowledged bytes, not of bytes sent.
      acknowledged += at->second;
      inFlight.erase(at);
      if (progress)
        progress(acknowledged);
    }
  }

  targetPlan plan_;
  // Guards only socket_, which Abort reads from another thread.
  std::mutex mu_;
  // Atomic because Abort sets it from another thread.
  std::atomic<bool> aborted_{false};
  bool lost_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  std::string in_;  // bytes read from the channel, not yet a whole reply
  // The last request id issued.
  std::uint32_t id_ = 0;
  bool posixRename_ = false;
  std::uint32_t writeBlock_ = 32768;  // the protocol's guaranteed size, until the server says more
  std::set<std::string> made_;        // folders known to exist in this session
};

}  // namespace

// The abortWatch lives only while connect runs and ends before Close is called on failure; on
// success the session is handed out as a remoteFS.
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
