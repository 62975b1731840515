#include "core/patch/remote_fs.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"

namespace kestrune {
namespace {

// Texts of the connection checks. They name the admin.cfg keys to fix.
constexpr const char* kHostUserText = "укажите ftp.%d.host и ftp.%d.user";
constexpr const char* kEnvMissingText =
    "не задана переменная окружения %s (ftp.%d.password_environment_variable)";
constexpr const char* kUnknownProtocolText = "неизвестный протокол: %s (ftp.%d.protocol)";
constexpr const char* kHostKeyRequiredText =
    "для SFTP укажите ftp.%d.host_key_sha256 сервера (вида SHA256:...)";
constexpr const char* kCredentialsRequiredText =
    "для SFTP задайте ftp.%d.private_key_file или ftp.%d.password_environment_variable";
constexpr const char* kKeyFileText = "не удалось прочитать ключ ftp.%d.private_key_file: %w";
constexpr std::string_view kHostKeyPrefix = "SHA256:";
// A private key file is small; anything larger is not one.
constexpr std::int64_t kMaxKeyFileBytes = 1 << 20;

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An environment variable's value (UTF-8), or "" when it is unset.
std::string environmentValue(std::string_view name) {
  std::wstring wide = Widen(name);
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0)
    return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

}  // namespace

int TargetNumber(const Settings& settings, const Target& target) {
  const auto& all = settings.Packer.Targets;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (&all[i] == &target)
      return static_cast<int>(i + 1);
  }
  return 0;
}

Result<targetPlan> planTarget(const Settings& settings, const Target& target) {
  targetPlan plan;
  plan.number = TargetNumber(settings, target);
  const int n = plan.number;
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
  plan.address = target.Host.find(':') != std::string::npos
                     ? "[" + target.Host + "]:" + std::to_string(plan.port)
                     : target.Host + ":" + std::to_string(plan.port);
  if (!target.Password.empty()) {
    plan.password = target.Password;
  } else if (!target.PasswordEnv.empty()) {
    plan.password = environmentValue(target.PasswordEnv);
    if (plan.password.empty())
      return Failf(kEnvMissingText, target.PasswordEnv, n);
  }
  plan.idleSeconds =
      static_cast<int>(std::clamp<std::int64_t>(settings.Update.TimeoutSeconds, 1, 3600));
  if (target.Protocol == kProtocolFTP || target.Protocol == kProtocolFTPS)
    return plan;
  if (target.Protocol != kProtocolSFTP)
    return Failf(kUnknownProtocolText, target.Protocol, n);

  if (target.HostKey.size() < 7 || !target.HostKey.starts_with(kHostKeyPrefix)) {
    return Failf(kHostKeyRequiredText, n);
  }
  plan.hostKey = target.HostKey;
  if (plan.password.empty() && target.PrivateKey.empty()) {
    return Failf(kCredentialsRequiredText, n, n);
  }
  if (!target.PrivateKey.empty()) {
    auto text = ReadFileBytes(PathFromText(settings.Resolve(target.PrivateKey)), kMaxKeyFileBytes);
    if (!text)
      return Failf(kKeyFileText, n, text.error());
    plan.privateKey = std::move(*text);
  }
  return plan;
}

Result<std::unique_ptr<remoteFS>> connectTarget(const CancelToken& token,
                                                const Settings& settings,
                                                const Target& target) {
  auto plan = planTarget(settings, target);
  if (!plan)
    return Fail(plan.error());
  if (auto s = token.Check(); !s)
    return Fail(s.error());
  if (plan->protocol == kProtocolSFTP)
    return connectSFTP(token, *plan);
  return connectFTP(token, *plan);
}

Status TestTarget(const CancelToken& token, const Settings& settings, const Target& target) {
  auto fs = connectTarget(token, settings, target);
  if (!fs)
    return Fail(fs.error());
  (*fs)->Close();
  return {};
}

Result<std::vector<RemoteItem>> ListRemote(const CancelToken& token,
                                           const Settings& settings,
                                           std::string_view dir,
                                           const Target& target) {
  auto fs = connectTarget(token, settings, target);
  if (!fs)
    return Fail(fs.error());
  Result<std::vector<RemoteItem>> items;
  {
    abortWatch watch(token, **fs);
    items = (*fs)->List(dir);
  }
  (*fs)->Close();
  if (!items) {
    if (auto err = token.Err())
      return Fail(*err);
    return Fail(items.error());
  }
  std::stable_sort(items->begin(), items->end(), [](const RemoteItem& a, const RemoteItem& b) {
    return lowerASCII(a.Name) < lowerASCII(b.Name);
  });
  return items;
}

Result<std::string> nonce() {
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

Result<remoteFS::uploadNames> remoteFS::beginUpload(const std::string& target) {
  auto slash = target.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto s = MkdirAll(target.substr(0, slash)); !s)
      return Fail(s.error());
  }
  auto suffix = nonce();
  if (!suffix)
    return Fail(suffix.error());
  return uploadNames{target + std::string(kUploadInfix) + *suffix, *suffix};
}

}  // namespace kestrune
