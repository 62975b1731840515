// What a release signature vouches for: the trusted comment of the
// signature of sets.cfg or link.csv names the release serial (which grows
// with every publish), the file, the SHA-256 of its bytes and, optionally,
// the moment after which the signature no longer counts as fresh. The
// comment is the signed part of a minisign signature, so `minisign -V`
// prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/timestamp.h"
#include "core/platform/minisign.h"

namespace kestrune {

inline constexpr std::string_view kSignatureSuffix = ".minisig";
inline constexpr std::string_view kSignedSettingsName = "sets.cfg";
inline constexpr std::string_view kSignedManifestName = "link.csv";

inline constexpr const char* kReleaseCommentText =
    "подпись не содержит номера выпуска, имени файла и SHA-256";
inline constexpr const char* kSignedOtherFileFormat = "подпись относится к файлу %s, ожидается %s";
inline constexpr const char* kSignedDigestText = "подпись относится к другой версии файла";
inline constexpr const char* kRollbackFormat =
    "выпуск %d старше уже принятого %d: сервер отдаёт устаревший файл";

struct ReleaseComment {
  std::int64_t serial = 0;
  std::string file;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::optional<Timestamp> expires;
};

// "serial:N<TAB>file:NAME<TAB>sha256:HEX" and "<TAB>expires:RFC3339" when set.
std::string FormatReleaseComment(const ReleaseComment& c);
// Reads the fields in any order, separated by tabs or spaces; fields it
// does not know are skipped. Serial, file and digest are required.
Result<ReleaseComment> ParseReleaseComment(std::string_view text);

struct CheckedRelease {
  ReleaseComment comment;
  bool expired = false;
};

// Everything a player checks before it uses a signed file: the signature
// by one of `keys`, the file name it names, its digest of `data` (a
// mismatch carries Errc::kSignedDigest: the two files come from two sides
// of a publish), and a serial not below `minSerial` (no rollback). An
// expiry in the past is reported, not refused.
Result<CheckedRelease> CheckSignedFile(std::string_view data,
                                       std::string_view signatureFile,
                                       std::span<const PublicKey> keys,
                                       std::string_view expectedName,
                                       std::int64_t minSerial,
                                       Timestamp now);

// The current time.
Timestamp TimestampNow();

}  // namespace kestrune
