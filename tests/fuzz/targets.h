// The fuzz targets: one function per parser of outside input. Each takes
// one input as bytes and returns an empty text, or the rule that the input
// broke (a round trip that changed the record, a result that a check it
// passed should have refused). Crashes and undefined behaviour are for the
// sanitizers to report.
//
// The same functions run as libFuzzer targets in the native Linux build
// (native/fuzz_main.cpp, scripts/fuzz.sh) and, over every kept input, as the
// replay test of the normal suite, under Wine too (replay_test.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fuzz {

// sets.cfg and admin.cfg: the reader in both modes, and written back.
std::string Config(std::string_view input);
// The hosts value, single addresses, templates expanded over the hosts and
// the launcher's settings addresses. First line: hosts; the rest: addresses.
std::string Addresses(std::string_view input);
// Player messages built from server text. First line: hosts; the rest: text.
std::string PlayerMessages(std::string_view input);
// link.csv, and the list written back.
std::string Manifest(std::string_view input);
// The end of a launcher: its trailer, and a new one appended.
std::string Trailer(std::string_view input);
// A launcher template: PE headers, sections, build record, version slot,
// icon section; a player launcher built from it and read back.
std::string LauncherImage(std::string_view input);
// The version slot text.
std::string VersionStamp(std::string_view input);
// A patch archive from a mirror, and the packer's archive of a content.
std::string Archive(std::string_view input);
// An icon file, and the administrator's PNG made into one.
std::string Icon(std::string_view input);
// A background picture: PNG, JPEG or WebP.
std::string Background(std::string_view input);
// An FTP server's folder listing, as MLSD and as LIST.
std::string FTPListing(std::string_view input);

// A signature file in minisign's format and its release comment: both
// written back, and the input signed and verified with a test key.
std::string Signature(std::string_view input);

// A file version's chunk index: only what covers the file is accepted,
// and it is written back byte for byte.
std::string ChunkIndex(std::string_view input);

// The input's lines (split at LF, a CR before it dropped).
std::vector<std::string_view> Lines(std::string_view input);

}  // namespace kestrune::fuzz
