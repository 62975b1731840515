// The launcher trailer: the record at the very end of a player launcher that
// names the mirrors of its public settings file and the HTTP-fallback flag,
// and the builder that turns a launcher template into a player launcher.
//
// Layout from the end of the file backwards: the 17-byte magic, the SHA-256
// of the payload (raw), the payload length N (32-bit little-endian), then the
// N payload bytes. Three versions are told apart by the magic: 1 holds one
// address, 2 a flag byte and one address, 3 a flag byte and addresses joined
// by LF. An Authenticode certificate table appended after the trailer (by
// signing the built launcher) is looked past.
//
// The public keys that release signatures must verify against sit in a
// record of the same shape just before the trailer's payload (magic
// "TORVALEMPHIRAKEY1", payload one to two 42-byte minisign key records).
// Launchers that know no keys read only the trailer at the end and take the
// key record for part of the executable, so they keep working unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/platform/minisign.h"
#include "core/platform/pe.h"

namespace kestrune {

inline constexpr std::size_t kTrailerTailSize = 53;
inline constexpr std::size_t kTrailerMagicSize = 17;
inline constexpr std::string_view kTrailerMagicV1 = "TORVALEMPHIRACFG1";
inline constexpr std::string_view kTrailerMagicV2 = "TORVALEMPHIRACFG2";
inline constexpr std::string_view kTrailerMagicV3 = "TORVALEMPHIRACFG3";
inline constexpr std::string_view kTrailerKeysMagic = "TORVALEMPHIRAKEY1";
inline constexpr std::size_t kMaxTrailerKeys = 2;
inline constexpr std::uint32_t kMaxSingleURLPayload = 8193;
inline constexpr std::uint32_t kMaxURLListPayload = 1048576;
inline constexpr std::int64_t kMaxTemplateBytes = 67108864;

inline constexpr const char* kTooManyTrailerKeysFormat =
    "в лаунчер записывается не больше %d открытых ключей";
inline constexpr const char* kCorruptTrailerText = "повреждён адрес настроек в Launcher.exe";
inline constexpr const char* kTemplateBootstrapText =
    "это шаблон лаунчера; в Admin откройте вкладку «Лаунчер», укажите URL sets.cfg и нажмите "
    "«Подготовить EXE»";
inline constexpr const char* kNoMultiURLTemplateText =
    "шаблон не поддерживает несколько settings_url; используйте новый Launcher.template.exe";

struct LauncherTrailer {
  std::vector<std::string> urls;  // empty when the file has no trailer
  bool httpFallback = false;
  std::vector<PublicKey> keys;  // release signing keys; empty: none
  // Where the trailer begins (its key record, or else its payload), or the
  // end when there is none.
  std::int64_t contentEnd = 0;
};

// Reads the trailer of the first `size` bytes of `src`.
Result<LauncherTrailer> readLauncherTrailer(ReaderAt& src, std::int64_t size);

// Where the trailer of a file ends: its size, or, when the file ends with
// an Authenticode certificate table (a signed launcher), the start of that
// table less the zero padding that signing inserts before it.
Result<std::int64_t> launcherTrailerEnd(ReaderAt& src);

// The settings addresses and the fallback flag a player launcher starts
// with; a template (no trailer) fails with kTemplateBootstrapText.
struct LauncherBootstrap {
  std::vector<std::string> urls;
  bool httpFallback = false;
  std::vector<PublicKey> keys;
};
Result<LauncherBootstrap> ReadLauncherBootstrap(const std::filesystem::path& path);

// The bytes of a player launcher built from a template: version stamped,
// icon applied (when `iconPNG` is not blank), an earlier trailer replaced.
// Nothing is written.
Result<std::string> buildLauncherImage(const std::filesystem::path& templatePath,
                                       const std::filesystem::path& outputPath,
                                       const std::vector<std::string>& urls,
                                       bool httpFallback,
                                       std::string_view version,
                                       std::string_view iconPNG,
                                       const std::vector<PublicKey>& keys = {});

// The player launcher made of a template image in memory: the addresses
// checked, the version stamped, the icon file `ico` (launcherICO's output,
// or empty to keep the template's) applied, an earlier trailer and a
// signature's certificate table dropped, the new trailer (with the release
// keys, when there are any) appended.
Result<std::string> launcherImageWithSettings(std::string image,
                                              const std::vector<std::string>& urls,
                                              bool httpFallback,
                                              std::string_view version,
                                              std::string_view ico,
                                              const std::vector<PublicKey>& keys = {});

// buildLauncherImage, then one atomic write of the output (the template is
// never changed).
Status PrepareLauncherWithSettingsURLs(const std::filesystem::path& templatePath,
                                       const std::filesystem::path& outputPath,
                                       const std::vector<std::string>& urls,
                                       bool httpFallback,
                                       std::string_view version,
                                       std::string_view iconPNG,
                                       const std::vector<PublicKey>& keys = {});

// The raw trailer bytes (key record when there are keys, payload and tail)
// for a list of addresses.
std::string launcherTrailerBytes(const std::vector<std::string>& urls,
                                 bool httpFallback,
                                 const std::vector<PublicKey>& keys = {});

}  // namespace kestrune
