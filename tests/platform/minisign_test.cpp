#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/minisign.h"
#include "core/platform/release_signature.h"
#include "core/platform/signature_file.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Cheap enough for a test; the file format carries the cost, so reading
// does not depend on it.
constexpr KeyDerivationCost kQuickCost{524288, 16777216};

std::string fixture(const char* name) {
  auto bytes = ReadFileBytes(test::FixtureDir() / "minisign" / name, 1 << 20);
  EXPECT_TRUE(bytes) << name;
  return bytes ? *bytes : std::string();
}

SecretKey newKey() {
  auto key = GenerateSigningKey();
  EXPECT_TRUE(key);
  return *key;
}

// Files made by Debian's minisign 0.11 (`minisign -G -W`, `minisign -S` and
// `minisign -S -l`): our reader accepts its key and both signature kinds,
// and refuses the same signatures for changed data.
TEST(Minisign, VerifiesWhatMinisignSigned) {
  auto pub = ParsePublicKey(fixture("key.pub"));
  ASSERT_TRUE(pub) << pub.error().message();
  EXPECT_EQ(pub->IdText(), "545F7993B587A092");
  const std::string data = fixture("data.txt");
  const PublicKey keys[] = {*pub};

  auto trusted = VerifySignature(data, fixture("data.txt.minisig"), keys);
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(*trusted, "serial:7\tfile:link.csv\tsha256:" + SHA256Hex(data));
  auto legacy = VerifySignature(data, fixture("data.txt.legacy.minisig"), keys);
  ASSERT_TRUE(legacy) << legacy.error().message();
  EXPECT_EQ(*legacy, "legacy");

  for (const char* sig : {"data.txt.minisig", "data.txt.legacy.minisig"}) {
    auto changed = VerifySignature(data + " ", fixture(sig), keys);
    ASSERT_FALSE(changed) << sig;
    EXPECT_EQ(changed.error().message(), kBadSignatureText);
  }
  // The secret key minisign wrote (unencrypted) signs what the public key
  // verifies.
  auto sk = ParseSecretKeyFile(fixture("key.sec"), "");
  ASSERT_TRUE(sk) << sk.error().message();
  EXPECT_EQ(sk->Public(), *pub);
}

// Line ends and the spaces around the base64 lines do not change what a
// signature file says; the comments keep every other byte, and the file
// writes back as it was read.
TEST(Minisign, SignatureFileReadsAndWritesBack) {
  const std::string file = fixture("data.txt.minisig");
  auto sig = ParseSignatureFile(file);
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_EQ(sig->algorithm, "ED");
  EXPECT_EQ(sig->untrustedComment, "signature from minisign secret key");
  EXPECT_EQ(sig->trustedComment.substr(0, 9), "serial:7\t");
  EXPECT_EQ(sig->signature.size(), kSignatureBytes);
  EXPECT_EQ(sig->commentSignature.size(), kSignatureBytes);
  EXPECT_EQ(SignatureFileText(*sig), file);

  std::string crlf;
  for (char c : file) {
    crlf += c == '\n' ? std::string("\r\r\n") : std::string(1, c);
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t lf = file.find('\n', at);
    lines.push_back(file.substr(at, lf - at));
    at = lf == std::string::npos ? file.size() : lf + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  const std::string spaced =
      lines[0] + "\n  " + lines[1] + " \t\n" + lines[2] + "\n" + lines[3] + "\n\n \n";
  for (const std::string& variant : {crlf, spaced}) {
    auto read = ParseSignatureFile(variant);
    ASSERT_TRUE(read) << variant;
    EXPECT_EQ(*read, *sig) << variant;
  }

  // A trusted comment's spaces and tabs are signed bytes: they stay.
  auto padded = ParseSignatureFile(lines[0] + "\n" + lines[1] + "\n" + lines[2] + " \n" + lines[3]);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->trustedComment, sig->trustedComment + " ");
  const PublicKey keys[] = {*ParsePublicKey(fixture("key.pub"))};
  EXPECT_FALSE(VerifySignature(fixture("data.txt"), SignatureFileText(*padded), keys));

  const std::string bads[] = {
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",
      lines[1] + "\n" + lines[0] + "\n" + lines[2] + "\n" + lines[3] + "\n",
      lines[0] + "\n" + lines[1].substr(1) + "\n" + lines[2] + "\n" + lines[3] + "\n",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\nextra\n",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + std::string(kMaxSignatureFileBytes, 'x') +
          "\n" + lines[3] + "\n"};
  for (const std::string& bad : bads) {
    EXPECT_FALSE(ParseSignatureFile(bad)) << bad.substr(0, 200);
  }
}

TEST(Minisign, SignaturesHoldOnlyForTheirDataCommentAndKey) {
  SecretKey key = newKey();
  SecretKey other = newKey();
  const PublicKey keys[] = {key.Public()};
  const std::string data = "relativePath,hash\r\nsystem/L2.exe,0011\r\n";
  auto sig = SignData(key, data, "serial:3\tfile:link.csv", "signature from Kestrune");
  ASSERT_TRUE(sig) << sig.error().message();
  ASSERT_TRUE(VerifySignature(data, *sig, keys));

  // A changed trusted comment (the global signature no longer holds), a
  // changed byte of the data, and another key's signature with our key id
  // forged in, are each refused.
  std::string comment = *sig;
  comment.replace(comment.find("serial:3"), 8, "serial:9");
  auto forgedOther = SignData(other, data, "serial:3\tfile:link.csv", "x");
  ASSERT_TRUE(forgedOther);
  const std::string otherText = *forgedOther;
  struct Case {
    std::string data, sig;
    const char* want;
  } cases[] = {
      {data, comment, kBadSignatureText},
      {"relativePath,hash\r\nsystem/L2.exe,0012\r\n", *sig, kBadSignatureText},
      {data, otherText, kUnknownKeyText},
      {data, "untrusted comment: x\nnot base64\ntrusted comment: y\nAAAA\n", kSignatureFormatText},
      {data, "", kSignatureFormatText},
  };
  for (const auto& c : cases) {
    auto got = VerifySignature(c.data, c.sig, keys);
    ASSERT_FALSE(got) << c.sig;
    EXPECT_EQ(got.error().message(), c.want) << c.sig;
  }
  const PublicKey both[] = {other.Public(), key.Public()};
  EXPECT_TRUE(VerifySignature(data, otherText, both));
  EXPECT_TRUE(VerifySignature(data, *sig, both));

  // A comment of two lines could not be told from the next line of the file.
  EXPECT_FALSE(SignData(key, data, "a\nb", "x"));
}

TEST(Minisign, KeyFilesRoundTrip) {
  SecretKey key = newKey();
  auto pub = ParsePublicKey(key.Public().FileText());
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, key.Public());
  EXPECT_EQ(*ParsePublicKey(key.Public().Base64() + "\r\n"), key.Public());
  EXPECT_FALSE(ParsePublicKey("untrusted comment: x\n" + key.Public().Base64().substr(1)));

  auto text = SecretKeyFileText(key, "correct horse", kQuickCost);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("minisign encrypted secret key"), 19u);
  auto back = ParseSecretKeyFile(*text, "correct horse");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->key, key.key);
  EXPECT_EQ(back->id, key.id);
  auto wrong = ParseSecretKeyFile(*text, "correct horsf");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), kWrongPasswordText);

  auto plain = SecretKeyFileText(key, "");
  ASSERT_TRUE(plain);
  auto plainBack = ParseSecretKeyFile(*plain, "ignored");
  ASSERT_TRUE(plainBack);
  EXPECT_EQ(plainBack->key, key.key);
  EXPECT_TRUE(*SecretKeyFileEncrypted(*text));
  EXPECT_FALSE(*SecretKeyFileEncrypted(*plain));
  EXPECT_FALSE(*SecretKeyFileEncrypted(fixture("key.sec")));
  EXPECT_FALSE(SecretKeyFileEncrypted(key.Public().FileText()));
}

// The checks a player makes on a signed file, each on the smallest change
// that must trip it.
TEST(ReleaseSignature, CheckSignedFileRefusesEachKindOfMismatch) {
  SecretKey key = newKey();
  const PublicKey keys[] = {key.Public()};
  const std::string data = "title=Server\n";
  const Timestamp now = Timestamp::FromUnix(1800000000, 0);
  auto sign = [&](ReleaseComment c) {
    auto s = SignData(key, data, FormatReleaseComment(c), "x");
    EXPECT_TRUE(s);
    return *s;
  };
  ReleaseComment good{12, "sets.cfg", SHA256Hex(data), std::nullopt};

  auto ok = CheckSignedFile(data, sign(good), keys, "sets.cfg", 12, now);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->comment.serial, 12);
  EXPECT_FALSE(ok->expired);

  auto otherFile = good;
  otherFile.file = "link.csv";
  auto r = CheckSignedFile(data, sign(otherFile), keys, "sets.cfg", 0, now);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "подпись относится к файлу link.csv, ожидается sets.cfg");

  // The genuine signature of another version of the file: the comment,
  // checked on its own, names another digest, which tells a publish in
  // progress from a forgery.
  r = CheckSignedFile("title=Newer\n", sign(good), keys, "sets.cfg", 0, now);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kSignedDigest));
  // A forged file with a comment that names its digest: the data's own
  // signature still fails.
  std::string forged = sign(good);
  {
    ReleaseComment lie = good;
    lie.sha256 = SHA256Hex("title=Evil\n");
    const std::string other = sign(lie);
    // The comment and its signature of `lie`, the data signature of `good`.
    auto line = [](const std::string& f, int n) {
      std::size_t at = 0;
      for (int i = 0; i < n; ++i)
        at = f.find('\n', at) + 1;
      return f.substr(at, f.find('\n', at) - at + 1);
    };
    forged = line(forged, 0) + line(forged, 1) + line(other, 2) + line(other, 3);
  }
  r = CheckSignedFile("title=Evil\n", forged, keys, "sets.cfg", 0, now);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kBadSignatureText);

  auto otherDigest = good;
  otherDigest.sha256 = SHA256Hex("title=Old\n");
  r = CheckSignedFile(data, sign(otherDigest), keys, "sets.cfg", 0, now);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kSignedDigest));

  r = CheckSignedFile(data, sign(good), keys, "sets.cfg", 13, now);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Is(Errc::kSignedDigest));
  EXPECT_NE(r.error().message().find("12"), std::string::npos);

  auto expiring = good;
  expiring.expires = Timestamp::FromUnix(1800000000 - 1, 0);
  auto expired = CheckSignedFile(data, sign(expiring), keys, "sets.cfg", 0, now);
  ASSERT_TRUE(expired);
  EXPECT_TRUE(expired->expired);
  expiring.expires = Timestamp::FromUnix(1800000000 + 1, 0);
  auto fresh = CheckSignedFile(data, sign(expiring), keys, "sets.cfg", 0, now);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->expired);
}

TEST(ReleaseSignature, CommentFormatAndParse) {
  ReleaseComment c{42, "link.csv", std::string(64, 'a'), Timestamp::FromUnix(1767225600, 0)};
  const std::string text = FormatReleaseComment(c);
  EXPECT_EQ(text, "serial:42\tfile:link.csv\tsha256:" + std::string(64, 'a') +
                      "\texpires:2026-01-01T00:00:00Z");
  auto back = ParseReleaseComment(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serial, 42);
  EXPECT_EQ(back->file, "link.csv");
  EXPECT_EQ(back->expires, c.expires);
  // What an administrator types for `minisign -t`: spaces, another order,
  // an upper-case digest, and a field of minisign's own.
  auto typed =
      ParseReleaseComment("timestamp:1 file:sets.cfg sha256:" + std::string(64, 'B') + " serial:5");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->serial, 5);
  EXPECT_EQ(typed->sha256, std::string(64, 'b'));
  const std::string bads[] = {
      "file:sets.cfg sha256:" + std::string(64, 'a'),
      "serial:-1 file:a sha256:" + std::string(64, 'a'),
      "serial:x file:a sha256:" + std::string(64, 'a'),
      "serial:1 file:a sha256:abc",
      "serial:1 sha256:" + std::string(64, 'a'),
      "serial:1 file:a sha256:" + std::string(64, 'a') + " expires:tomorrow"};
  for (const std::string& bad : bads) {
    EXPECT_FALSE(ParseReleaseComment(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrune
