// FTP and explicit FTPS sessions over curl (Schannel for TLS).
//
// Every path the session sends is absolute: relative remote paths are
// joined to the folder the server put us in at login. curl is told never to
// change folders itself (NOCWD), so no command depends on a current folder
// and a folder check with CWD cannot misdirect a later upload.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <mutex>
#include <set>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/net/trusted_roots.h"
#include "core/patch/ftp_listing.h"
#include "core/patch/remote_fs.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/settings/urls.h"

namespace kestrune {
namespace {

constexpr const char* kRenameRefusedText = "сервер не поддерживает замену через rename: %w";
constexpr const char* kFTPErrorText = "FTP %s: %s";
constexpr const char* kBadRemotePathText = "недопустимый удалённый путь: %q";
// How long one wait for curl's sockets lasts at most.
constexpr long kPollSliceMs = 50;

std::once_flag g_curlOnce;
CURLcode g_curlInit = CURLE_OK;

Status curlInit() {
  std::call_once(g_curlOnce, [] { g_curlInit = curl_global_init(CURL_GLOBAL_ALL); });
  if (g_curlInit != CURLE_OK) {
    return Fail(Errorf("не удалось инициализировать FTP: %s", curl_easy_strerror(g_curlInit)));
  }
  return {};
}

// Percent-encodes one path component for an FTP address.
std::string escapeComponent(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The network connections curl opened for one session (the control
// connection and every data connection), so that Abort can break them from
// another thread. A socket leaves the set when curl closes it, so Abort
// never touches a handle that may already belong to someone else.
class connectionSet {
 public:
  void add(curl_socket_t s) {
    std::lock_guard lock(mu_);
    if (aborted_)
      shutdown(s, SD_BOTH);
    sockets_.insert(s);
  }
  void remove(curl_socket_t s) {
    std::lock_guard lock(mu_);
    sockets_.erase(s);
  }
  // Breaks every connection; later ones are broken as soon as they open.
  void close() {
    std::lock_guard lock(mu_);
    aborted_ = true;
    for (curl_socket_t s : sockets_)
      shutdown(s, SD_BOTH);
  }
  bool aborted() const {
    std::lock_guard lock(mu_);
    return aborted_;
  }

 private:
  mutable std::mutex mu_;
  std::set<curl_socket_t> sockets_;
  bool aborted_ = false;
};

class ftpFS final : public renamingFS {
 public:
  explicit ftpFS(targetPlan plan) : plan_(std::move(plan)) {}
  ~ftpFS() override { release(); }

  Status connect(const CancelToken& token) {
    if (auto s = curlInit(); !s)
      return s;
    if (plan_.protocol == kProtocolFTPS) {
      auto roots = SystemRootsPEM();
      if (!roots)
        return Fail(roots.error());
      roots_ = std::move(*roots);
    }
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!curl_ || !multi_)
      return Fail(Error("не удалось создать FTP-сеанс"));

    // Logging in is a request that only connects: a folder address and no body.
    request req(*this, token);
    req.url = baseURL() + "/";
    if (auto s = req.perform("login"); !s)
      return s;
    loggedIn_ = true;
    char* entry = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry) {
      entry_ = entry;
    }
    // Names go out as UTF-8; a server that lists UTF8 among its features is
    // told so (some take names in a local code page otherwise).
    request feat(*this, token);
    std::vector<std::string> features;
    feat.commands = {"*FEAT"};
    feat.replies = &features;
    if (!feat.perform("FEAT"))
      return {};
    utf8_ = std::any_of(features.begin(), features.end(),
                        [](const std::string& line) { return TrimSpace(line) == "UTF8"; });
    if (utf8_) {
      request opts(*this, token);
      opts.commands = {"*OPTS UTF8 ON"};
      (void)opts.perform("OPTS UTF8");
    }
    return {};
  }

  void Abort() override { connections_.close(); }

  void Close() override { release(); }

  Status MkdirAll(std::string_view path) override {
    auto full = absolute(path);
    if (!full)
      return Fail(full.error());
    std::string dir = full->starts_with("./") ? full->substr(2) : *full;
    return mkdirAll(dir);
  }

  Status Remove(std::string_view path) override {
    auto full = absolute(path);
    if (!full)
      return Fail(full.error());
    CancelToken none;
    request dele(*this, none);
    dele.commands = {"DELE " + *full};
    return dele.perform("DELE");
  }

 protected:
  Result<std::string> resolve(std::string_view remote) const override { return absolute(remote); }

  Status upload(const CancelToken& token,
                const UploadSource& source,
                const std::string& temp,
                const UploadProgress& progress) override {
    sourceReader in;
    if (auto s = in.Open(source); !s)
      return s;
    contextReader cancellable(token, in);
    request store(*this, token);
    store.url = urlOf(temp);
    store.upload = &cancellable;
    store.uploadSize = in.Size();
    store.progress = &progress;
    return store.perform("STOR");
  }

  Status rename(const std::string& from, const std::string& to, bool&) override {
    CancelToken none;
    request rename(*this, none);
    rename.commands = {"RNFR " + from, "RNTO " + to};
    auto s = rename.perform("RNFR/RNTO");
    if (s || s.error().Is(Errc::kConnect) || connections_.aborted())
      return s;
    return Fail(Errorf(kRenameRefusedText, s.error()));
  }

 public:
  Result<std::vector<RemoteEntry>> ListDir(std::string_view dir) override {
    auto full = absolute(dir);
    if (!full)
      return Fail(full.error());
    CancelToken none;
    // Over TLS the listing comes on the control connection (STAT): a data
    // connection that the server ends with a TLS close alert never finishes
    // under Wine, whose Schannel reports the alert as empty data, so curl
    // never answers the alert and vsftpd waits for that answer forever.
    if (plan_.protocol == kProtocolFTPS) {
      request stat(*this, none);
      stat.commands = {"STAT " + *full};
      std::vector<std::string> lines;
      stat.replies = &lines;
      if (auto s = stat.perform("STAT"); !s)
        return Fail(s.error());
      std::string body;
      for (const auto& l : lines) {
        if (l.size() >= 3 && std::isdigit(static_cast<unsigned char>(l[0])) &&
            std::isdigit(static_cast<unsigned char>(l[1])) &&
            std::isdigit(static_cast<unsigned char>(l[2]))) {
          continue;  // the reply's own first and last lines
        }
        body += (l.starts_with(' ') ? l.substr(1) : l) + "\n";
      }
      return parseLIST(body, static_cast<std::int64_t>(std::time(nullptr)));
    }
    std::string url = (*full == "/" || full->empty()) ? baseURL() + "/%2F" : urlOf(*full) + "/";
    // MLSD states the type of every entry; servers without it get LIST.
    request mlsd(*this, none);
    mlsd.url = url;
    mlsd.custom = "MLSD";
    std::string body;
    mlsd.download = &body;
    auto listed = mlsd.perform("MLSD");
    if (listed)
      return parseMLSD(body);
    // A missing folder is missing whatever the command; only a server
    // without MLSD gets LIST.
    if (listed.error().Is(Errc::kNotFound) || listed.error().Is(Errc::kConnect))
      return Fail(listed.error());
    if (connections_.aborted())
      return Fail(Error(kConnectionLostText, Errc::kConnect));
    request list(*this, none);
    list.url = url;
    body.clear();
    list.download = &body;
    if (auto s = list.perform("LIST"); !s)
      return Fail(s.error());
    return parseLIST(body, static_cast<std::int64_t>(std::time(nullptr)));
  }

 private:
  // One curl request on the session's handle. Options not set here are
  // reset, so nothing carries over from the previous request.
  struct request {
    request(ftpFS& fs, const CancelToken& token) : fs(fs), token(token) {}
    ftpFS& fs;
    CancelToken token;
    std::string url;
    std::vector<std::string> commands;  // sent before the (empty) transfer
    Reader* upload = nullptr;
    std::int64_t uploadSize = 0;
    std::string* download = nullptr;
    std::string custom;
    std::vector<std::string>* replies = nullptr;  // every reply line, when wanted
    const UploadProgress* progress = nullptr;
    std::optional<Error> readError;

    Status perform(std::string_view what) {
      CURL* e = fs.curl_;
      curl_easy_reset(e);
      fs.setCommon();
      curl_easy_setopt(e, CURLOPT_URL, (url.empty() ? fs.baseURL() + "/" : url).c_str());
      curl_slist* quote = nullptr;
      for (const auto& c : commands)
        quote = curl_slist_append(quote, c.c_str());
      if (quote)
        curl_easy_setopt(e, CURLOPT_QUOTE, quote);
      if (upload) {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadSize));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &request::onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
      } else if (download) {
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &request::onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        if (!custom.empty())
          curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom.c_str());
      } else {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      }
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &request::onProgress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
      fs.lastReply_.clear();
      fs.replies_ = replies;
      fs.errbuf_[0] = 0;
      CURLcode rc = fs.run();
      fs.replies_ = nullptr;
      curl_easy_setopt(e, CURLOPT_QUOTE, nullptr);
      curl_slist_free_all(quote);
      if (rc == CURLE_OK)
        return {};
      if (auto err = token.Err())
        return Fail(*err);
      if (readError)
        return Fail(*readError);
      std::string detail = fs.errbuf_[0] ? fs.errbuf_ : curl_easy_strerror(rc);
      if (!fs.lastReply_.empty() && detail.find(fs.lastReply_) == std::string::npos) {
        detail += " (" + fs.lastReply_ + ")";
      }
      Error library(Format(kFTPErrorText, what, detail));
      // A connection that breaks after the login says so in the program's
      // words; the library's detail stays in the cause for the log.
      if (fs.loggedIn_ && (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
                           rc == CURLE_GOT_NOTHING || rc == CURLE_PARTIAL_FILE ||
                           rc == CURLE_OPERATION_TIMEDOUT || fs.connections_.aborted())) {
        return Fail(Error(kConnectionLostText, Error(library.message(), Errc::kConnect)));
      }
      Errc code = Errc::kGeneric;
      if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
          rc == CURLE_OPERATION_TIMEDOUT) {
        code = Errc::kConnect;
      } else if (rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
                 rc == CURLE_USE_SSL_FAILED) {
        code = Errc::kTls;
      } else if (fs.lastReply_.starts_with("550")) {
        code = Errc::kNotFound;  // "no such file or folder", as servers use it
      }
      return Fail(Error(library.message(), code));
    }

    static size_t onRead(char* buf, size_t size, size_t n, void* p) {
      auto* self = static_cast<request*>(p);
      auto got = self->upload->Read({reinterpret_cast<std::uint8_t*>(buf), size * n});
      if (!got) {
        self->readError = got.error();
        return CURL_READFUNC_ABORT;
      }
      return *got;
    }
    static size_t onWrite(char* buf, size_t size, size_t n, void* p) {
      auto* self = static_cast<request*>(p);
      // A folder listing is small; a huge one is refused rather than kept.
      if (self->download->size() + size * n > (64u << 20))
        return 0;
      self->download->append(buf, size * n);
      return size * n;
    }
    static int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
      auto* self = static_cast<request*>(p);
      if (self->token.Cancelled() || self->fs.connections_.aborted())
        return 1;
      if (self->progress && *self->progress)
        (*self->progress)(static_cast<std::int64_t>(ulnow));
      return 0;
    }
  };

  void setCommon() {
    CURL* e = curl_;
    curl_easy_setopt(e, CURLOPT_USERNAME, plan_.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, plan_.password.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kDialTimeoutSeconds));
    // The idle limit: a transfer fails only when nothing moves for that long.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(plan_.idleSeconds));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(plan_.idleSeconds));
    // The address in a passive-mode reply is not trusted: data connections
    // go to the control connection's host.
    curl_easy_setopt(e, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &ftpFS::onReply);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &ftpFS::onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &ftpFS::onCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 262144L);
    if (plan_.protocol == kProtocolFTPS) {
      curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
      curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
      curl_blob blob{roots_.data(), roots_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
  }

  static size_t onReply(char* buf, size_t size, size_t n, void* p) {
    auto* self = static_cast<ftpFS*>(p);
    std::string line(buf, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    if (!line.empty())
      self->lastReply_ = line;
    if (self->replies_)
      self->replies_->push_back(line);
    return size * n;
  }

  static curl_socket_t onOpenSocket(void* p, curlsocktype, curl_sockaddr* a) {
    auto* self = static_cast<ftpFS*>(p);
    SOCKET s = socket(a->family, a->socktype, a->protocol);
    if (s == INVALID_SOCKET)
      return CURL_SOCKET_BAD;
    self->connections_.add(s);
    return s;
  }

  static int onCloseSocket(void* p, curl_socket_t s) {
    auto* self = static_cast<ftpFS*>(p);
    self->connections_.remove(s);
    return closesocket(s);
  }

  std::string baseURL() const {
    return std::string("ftp://") +
           (plan_.host.find(':') != std::string::npos ? "[" + plan_.host + "]" : plan_.host) + ":" +
           std::to_string(plan_.port);
  }

  // The address of an absolute path: "%2F" makes curl send it from the root.
  std::string urlOf(std::string_view path) const {
    const bool rooted = path.starts_with('/');
    std::string url = baseURL() + (rooted ? "/%2F" : "/");
    std::size_t start = rooted ? 1 : 0;
    bool first = true;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos)
        end = path.size();
      if (!first)
        url += '/';
      url += escapeComponent(path.substr(start, end - start));
      first = false;
      start = end + 1;
    }
    return url;
  }

  // The path from the root; relative paths start at the login folder.
  Result<std::string> absolute(std::string_view path) const {
    if (path.find_first_of("\r\n") != std::string_view::npos)
      return Failf(kBadRemotePathText, path);
    std::string p = cleanRemotePath(path);
    if (p.starts_with('/'))
      return p;
    if (entry_.empty() || !entry_.starts_with('/'))
      return p.empty() ? "." : p;
    return cleanRemotePath(entry_ + "/" + p);
  }

  bool aborted() const override { return connections_.aborted(); }

  // Creates `dir`, its missing parents first. The deepest folder is tried
  // first: under an existing parent that is one command.
  Status mkdirAll(const std::string& dir) {
    if (dir.empty() || dir == "/" || dir == "." || made_.contains(dir))
      return {};
    Status made = makeDir(dir);
    if (made)
      return {};
    if (connections_.aborted() || made.error().Is(Errc::kConnect))
      return made;
    auto slash = dir.rfind('/');
    if (slash == std::string::npos)
      return made;
    if (auto s = mkdirAll(dir.substr(0, slash == 0 ? 1 : slash)); !s)
      return s;
    return makeDir(dir);
  }

  // One MKD whose refusal is ignored, then a CWD that says whether the
  // folder is there: a folder that exists already (another session of this
  // publish may just have made it) is fine. A refused command makes the
  // library drop the connection, and a new login for every folder that
  // exists cost more than the uploads of small archives; a refused MKD no
  // longer counts, so the session stays. CWD asks without a data
  // connection (listings over FTPS do not finish under every TLS stack);
  // nothing depends on the current folder afterwards: every path is
  // absolute.
  Status makeDir(const std::string& dir) {
    CancelToken none;
    request mkd(*this, none);
    mkd.commands = {"*MKD " + dir, "CWD " + dir};
    Status made = mkd.perform("MKD");
    if (made)
      made_.insert(dir);
    return made;
  }

  // Runs the prepared request on the session's multi handle, which keeps
  // the control connection between requests. The wait is one select over
  // the sockets curl names: under Wine, curl's own wait (an event bound to
  // each socket) missed the end of a data transfer, and every request sat
  // out a whole second of it.
  CURLcode run() {
    if (curl_multi_add_handle(multi_, curl_) != CURLM_OK)
      return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      bool done = false;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl_) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0)
        break;
      long timer = -1;
      curl_multi_timeout(multi_, &timer);
      if (timer == 0)
        continue;
      // A slice, so that a stop or an abort is seen even while nothing moves.
      long wait = timer < 0 ? kPollSliceMs : std::min<long>(timer, kPollSliceMs);
      fd_set readable, writable, failed;
      FD_ZERO(&readable);
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      int highest = -1;
      curl_multi_fdset(multi_, &readable, &writable, &failed, &highest);
      if (highest < 0) {
        Sleep(static_cast<DWORD>(std::min<long>(wait, 10)));
        continue;
      }
      timeval tv{wait / 1000, (wait % 1000) * 1000};
      (void)select(0, &readable, &writable, &failed, &tv);
    }
    curl_multi_remove_handle(multi_, curl_);
    return result;
  }

  void release() {
    if (curl_) {
      if (multi_)
        curl_multi_remove_handle(multi_, curl_);
      curl_easy_cleanup(curl_);
      curl_ = nullptr;
    }
    if (multi_) {
      curl_multi_cleanup(multi_);  // sends QUIT on a live control connection
      multi_ = nullptr;
    }
  }

  targetPlan plan_;
  CURL* curl_ = nullptr;
  CURLM* multi_ = nullptr;
  std::string roots_;
  std::string entry_;
  std::string lastReply_;
  std::vector<std::string>* replies_ = nullptr;
  std::set<std::string> made_;  // folders known to exist in this session
  char errbuf_[CURL_ERROR_SIZE] = {};
  connectionSet connections_;
  bool loggedIn_ = false;
  bool utf8_ = false;  // the server was told that names are UTF-8
};

}  // namespace

Result<std::unique_ptr<remoteFS>> connectFTP(const CancelToken& token, const targetPlan& plan) {
  auto fs = std::make_unique<ftpFS>(plan);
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
