// The SFTP protocol (version 3, as OpenSSH speaks it) on the wire: building
// requests and reading replies, as pure functions over bytes. The session
// (sftp_fs.cpp) carries them over an SSH channel.
//
// libssh 0.10, the SSH library we have, waits for every write's reply and
// cannot send OpenSSH's POSIX rename; publishing needs both (many writes in
// flight on a high-latency link, and a rename that replaces a file in one
// step), so the few requests a publish sends are built here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace kestrune::sftp {

// Packet types.
enum : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kWrite = 6,
  kLstat = 7,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// Status codes.
enum : std::uint32_t {
  kOK = 0,
  kEOF = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

// Open flags.
enum : std::uint32_t {
  kOpenWrite = 0x02,
  kOpenCreate = 0x08,
  kOpenTruncate = 0x10,
  kOpenExclusive = 0x20,
};

inline constexpr std::uint32_t kVersion3 = 3;
inline constexpr std::string_view kPosixRename = "posix-rename@openssh.com";
inline constexpr std::string_view kLimits = "limits@openssh.com";
// The largest packet the protocol's servers must accept (OpenSSH accepts
// 256 KiB); a reply longer than this is refused as damaged.
inline constexpr std::uint32_t kMaxPacket = 256 * 1024;

// File attributes of a reply; absent fields are empty.
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> modified;  // Unix seconds
  bool directory() const { return permissions && (*permissions & 0170000) == 0040000; }
  bool regular() const { return permissions && (*permissions & 0170000) == 0100000; }
};

// One name of a folder listing.
struct NameEntry {
  std::string name;
  Attributes attributes;
};

// A request: type, id and fields, framed with its length on Finish.
class Request {
 public:
  Request(std::uint8_t type, std::uint32_t id);
  // The INIT packet, which carries the version where others carry an id.
  static Request Init();
  Request& U32(std::uint32_t v);
  Request& U64(std::uint64_t v);
  Request& String(std::string_view s);
  // An ATTRS block holding only permissions (0 = no attributes).
  Request& Permissions(std::uint32_t mode);
  // The length of a string whose bytes the caller sends after the packet
  // (a write's data goes out from the caller's buffer, uncopied).
  Request& StringHeader(std::uint32_t length);
  // Frames the packet: its length counts `trailer` bytes that follow it.
  const std::string& Finish() { return FinishWithTrailer(0); }
  const std::string& FinishWithTrailer(std::uint32_t trailer);

 private:
  std::string bytes_;
};

// The fields of one reply packet (after its length).
struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string body;  // what follows the id
};

// Splits one packet off the front of `buffer` when it is complete: its
// length said it is there. Returns nothing while more bytes are needed, and
// an error for a length above kMaxPacket or below a type and id.
Result<std::optional<Reply>> TakeReply(std::string& buffer);

// The server's VERSION reply: its version (where other replies carry the
// id) and extensions (name, data).
struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
  bool Has(std::string_view name, std::string_view data) const;
};
Result<Version> ParseVersion(const Reply& reply);

// A STATUS reply's code and message.
struct StatusReply {
  std::uint32_t code = kFailure;
  std::string message;
};
Result<StatusReply> ParseStatus(std::string_view body);
Result<std::string> ParseHandle(std::string_view body);
Result<Attributes> ParseAttrs(std::string_view body);
Result<std::vector<NameEntry>> ParseName(std::string_view body);
// The limits@openssh.com reply: the largest write the server takes, or 0.
Result<std::uint64_t> ParseWriteLimit(std::string_view body);

}  // namespace kestrune::sftp
