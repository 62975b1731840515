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
#include <mutex>
#include <set>

#include "core/base/format.h"
#include "core/net/trusted_roots.h"
#include "core/patch/ftp_listing.h"
#include "core/patch/remote_fs.h"
#include "core/platform/files.h"
#include "core/platform/io.h"

namespace kestrune {
namespace {

constexpr const char* kRenameRefusedText = "сервер не поддерживает замену через rename: %w";
constexpr const char* kFTPErrorText = "FTP %s: %s";
constexpr const char* kBadRemotePathText = "недопустимый удалённый путь: %q";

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

class ftpFS final : public remoteFS {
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
    if (!curl_)
      return Fail(Error("не удалось создать FTP-сеанс"));
    // Logging in is a request that only connects: a folder address and no body.
    request req(*this, token);
    req.url = baseURL() + "/";
    if (auto s = req.perform("login"); !s)
      return s;
    char* entry = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry) {
      entry_ = entry;
    }
    return {};
  }

  void Abort() override { connections_.close(); }

  void Close() override { release(); }

  Status MkdirAll(std::string_view path) override {
    auto full = absolute(path);
    if (!full)
      return Fail(full.error());
    std::string so_far = full->starts_with('/') ? "" : ".";
    std::size_t start = full->starts_with('/') ? 1 : 0;
    while (start < full->size()) {
      std::size_t end = full->find('/', start);
      if (end == std::string::npos)
        end = full->size();
      so_far += "/" + full->substr(start, end - start);
      start = end + 1;
      std::string dir = so_far.starts_with("./") ? so_far.substr(2) : so_far;
      if (made_.contains(dir))
        continue;
      CancelToken none;
      request mkd(*this, none);
      mkd.commands = {"MKD " + dir};
      Status made = mkd.perform("MKD");
      if (made) {
        made_.insert(dir);
        continue;
      }
      if (connections_.aborted())
        return made;
      // The folder may exist already; CWD asks without a data connection
      // (listings over FTPS do not finish under every TLS stack). Nothing
      // depends on the current folder afterwards: every path is absolute.
      request cwd(*this, none);
      cwd.commands = {"CWD " + dir};
      if (!cwd.perform("CWD"))
        return made;
      made_.insert(dir);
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
    auto size = file->Size();
    if (!size)
      return Fail(size.error());
    auto target = absolute(remote);
    if (!target)
      return Fail(target.error());
    auto names = beginUpload(*target);
    if (!names)
      return Fail(names.error());
    const std::string& temp = names->temp;

    FileReader reader(*file);
    contextReader cancellable(token, reader);
    request store(*this, token);
    store.url = urlOf(temp);
    store.upload = &cancellable;
    store.uploadSize = *size;
    store.progress = &progress;
    Status stored = store.perform("STOR");
    if (!stored) {
      discard(temp);
      return stored;
    }
    if (auto err = token.Err()) {
      discard(temp);
      return Fail(*err);
    }
    CancelToken none;
    request rename(*this, none);
    rename.commands = {"RNFR " + temp, "RNTO " + *target};
    if (auto s = rename.perform("RNFR/RNTO"); !s) {
      discard(temp);
      if (auto err = token.Err())
        return Fail(*err);
      return Fail(Errorf(kRenameRefusedText, s.error()));
    }
    return {};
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

  Result<std::vector<RemoteItem>> List(std::string_view dir) override {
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
      return parseLIST(body);
    }
    std::string url = (*full == "/" || full->empty()) ? baseURL() + "/%2F" : urlOf(*full) + "/";
    // MLSD states the type of every entry; servers without it get LIST.
    request mlsd(*this, none);
    mlsd.url = url;
    mlsd.custom = "MLSD";
    std::string body;
    mlsd.download = &body;
    if (mlsd.perform("MLSD"))
      return parseMLSD(body);
    if (connections_.aborted())
      return Fail(Error("FTP: соединение прервано"));
    request list(*this, none);
    list.url = url;
    body.clear();
    list.download = &body;
    if (auto s = list.perform("LIST"); !s)
      return Fail(s.error());
    return parseLIST(body);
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
      CURLcode rc = curl_easy_perform(e);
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
      Errc code = Errc::kGeneric;
      if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
          rc == CURLE_OPERATION_TIMEDOUT) {
        code = Errc::kConnect;
      } else if (rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
                 rc == CURLE_USE_SSL_FAILED) {
        code = Errc::kTls;
      }
      return Fail(Error(Format(kFTPErrorText, what, detail), code));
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

  // Deletes the temporary of a failed upload; remembers it when that is
  // impossible here.
  bool aborted() const override { return connections_.aborted(); }

  void release() {
    if (curl_) {
      curl_easy_cleanup(curl_);  // sends QUIT on a live control connection
      curl_ = nullptr;
    }
  }

  targetPlan plan_;
  CURL* curl_ = nullptr;
  std::string roots_;
  std::string entry_;
  std::string lastReply_;
  std::vector<std::string>* replies_ = nullptr;
  std::set<std::string> made_;  // folders known to exist in this session
  char errbuf_[CURL_ERROR_SIZE] = {};
  connectionSet connections_;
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
