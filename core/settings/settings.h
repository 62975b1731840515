// The one configuration record of the program and its defaults.
//
// Every mode works on one Settings value: the console loads it from admin.cfg,
// the player launcher starts from Defaults() and replaces it with the public
// sets.cfg plus the player's preferences. The record is a plain value: copies
// share nothing, and the three language maps own their records.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/platform/minisign.h"

namespace kestrune {

// The supported interface languages, always in this order.
inline constexpr std::array<std::string_view, 6> kSupportedLanguages = {"ru", "en", "uk",
                                                                        "es", "pt", "el"};
inline constexpr std::string_view kAutoLanguage = "auto";
bool IsSupportedLanguage(std::string_view code);

// A text that holds a colour; canonical form RRGGBB in upper case.
struct HexColor {
  std::string value;
  // The canonical form, or "цвет: 6 символов RRGGBB, знак # необязателен".
  Result<std::string> canonical() const;
  bool operator==(const HexColor&) const = default;
};

// One text style: colour;font;size[;weight].
struct VisualStyle {
  std::string Color;
  std::string Font;
  std::int64_t Size = 0;
  std::string Weight;

  std::string weightName() const;
  int FontWeight() const;
  std::string String() const;
  Status Validate() const;
  bool operator==(const VisualStyle&) const = default;
};

struct ClientSettings {
  std::string Directory = ".";
  std::string Executable = "system/L2.exe";
  std::string Arguments;
  bool CloseOnLaunch = true;
};

struct UpdateSettings {
  bool HTTPFallback = false;
  bool UseCheckCache = true;
  std::vector<std::string> ManifestURLs;
  std::vector<std::string> ArchiveURLs;
  std::int64_t Threads = 8;
  std::int64_t HashThreads = 4;
  std::int64_t Retries = 3;
  std::int64_t TimeoutSeconds = 90;
  std::string CacheDirectory = ".launcher-cache";
  bool KeepArchives = true;
  bool AutoCheck = false;
  std::string LegacyArchivePattern = "{hash}.zip";
  // The player's download speed limit in bytes per second, shared by all
  // downloads of a run; 0 for none. A preference (whole MB/s) or the CLI's
  // --limit-rate, never a setting of the server's files.
  std::int64_t LimitRate = 0;
  // The folders and patterns the patch manages ("managed_paths"): after an
  // update, a file inside them that link.csv does not name is removed.
  // Empty: nothing is ever removed.
  std::vector<std::string> ManagedPaths;
};

// One FTP, FTPS or SFTP publish target.
struct Target {
  std::string Password;  // never stored in a configuration file
  std::string Name;
  bool Enabled = false;
  std::string Protocol = "sftp";
  std::string Host;
  std::int64_t Port = 22;
  std::string User;
  std::string PasswordEnv;
  std::string PrivateKey;
  std::string HostKey;
  std::string RemoteDirectory;
  std::string RemoteManifest;
};

struct PackerSettings {
  bool VerifyUnchanged = false;
  std::string ClientDirectory = "game-client";
  std::string OutputDirectory = "patch/client";
  std::string ManifestPath = "patch/link.csv";
  std::int64_t Threads = 0;
  std::int64_t Compression = 1;
  bool SkipUnchanged = true;
  std::vector<std::string> IgnoreExtensions = {".log", ".tmp", ".bak"};
  std::vector<std::string> IgnorePaths = {"archive/**", "Kestrune.exe"};
  std::vector<std::string> OptionalFiles = {"system/Option.ini", "system/WindowsInfo.ini"};
  bool UploadAfterPack = false;
  std::int64_t UploadThreads = 4;
  // "content" (objects/ab/<SHA-256>.zip) or "path" (the file's path +
  // ".zip"). An admin.cfg without the key keeps the path names it was made
  // with; the template of a new one asks for content names.
  std::string ArchiveLayout = "path";
  // Packing also writes the chunk store beside the archives (chunks/ and
  // indexes/), from which players download only the changed parts of a
  // changed file. Off for an admin.cfg without the key; the template of a
  // new one turns it on.
  bool ChunkStore = false;
  // Pruning keeps every archive that one of the last PruneKeepLists lists
  // published to a target names, and any archive younger than
  // PruneGraceDays.
  std::int64_t PruneKeepLists = 3;
  std::int64_t PruneGraceDays = 7;
  std::vector<Target> Targets;
};

struct Link;

// Addresses of the six link buttons; an empty address hides its button.
struct Links {
  std::string Registration;
  std::string Community;
  std::string Account;
  std::string Telegram;
  std::string Support;
  std::string DiscordSupport;

  // The buttons that have an address (trimmed), in screen order, with their
  // Russian captions (core/settings/texts.cpp).
  std::vector<Link> Visible() const;
};

// Captions of the six link buttons for one language.
struct LinkText {
  std::string Registration;
  std::string Account;
  std::string Community;
  std::string Telegram;
  std::string Support;
  std::string DiscordSupport;
};

// One visible link button.
struct Link {
  std::string Name;
  std::string Label;
  std::string URL;
};

struct ControlColors {
  HexColor TopButtons{"493159"};
  HexColor PlayButton{"FFB74C"};
  HexColor UpdateButton{"32CD32"};
  HexColor LanguageBorder{"32CD32"};
  HexColor ButtonHover{"8B46CF"};
  HexColor TopButtonsHover{"8B46CF"};
  HexColor LanguageArrowHover{"8B46CF"};
};

struct Theme {
  std::vector<std::string> BackgroundURLs;
  std::string BackgroundImage;
  VisualStyle Accent{"7FA9E8", "Segoe UI", 14, ""};
  VisualStyle Buttons{"F8EDFF", "Segoe UI", 14, "semibold"};
  VisualStyle AttentionTitle{"ECF0F7", "Segoe UI", 21, ""};
  VisualStyle AttentionText{"9BA6B8", "Segoe UI", 14, ""};
  VisualStyle Subtitle{"9BA6B8", "Segoe UI", 16, ""};
  VisualStyle NewsTitle{"ECF0F7", "Segoe UI", 36, ""};
  VisualStyle NewsText{"ECF0F7", "Segoe UI", 16, ""};
  ControlColors Controls;
};

struct LauncherText {
  std::string Subtitle;
  std::string NewsTitle;
  std::string NewsText;
};

struct News {
  std::string Title;
  std::string Text;
};

struct BuilderSettings {
  std::vector<std::string> SettingsURLs;
  std::string Template = "Launcher.template.exe";
  std::string Output = "player/Kestrune.exe";
  std::string PublicSettingsPath = "sets.cfg";
  std::string IconPNG;
};

struct LauncherRelease {
  std::string Version = "1";
  std::vector<std::string> URLs;
  std::string SHA256;
  std::int64_t Size = 0;
  // Whether the settings announcing this release arrived just now over
  // verified HTTPS; set by the settings load, never read from or written to
  // a file. Only such a release replaces the launcher.
  bool Verified = false;
};

// What a player launcher trusts of signed releases: the public keys of its
// trailer, and the file where it remembers the highest release serial it
// accepted per signed file. Set by the settings load, never read from or
// written to a configuration file. Without keys nothing is checked, as in
// launchers built before releases were signed.
struct ReleaseTrust {
  std::vector<PublicKey> Keys;
  std::string SerialFile;
  // The signature of the settings in force is past its expiry: the game
  // stays playable, and nothing new is installed.
  bool Expired = false;
};

// A language map: two-letter code to the record it owns.
template <class T>
using LanguageMap = std::map<std::string, T, std::less<>>;

struct Settings {
  std::vector<std::string> Hosts;
  std::string Language = "auto";
  LanguageMap<News> Notices;
  std::string Title = "KESTRUNE";
  ClientSettings Client;
  UpdateSettings Update;
  PackerSettings Packer;
  Links Links;
  LanguageMap<LinkText> LinkTexts;
  Theme Theme;
  LanguageMap<kestrune::LauncherText> Texts;
  std::string Base;
  BuilderSettings Launcher;
  LauncherRelease SelfUpdate;
  ReleaseTrust Trust;
  bool Remote = false;
  std::string File;
  std::vector<std::string> MissingKeys;

  // Turns a configured path into the one file operations use: absolute paths
  // (drive or UNC) are cleaned, anything else is joined to Base and cleaned.
  std::string Resolve(std::string_view path) const;

  // Whole-record check; the first problem found, in a fixed order.
  Status Validate() const;

  // The public list of paths and masks ("keep_existing_files") that an
  // update never replaces once they exist on the player's disk. The record
  // keeps it with the packer, which marks these files in link.csv; the
  // player's update applies it again to whatever link.csv says.
  const std::vector<std::string>& KeepExistingFiles() const { return Packer.OptionalFiles; }

  // The concrete address list of one configured list: templates with "%s"
  // expanded over Hosts, duplicates dropped, every address checked. `key`
  // names the list in messages.
  Result<std::vector<std::string>> resolveURLs(std::string_view key,
                                               const std::vector<std::string>& entries) const;
  // Every address the settings name: the four resolved lists, the settings
  // addresses as they stand, then the six link addresses (empty ones too).
  Result<std::vector<std::string>> networkURLs() const;

  // Main-page texts in the effective language ("auto" and empty count as en;
  // core/settings/texts.cpp): subtitle and greeting as configured, or the
  // built-in ones when the language has no record.
  kestrune::LauncherText LauncherText() const;
  // The warning block; never empty: a record without both a title and a text
  // gives the language's built-in warning.
  News Attention() const;
  // The link buttons that have an address, with the effective language's
  // captions.
  std::vector<Link> VisibleLinks() const;
};

// A new record holding every default, with fresh language maps.
Settings Defaults();

// Worker threads for a configured count: 0 means the logical processors
// (at most 8); anything below 1 becomes 1; the rest is kept.
int WorkerCount(std::int64_t n);

// Cleans a Windows path lexically: separators unified to "\", "." and ".."
// elements and repeated separators removed. Keeps a drive or UNC prefix.
std::string CleanWindowsPath(std::string_view path);
// Whether a path is absolute by Windows rules (drive and separator, or UNC).
bool IsAbsoluteWindowsPath(std::string_view path);

}  // namespace kestrune
