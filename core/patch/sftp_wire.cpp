/*
 * Encodes SFTP requests and decodes server replies as plain byte operations with no I/O. Request
 * appends big-endian fields after a four-byte length placeholder, the type and the id, and
 * FinishWithTrailer writes the real length last. TakeReply cuts one framed packet off an input
 * buffer. The Parse functions then read its body through the reader class, which consumes fields
 * from the front of a view and returns false on the first short read. Every decoding failure
 * becomes the same damaged-reply error.
 */
#include "core/patch/sftp_wire.h"

namespace kestrune::sftp {
namespace {

constexpr const char* kDamagedText = "SFTP: повреждённый ответ сервера";

// Attribute flags of an ATTRS block.
enum : std::uint32_t {
  kAttrSize = 0x01,
  kAttrOwner = 0x02,
  kAttrPermissions = 0x04,
  kAttrTimes = 0x08,
  kAttrExtended = 0x80000000u,
};

Error damaged() {
  return Error(kDamagedText);
}

// Reads big-endian fields from a reply, failing once anything is short.
class reader {
 public:
  explicit reader(std::string_view data) : data_(data) {}
  // Builds the value most significant byte first; with fewer than four bytes left nothing is
  // consumed.
  bool U32(std::uint32_t& v) {
    if (data_.size() < 4)
      return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
      v = (v << 8) | static_cast<std::uint8_t>(data_[static_cast<std::size_t>(i)]);
    data_.remove_prefix(4);
    return true;
  }
  // High word first, so the bytes 00 00 00 01 00 00 00 02 give 0x100000002.
  bool U64(std::uint64_t& v) {
    std::uint32_t hi = 0, lo = 0;
    if (!U32(hi) || !U32(lo))
      return false;
    v = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return true;
  }
  // The view points into the reader's data, so it is valid only while the underlying buffer lives.
  // A length past the remaining bytes fails.
  bool String(std::string_view& s) {
    std::uint32_t n = 0;
    if (!U32(n) || data_.size() < n)
      return false;
    s = data_.substr(0, n);
    data_.remove_prefix(n);
    return true;
  }
  // Fields appear in flag order. Owner ids, access time and extended pairs are read only to step
  // past them, so Attributes keeps only size, permissions and modification time. A set flag whose
  // field is cut short fails the whole block.
  bool Attrs(Attributes& a) {
    std::uint32_t flags = 0;
    if (!U32(flags))
      return false;
    if (flags & kAttrSize) {
      std::uint64_t size = 0;
      if (!U64(size))
        return false;
      a.size = size;
    }
    if (flags & kAttrOwner) {
      std::uint32_t uid = 0, gid = 0;
      if (!U32(uid) || !U32(gid))
        return false;
    }
    if (flags & kAttrPermissions) {
      std::uint32_t mode = 0;
      if (!U32(mode))
        return false;
      a.permissions = mode;
    }
    if (flags & kAttrTimes) {
      std::uint32_t atime = 0, mtime = 0;
      if (!U32(atime) || !U32(mtime))
        return false;
      a.modified = mtime;
    }
    if (flags & kAttrExtended) {
      std::uint32_t count = 0;
      if (!U32(count))
        return false;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view name, value;
        if (!String(name) || !String(value))
          return false;
      }
    }
    return true;
  }
  bool empty() const { return data_.empty(); }

 private:
  std::string_view data_;
};

void putU32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

}  // namespace

// Four zero bytes hold the place of the length.
Request::Request(std::uint8_t type, std::uint32_t id) {
  bytes_.assign(4, '\0');  // the length, filled in by Finish
  bytes_ += static_cast<char>(type);
  putU32(bytes_, id);
}

Request Request::Init() {
  return Request(kInit, kVersion3);
}

Request& Request::U32(std::uint32_t v) {
  putU32(bytes_, v);
  return *this;
}

Request& Request::U64(std::uint64_t v) {
  putU32(bytes_, static_cast<std::uint32_t>(v >> 32));
  putU32(bytes_, static_cast<std::uint32_t>(v));
  return *this;
}

Request& Request::String(std::string_view s) {
  putU32(bytes_, static_cast<std::uint32_t>(s.size()));
  bytes_ += s;
  return *this;
}

Request& Request::StringHeader(std::uint32_t length) {
  putU32(bytes_, length);
  return *this;
}

// A zero mode writes flags 0, an empty ATTRS block; otherwise it writes flags 0x04 followed by the
// mode.
Request& Request::Permissions(std::uint32_t mode) {
  if (mode == 0)
    return U32(0);
  U32(kAttrPermissions);
  return U32(mode);
}

const std::string& Request::FinishWithTrailer(std::uint32_t trailer) {
  // The length excludes its own four bytes but includes the trailer: 21 bytes built with a trailer
  // of 8192 give 17 + 8192 = 8205.
  const auto length = static_cast<std::uint32_t>(bytes_.size() - 4 + trailer);
  std::string prefix;
  putU32(prefix, length);
  bytes_.replace(0, 4, prefix);
  return bytes_;
}

Result<std::optional<Reply>> TakeReply(std::string& buffer) {
  // Fewer than four bytes cannot hold the length, so the caller must read more.
  if (buffer.size() < 4)
    return std::optional<Reply>();
  reader r(buffer);
  std::uint32_t length = 0;
  (void)r.U32(length);
  // Five bytes is the least that holds a type and a 4-byte id. The upper bound is checked before
  // waiting for the rest, so a huge length is refused at once rather than waited for.
  if (length < 5 || length > kMaxPacket)
    return Fail(damaged());
  if (buffer.size() < 4 + static_cast<std::size_t>(length))
    return std::optional<Reply>();
  Reply reply;
  reply.type = static_cast<std::uint8_t>(buffer[4]);
  // The view runs from just after the type to the packet end; length is at least 5, so the id fits
  // inside it.
  reader fields(std::string_view(buffer).substr(5, length - 1));
  (void)fields.U32(reply.id);
  // For length 20 the body is bytes 9 to 23, 15 bytes. The packet then leaves the buffer, and any
  // bytes of the next packet stay.
  reply.body = buffer.substr(9, length - 5);
  buffer.erase(0, 4 + static_cast<std::size_t>(length));
  return std::optional<Reply>(std::move(reply));
}

bool Version::Has(std::string_view name, std::string_view data) const {
  for (const auto& [n, d] : extensions) {
    if (n == name && d == data)
      return true;
  }
  return false;
}

Result<Version> ParseVersion(const Reply& reply) {
  if (reply.type != kVersion)
    return Fail(damaged());
  Version v;
  // In VERSION the id slot holds the server's protocol version.
  v.version = reply.id;
  reader r(reply.body);
  // Extension pairs run to the end of the body; a trailing partial pair counts as damage.
  while (!r.empty()) {
    std::string_view name, data;
    if (!r.String(name) || !r.String(data))
      return Fail(damaged());
    v.extensions.emplace_back(std::string(name), std::string(data));
  }
  return v;
}

Result<StatusReply> ParseStatus(std::string_view body) {
  reader r(body);
  StatusReply s;
  if (!r.U32(s.code))
    return Fail(damaged());
  // The message and language tag are optional in old servers' replies.
  std::string_view message;
  // Only the message is kept. A missing or cut-short message leaves it empty instead of failing.
  if (r.String(message))
    s.message = std::string(message);
  return s;
}

Result<std::string> ParseHandle(std::string_view body) {
  reader r(body);
  std::string_view handle;
  // An empty handle is treated as damaged.
  if (!r.String(handle) || handle.empty())
    return Fail(damaged());
  return std::string(handle);
}

Result<Attributes> ParseAttrs(std::string_view body) {
  reader r(body);
  Attributes a;
  if (!r.Attrs(a))
    return Fail(damaged());
  return a;
}

Result<std::vector<NameEntry>> ParseName(std::string_view body) {
  reader r(body);
  std::uint32_t count = 0;
  if (!r.U32(count))
    return Fail(damaged());
  std::vector<NameEntry> out;
  // Every entry takes at least 12 bytes: a bound the count cannot pass.
  if (count > body.size() / 12)
    return Fail(damaged());
  // The check above bounds the reservation, so a large count cannot cause a huge allocation.
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view name, longName;
    NameEntry e;
    // The long name is read only to skip past it.
    if (!r.String(name) || !r.String(longName) || !r.Attrs(e.attributes))
      return Fail(damaged());
    e.name = std::string(name);
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::uint64_t> ParseWriteLimit(std::string_view body) {
  reader r(body);
  std::uint64_t packet = 0, read = 0, write = 0;
  // The three fields come as packet, read and write limits in that order; only the write limit is
  // returned.
  if (!r.U64(packet) || !r.U64(read) || !r.U64(write))
    return Fail(damaged());
  return write;
}

}  // namespace kestrune::sftp
