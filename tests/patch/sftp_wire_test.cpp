// The SFTP requests and replies on the wire, as OpenSSH frames them.
#include <gtest/gtest.h>

#include "core/patch/sftp_wire.h"

namespace kestrune {
namespace {

// Each int is taken as one byte of the result.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b)
    s += static_cast<char>(c);
  return s;
}

// Big-endian, as SFTP sends integers: u32(0x2A) is 00 00 00 2A.
std::string u32(std::uint32_t v) {
  return bytes({static_cast<int>(v >> 24) & 255, static_cast<int>(v >> 16) & 255,
                static_cast<int>(v >> 8) & 255, static_cast<int>(v) & 255});
}

// An SFTP string is a 4-byte length and then the bytes: str("a") is 00 00 00 01 'a'.
std::string str(std::string_view s) {
  return u32(static_cast<std::uint32_t>(s.size())) + std::string(s);
}

// The length counts the type byte and the rest, not itself: packet(kInit, u32(3)) carries length
// 5.
std::string packet(std::uint8_t type, std::string_view rest) {
  return u32(static_cast<std::uint32_t>(1 + rest.size())) + static_cast<char>(type) +
         std::string(rest);
}

TEST(SFTPWire, RequestsAreFramedWithTheirLength) {
  // Init carries version 3 where other requests carry an id.
  EXPECT_EQ(sftp::Request::Init().Finish(), packet(sftp::kInit, u32(3)));
  sftp::Request rename(sftp::kExtended, 7);
  rename.String(sftp::kPosixRename).String("a.upload-1").String("a");
  EXPECT_EQ(rename.Finish(), packet(sftp::kExtended, u32(7) + str("posix-rename@openssh.com") +
                                                         str("a.upload-1") + str("a")));
  sftp::Request open(sftp::kOpen, 1);
  open.String("f")
      .U32(sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive)
      .Permissions(0644);
  // The three open flags combine to 0x2A. Attribute flag 0x04 says permissions follow, here 0644.
  EXPECT_EQ(open.Finish(),
            packet(sftp::kOpen, u32(1) + str("f") + u32(0x2A) + u32(0x04) + u32(0644)));
  // A write's data follows its header from the caller's buffer: the length
  // counts it.
  sftp::Request write(sftp::kWrite, 9);
  // StringHeader(5) writes only the data's length. FinishWithTrailer(5) adds those 5 bytes to the
  // packet length, so head plus the caller's bytes make one packet. The 64-bit offset appears as
  // u32(1) then u32(2).
  write.String("h").U64(0x100000002ull).StringHeader(5);
  const std::string& head = write.FinishWithTrailer(5);
  EXPECT_EQ(head + "hello",
            packet(sftp::kWrite, u32(9) + str("h") + u32(1) + u32(2) + str("hello")));
}

TEST(SFTPWire, RepliesAreTakenWholeAndInOrder) {
  std::string buffer = packet(sftp::kStatus, u32(4) + u32(sftp::kOK) + str("ok") + str(""));
  buffer += packet(sftp::kHandle, u32(5) + str("H1"));
  // Seven bytes: the 4-byte length and three more, short of the whole packet. Success with an
  // empty value means more bytes are needed.
  std::string partial = buffer.substr(0, 7);
  auto none = sftp::TakeReply(partial);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "half a packet is not a reply";

  // TakeReply consumes packets from the front of the buffer, so the second call gets the handle
  // reply and the buffer ends empty.
  auto first = sftp::TakeReply(buffer);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->type, sftp::kStatus);
  EXPECT_EQ((*first)->id, 4u);
  auto status = sftp::ParseStatus((*first)->body);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, sftp::kOK);
  EXPECT_EQ(status->message, "ok");
  auto second = sftp::TakeReply(buffer);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(sftp::ParseHandle((*second)->body).value_or(""), "H1");
  EXPECT_TRUE(buffer.empty());
}

TEST(SFTPWire, VersionNamesTheExtensionsAndTheWriteLimit) {
  // A version reply holds the version, then extension name and value pairs.
  std::string buffer = packet(sftp::kVersion, u32(3) + str("posix-rename@openssh.com") + str("1") +
                                                  str("limits@openssh.com") + str("1"));
  auto reply = sftp::TakeReply(buffer);
  ASSERT_TRUE(reply && *reply);
  auto version = sftp::ParseVersion(**reply);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->version, 3u);
  EXPECT_TRUE(version->Has(sftp::kPosixRename, "1"));
  EXPECT_TRUE(version->Has(sftp::kLimits, "1"));
  // Has matches the value as well as the name.
  EXPECT_FALSE(version->Has(sftp::kPosixRename, "2"));

  // Four 64-bit fields, each written as two u32 with the high half 0. The write limit is the third
  // field, 261120.
  std::string limits =
      u32(0) + u32(262144) + u32(0) + u32(261120) + u32(0) + u32(261120) + u32(0) + u32(1024);
  EXPECT_EQ(sftp::ParseWriteLimit(limits).value_or(0), 261120u);
}

TEST(SFTPWire, NamesCarryTypeSizeAndTime) {
  // Two entries: a folder (permissions only) and a file with size and times.
  std::string body = u32(2);
  // Flag 0x04 means permissions only, so no size is present. 040755 has the directory type bits.
  body += str("objects") + str("drwxr-xr-x ...") + u32(0x04) + u32(040755);
  // 0x0D is size, permissions and times. The size is a u64 (0 then 1234), followed by the access
  // and modification times. `modified` takes the second time.
  body += str("link.csv") + str("-rw-r--r-- ...") + u32(0x0D) + u32(0) + u32(1234) + u32(0100644) +
          u32(1700000000) + u32(1700000001);
  auto names = sftp::ParseName(body);
  ASSERT_TRUE(names) << names.error().message();
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0].name, "objects");
  EXPECT_TRUE((*names)[0].attributes.directory());
  EXPECT_FALSE((*names)[0].attributes.size.has_value());
  EXPECT_EQ((*names)[1].name, "link.csv");
  EXPECT_TRUE((*names)[1].attributes.regular());
  EXPECT_EQ((*names)[1].attributes.size.value_or(0), 1234u);
  EXPECT_EQ((*names)[1].attributes.modified.value_or(0), 1700000001u);
}

// A server's reply is outside input: a short, overlong or lying packet is
// refused as damaged, never read past its end.
TEST(SFTPWire, DamagedRepliesAreRefused) {
  struct Case {
    const char* name;
    std::string buffer;
  } takes[] = {
      {"length above the limit", u32(sftp::kMaxPacket + 1) + bytes({sftp::kStatus})},
      {"length without an id", u32(3) + bytes({sftp::kStatus, 0, 0})},
  };
  for (auto& c : takes) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(sftp::TakeReply(c.buffer));
  }
  EXPECT_FALSE(sftp::ParseStatus(bytes({0, 0})));
  EXPECT_FALSE(sftp::ParseHandle(u32(10) + "short"));
  EXPECT_FALSE(sftp::ParseHandle(u32(0)));
  EXPECT_FALSE(sftp::ParseName(u32(1000000)));
  // Flag 0x01 promises an 8-byte size, but only 4 bytes follow.
  EXPECT_FALSE(sftp::ParseName(u32(1) + str("a") + str("b") + u32(0x01) + u32(0)));
  // The extended flag announces one pair, but only its name is present.
  EXPECT_FALSE(sftp::ParseAttrs(u32(0x80000000u) + u32(1) + str("ext")));
  EXPECT_FALSE(sftp::ParseWriteLimit(u32(0)));
  sftp::Reply wrong;
  wrong.type = sftp::kStatus;
  EXPECT_FALSE(sftp::ParseVersion(wrong));
}

}  // namespace
}  // namespace kestrune
