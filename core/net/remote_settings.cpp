/*
 * Builds a player launcher's settings from remote mirrors. LauncherProfile hashes the executable's
 * location and the first settings address into a per-profile folder under the local application
 * data folder. LoadLauncherSettingsFromURLs reads that profile's saved sets.cfg, tries each
 * address in order, stores what it accepts back into the profile, fills in the player-mode fields
 * and then calls LoadRemoteBackground. The background loader tries each picture address, caches a
 * valid picture under a name derived from its address, and falls back to a cached picture when no
 * fetch succeeds. Cancellation is checked between the steps.
 */
#include "core/net/remote_settings.h"

#include "core/base/data_folder.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/net/http_client.h"
#include "core/net/signed_fetch.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/image.h"
#include "core/platform/scoped.h"
#include "core/settings/config_reader.h"
#include "core/settings/preferences.h"
#include "core/settings/urls.h"

namespace kestrune {

namespace {

// The first 12 bytes of the SHA-256 of a text, as 24 hex digits.
std::string shortDigest(std::string_view text) {
  return SHA256Hex(text).substr(0, 24);
}

}  // namespace

Result<std::filesystem::path> LauncherProfile(const std::filesystem::path& exe,
                                              std::string_view firstURL) {
  auto cache = LocalAppDataFolder();
  if (!cache)
    return Fail(cache.error());
  // Normalizing first makes a path with "." or ".." segments hash the same as its plain form.
  std::wstring path = exe.lexically_normal().wstring();
  // Lower case by the system's rules, so that two spellings of one folder
  // share a profile.
  if (!path.empty())
    CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  // The digest covers the cleaned path and the first address joined by a newline, so moving the
  // launcher or pointing it at another settings source gives a different profile.
  std::string text = CleanWindowsPath(Narrow(path)) + "\n" + std::string(firstURL);
  return *cache / PathFromText(kDataFolderName) / PathFromText(shortDigest(text));
}

std::filesystem::path backgroundCachePath(const std::filesystem::path& profile,
                                          std::string_view url) {
  // Each background address gets its own cache file named from its digest, so switching addresses
  // does not reuse a picture cached for another address.
  return profile / PathFromText("background-" + shortDigest(url) + ".img");
}

Status LoadRemoteBackground(const CancelToken& token,
                            Settings& settings,
                            const std::filesystem::path& profile) {
  // Cleared first, so a failed or empty load leaves no path from an earlier call.
  settings.Theme.BackgroundImage.clear();
  auto urls = settings.resolveURLs("background_url", settings.Theme.BackgroundURLs);
  if (!urls)
    return Fail(urls.error());
  // An empty address list is not an error: the window simply has no background.
  if (urls->empty())
    return {};
  HTTPClient client(settings);
  // Closes pooled connections on every return path, cancellation included.
  ScopeGuard closeIdle([&] { client.CloseIdleConnections(); });

  std::optional<Error> last;
  for (const auto& url : *urls) {
    if (auto c = token.Check(); !c)
      return c;
    auto bytes = fetchBytes(token, client, url, kBackgroundSizeLimit, kRemoteFetchSeconds);
    // Checked again after the fetch, so a fetch cut short by cancellation returns the cancellation
    // rather than being recorded as that address's failure.
    if (auto c = token.Check(); !c)
      return c;
    if (!bytes) {
      last = bytes.error();
      continue;
    }
    // Checked before it is stored: a picture the window cannot show never
    // replaces a good cached one.
    if (auto ok = validateBackground(*bytes); !ok) {
      last = ok.error();
      continue;
    }
    auto path = backgroundCachePath(profile, url);
    // A failed write moves on to the next address rather than pointing the theme at a picture that
    // is not on disk.
    if (auto ok = atomicWrite(path, *bytes, kModePrivate, AtomicReplace); !ok) {
      last = ok.error();
      continue;
    }
    settings.Theme.BackgroundImage = PathText(path);
    return {};
  }
  // No fresh picture was stored: the first cached picture, in address order, that still reads and
  // validates is shown, yet the last fetch error is still returned so the caller can warn.
  for (const auto& url : *urls) {
    if (auto c = token.Check(); !c)
      return c;
    auto path = backgroundCachePath(profile, url);
    auto cached = ReadFileBytes(path, kBackgroundSizeLimit);
    if (cached && validateBackground(*cached)) {
      settings.Theme.BackgroundImage = PathText(path);
      break;
    }
  }
  return Fail(*last);
}

Result<RemoteSettings> LoadLauncherSettingsFromURLs(const CancelToken& token,
                                                    const std::vector<std::string>& input,
                                                    const std::filesystem::path& exe,
                                                    const std::filesystem::path& profile,
                                                    bool httpFallback,
                                                    std::span<const PublicKey> keys) {
  auto urls = normalizeBootstrapURLs(input);
  if (!urls)
    return Fail(urls.error());
  // A separate record, used only to configure the HTTP client for this bootstrap fetch.
  Settings bootstrap = Defaults();
  bootstrap.Launcher.SettingsURLs = *urls;
  bootstrap.Update.TimeoutSeconds = kRemoteFetchSeconds;
  bootstrap.Update.HTTPFallback = httpFallback;

  // Signed mode depends only on whether any release keys were given.
  const bool signedRelease = !keys.empty();
  const auto memory = profile / PathFromText(kSerialMemoryName);
  const auto savedPath = profile / PathFromText(kSavedSettingsName);
  const auto savedSignaturePath = profile / PathFromText(kSavedSignatureName);
  const std::string savedName = PathText(savedPath);
  std::optional<Settings> saved;
  bool savedExpired = false;
  if (auto text = readConfigFile(savedPath); text) {
    // With keys, the saved copy counts only with the signature it was
    // accepted with: a copy saved by an older launcher, or changed on disk,
    // is not the last good one.
    bool trusted = !signedRelease;
    if (signedRelease) {
      if (auto sig = ReadFileBytes(savedSignaturePath, kSignatureLimit); sig) {
        // The minimum serial is 0 here, so the remembered serial does not bar the saved copy; an
        // expired signature still counts as trusted but is noted.
        auto checked = CheckSignedFile(*text, *sig, keys, kSignedSettingsName, 0, TimestampNow());
        trusted = checked.has_value();
        savedExpired = checked && checked->expired;
      }
    }
    // The saved copy is parsed even when untrusted but kept only when trusted; its HTTPFallback
    // then replaces the caller's flag for this fetch.
    if (auto parsed = parseConfig(savedName, *text, true); parsed && trusted) {
      bootstrap.Update.HTTPFallback = parsed->Update.HTTPFallback;
      saved = std::move(*parsed);
    }
  }

  HTTPClient client(bootstrap);
  ScopeGuard closeIdle([&] { client.CloseIdleConnections(); });
  std::optional<Settings> chosen;
  std::string received;
  std::string receivedFrom;
  std::optional<SignedFile> signedFile;
  std::optional<Error> last;
  bool refused = false;
  // Read once before the loop, so every mirror is checked against the same minimum.
  const std::int64_t minSerial = signedRelease ? acceptedSerial(memory, kSignedSettingsName) : 0;
  for (const auto& url : *urls) {
    if (auto c = token.Check(); !c)
      return Fail(c.error());
    Result<std::string> bytes;
    if (signedRelease) {
      bool wasRefused = false;
      auto got = fetchSignedFile(token, client, url, kSettingsSizeLimit, kRemoteFetchSeconds, keys,
                                 kSignedSettingsName, minSerial, &wasRefused);
      if (!got) {
        // Stays true once any mirror delivered files that failed their check, even if a later
        // mirror only failed to answer.
        refused = refused || wasRefused;
        last = got.error();
        continue;
      }
      bytes = got->data;
      receivedFrom = got->from;
      signedFile = std::move(*got);
    } else {
      bytes =
          fetchBytes(token, client, url, kSettingsSizeLimit, kRemoteFetchSeconds, &receivedFrom);
    }
    if (!bytes) {
      last = bytes.error();
      continue;
    }
    // A file that arrives but does not parse counts as this mirror failing, and the next one is
    // tried.
    auto parsed = parseConfig(savedName, *bytes, true);
    if (!parsed) {
      last = parsed.error();
      continue;
    }
    chosen = std::move(*parsed);
    received = std::move(*bytes);
    break;
  }
  if (auto c = token.Check(); !c)
    return Fail(c.error());

  std::vector<std::string> warnings;
  bool verified = false;
  bool expired = false;
  if (chosen) {
    Status stored;
    if (signedFile) {
      // A signature that passed vouches for the settings whatever the
      // transport; one past its expiry installs nothing new.
      expired = signedFile->release.expired;
      verified = !expired;
      stored = atomicWrite(savedSignaturePath, signedFile->signature, kModePrivate, AtomicReplace);
      // Of the signature write and the serial update, the first failure is the one kept.
      if (auto ok = rememberSerial(memory, kSignedSettingsName, signedFile->release.comment.serial);
          !ok && stored) {
        stored = ok;
      }
    } else {
      // The client verifies every certificate; what can still come over
      // plain HTTP is an http:// address, a redirect to one, or the fallback.
      auto from = ParseURL(receivedFrom);
      // Unsigned settings count as verified only when the final address after redirects is https.
      verified = from && from->scheme == "https";
    }
    // sets.cfg itself is written last, and only when the signature and serial were stored.
    if (stored)
      stored = atomicWrite(savedPath, received, kModePrivate, AtomicReplace);
    if (!stored)
      warnings.push_back(Format(kSavingSettingsFailedFormat, stored.error().message()));
  } else if (saved) {
    // No mirror gave usable settings: the trusted saved copy is used, and the warning says whether
    // a mirror's files were refused or none answered.
    chosen = std::move(saved);
    expired = savedExpired;
    warnings.push_back(refused ? kUsingVerifiedSettingsText : kUsingSavedSettingsText);
  } else {
    // Without a fetched file or a saved copy, the load fails with the last mirror's error.
    return Fail(Errorf("не удалось получить sets.cfg: %w", *last));
  }
  if (expired)
    warnings.push_back(kSettingsExpiredText);

  // Set after parsing, so whatever the server file held for these fields is replaced by the
  // profile's own locations and the trust state.
  Settings& s = *chosen;
  s.Remote = true;
  s.Base = PathText(exe.parent_path());
  s.File = PathText(profile / PathFromText(kPreferencesFileName));
  s.Launcher.SettingsURLs = *urls;
  s.Update.CacheDirectory = PathText(profile / PathFromText(kArchivesFolderName));
  s.SelfUpdate.Verified = verified;
  s.Trust.Keys.assign(keys.begin(), keys.end());
  s.Trust.SerialFile = PathText(memory);
  s.Trust.Expired = expired;

  // Runs after the player-mode fields are set; a failure only adds a warning and the server
  // settings still load.
  if (auto ok = loadPreferences(s); !ok) {
    warnings.push_back(Format(kPreferencesUnreadFormat, ok.error().message()));
  }
  if (auto ok = LoadRemoteBackground(token, s, profile); !ok) {
    // A background failure is only a warning, unless it came from cancellation, which ends the
    // whole load.
    if (auto c = token.Check(); !c)
      return Fail(c.error());
    warnings.push_back(Format(kBackgroundUnavailableFormat, ok.error().message()));
  }
  return RemoteSettings{std::move(s), std::move(warnings)};
}

}  // namespace kestrune
