/*
 * Reads and writes minisign key and signature files with libsodium, working on the binary records
 * their base64 lines decode to. Most entry points first call sodiumReady. SignData signs the
 * data's BLAKE2b-512, then signs that signature followed by the trusted comment; VerifySignature
 * and VerifiedTrustedComment both go through checkComment, which finds the named key and checks
 * the comment's signature. A secret key's id, key and checksum are XORed with an scrypt stream
 * when a password is set, and a parsed key is accepted only when its checksum, or for an
 * unencrypted key its seed-derived public half, matches.
 */
#include "core/platform/minisign.h"
#include "core/platform/signature_file.h"

// Defined before sodium.h so the header declares its functions for a statically linked libsodium.
#define SODIUM_STATIC 1
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base/format.h"
#include "core/base/text.h"

namespace kestrune {
namespace {

// Prefixes of a file's first comment line and, in signature files, of the third line, whose text
// is signed.
constexpr std::string_view kCommentPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kAlgEd = "Ed";      // key algorithm; signature of the data itself
constexpr std::string_view kAlgHashed = "ED";  // signature of the data's BLAKE2b-512
constexpr std::string_view kKdfScrypt = "Sc";
// The KDF field of an unencrypted secret key file: two zero bytes.
constexpr std::string_view kKdfNone{"\0\0", 2};
constexpr std::string_view kChecksumAlg = "B2";
constexpr std::size_t kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr std::size_t kChecksumBytes = crypto_generichash_BYTES;
// id, secret key, checksum: the part of a secret key file that is encrypted.
constexpr std::size_t kKeynumBytes = kKeyIdBytes + kSecretKeyBytes + kChecksumBytes;
// Decoded size of a secret key file: algorithm, KDF and checksum tags of 2 bytes each, the scrypt
// salt, 8-byte operation and memory limits, then keynum; with libsodium's 32-byte salt and
// checksum this is 6 + 32 + 16 + 104 = 158.
constexpr std::size_t kSecretFileBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 + kKeynumBytes;
// Decoded second line of a signature file: algorithm, key id and signature, 2 + 8 + 64 = 74 bytes.
constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdBytes + kSignatureBytes;

// sodium_init runs only on the first call, through the function-local static; later calls reuse
// its result, so a failed initialisation is reported by every call rather than retried.
Status sodiumReady() {
  static const int rc = sodium_init();
  if (rc < 0)
    return Failf("не удалось инициализировать libsodium");
  return {};
}

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string bytesOf(const void* data, std::size_t n) {
  return std::string(static_cast<const char*>(data), n);
}

std::string base64(std::string_view bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), u8(bin), bin.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counted the terminating NUL; cutting at the first NUL leaves only the
  // base64 text.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Decodes base64 that must give exactly `want` bytes.
std::optional<std::string> unbase64(std::string_view text, std::size_t want) {
  std::string out(want + 3, '\0');
  std::size_t got = 0;
  // No characters are ignored, so whitespace inside the text fails; any decoded size other than
  // want, such as 73 bytes where 74 are wanted, gives nullopt.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &got, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      got != want) {
    return std::nullopt;
  }
  out.resize(got);
  return out;
}

// Trailing CRs, spaces and tabs are removed, but only leading spaces and tabs, so a CR at the
// start stays.
std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}

// The lines of a key or signature file, without their CRs; a final line
// break ends the last line rather than starting an empty one.
std::vector<std::string_view> lines(std::string_view text) {
  auto out = SplitAt(text, '\n');
  // A trailing newline leaves an empty last piece, dropped here: "a\nb\n" gives the lines a and b.
  if (out.back().empty())
    out.pop_back();
  for (auto& line : out) {
    while (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
  }
  return out;
}

// Little-endian: 0x0102 becomes the bytes 02 01 followed by six zero bytes.
std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The inverse of le64: reading starts at b[7], so b[0] ends as the lowest byte; b needs at least 8
// bytes.
std::uint64_t readLe64(std::string_view b) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | static_cast<std::uint8_t>(b[i]);
  return v;
}

// Bytes are printed from id[7] down to id[0]: an id of 01 followed by seven zero bytes prints as
// 0000000000000001.
std::string keyIdText(std::span<const std::uint8_t, kKeyIdBytes> id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 15];
  }
  return out;
}

// BLAKE2b-256 of algorithm, id and secret key: the check that a password
// decrypted the key.
std::string secretChecksum(const SecretKey& key) {
  crypto_generichash_state st;
  unsigned char out[kChecksumBytes];
  // The digest is crypto_generichash_BYTES long, the width of the checksum field in keynum.
  crypto_generichash_init(&st, nullptr, 0, sizeof out);
  crypto_generichash_update(&st, u8(kAlgEd), kAlgEd.size());
  crypto_generichash_update(&st, key.id.data(), key.id.size());
  crypto_generichash_update(&st, key.key.data(), key.key.size());
  crypto_generichash_final(&st, out, sizeof out);
  return bytesOf(out, sizeof out);
}

// XORs `data` with the scrypt stream of a password.
Status applyPasswordStream(std::string& data,
                           std::string_view password,
                           std::string_view salt,
                           std::uint64_t ops,
                           std::uint64_t mem) {
  // The stream is as long as the data, and XOR undoes itself: the same call with the same salt and
  // costs encrypts keynum in SecretKeyFileText and decrypts it in ParseSecretKeyFile. A wrong
  // password gives a different stream, not an error.
  std::string stream(data.size(), '\0');
  if (crypto_pwhash_scryptsalsa208sha256(reinterpret_cast<unsigned char*>(stream.data()),
                                         stream.size(), password.data(), password.size(), u8(salt),
                                         ops, static_cast<std::size_t>(mem)) != 0) {
    return Failf("недостаточно памяти для расшифровки ключа");
  }
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(data[i] ^ stream[i]);
  sodium_memzero(stream.data(), stream.size());
  return {};
}

// The output is crypto_generichash_BYTES_MAX (64) bytes, the digest the "ED" algorithm signs.
std::string blake2b512(std::string_view data) {
  unsigned char out[crypto_generichash_BYTES_MAX];
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, sizeof out);
  // Fed in slices: a file list of many megabytes hashes without a copy.
  constexpr std::size_t kSlice = 1 << 20;
  // Each update takes at most kSlice bytes from at: 2.5 MiB goes in as 1 MiB, 1 MiB and 0.5 MiB,
  // and empty data is never fed at all.
  for (std::size_t at = 0; at < data.size(); at += kSlice) {
    crypto_generichash_update(&st, u8(data.substr(at, kSlice)), std::min(kSlice, data.size() - at));
  }
  crypto_generichash_final(&st, out, sizeof out);
  return bytesOf(out, sizeof out);
}

}  // namespace

std::string PublicKey::IdText() const {
  return keyIdText(id);
}

std::string PublicKey::Record() const {
  // 2 + 8 + 32 = 42 bytes, the size PublicKeyFromRecord accepts.
  return std::string(kAlgEd) + bytesOf(id.data(), id.size()) + bytesOf(key.data(), key.size());
}

std::string PublicKey::Base64() const {
  return base64(Record());
}

std::string PublicKey::FileText() const {
  // Two lines, each ending in a newline: the untrusted comment with the key id, then Base64().
  return std::string(kCommentPrefix) + "minisign public key " + IdText() + "\n" + Base64() + "\n";
}

Result<SignatureFile> ParseSignatureFile(std::string_view text) {
  // The size is capped before splitting, so an oversized file is refused before any line is looked
  // at.
  if (text.size() > kMaxSignatureFileBytes)
    return Failf(kSignatureFormatText);
  auto ls = lines(text);
  while (!ls.empty() && trimLine(ls.back()).empty())
    ls.pop_back();
  if (ls.size() != 4 || !ls[0].starts_with(kCommentPrefix) || !ls[2].starts_with(kTrustedPrefix))
    return Failf(kSignatureFormatText);
  if (auto s = sodiumReady(); !s)
    return Fail(s.error());
  // Only the base64 lines are trimmed; unbase64 then requires exactly 74 and 64 decoded bytes.
  auto sig = unbase64(trimLine(ls[1]), kSignatureLineBytes);
  auto global = unbase64(trimLine(ls[3]), kSignatureBytes);
  if (!sig || !global)
    return Failf(kSignatureFormatText);
  SignatureFile out;
  // The first two decoded bytes name the algorithm; only "Ed" and "ED" are accepted, and
  // VerifySignature picks its message by them.
  out.algorithm = sig->substr(0, 2);
  if (out.algorithm != kAlgEd && out.algorithm != kAlgHashed)
    return Failf(kSignatureFormatText);
  // Comment texts are taken after their prefix without trimming, with only CRs removed by lines():
  // the trusted comment must stay byte for byte what was signed, since commentKey checks it
  // exactly.
  out.untrustedComment = std::string(ls[0].substr(kCommentPrefix.size()));
  std::memcpy(out.keyId.data(), sig->data() + 2, kKeyIdBytes);
  out.signature = sig->substr(2 + kKeyIdBytes);
  out.trustedComment = std::string(ls[2].substr(kTrustedPrefix.size()));
  out.commentSignature = std::move(*global);
  return out;
}

std::string SignatureFileText(const SignatureFile& sig) {
  // The inverse of ParseSignatureFile: algorithm, key id and signature go into one base64 line; a
  // comment holding a line break would not read back, which SignData prevents.
  const std::string line =
      sig.algorithm + bytesOf(sig.keyId.data(), sig.keyId.size()) + sig.signature;
  return std::string(kCommentPrefix) + sig.untrustedComment + "\n" + base64(line) + "\n" +
         std::string(kTrustedPrefix) + sig.trustedComment + "\n" + base64(sig.commentSignature) +
         "\n";
}

PublicKey SecretKey::Public() const {
  PublicKey p;
  p.id = id;
  // Bytes 32 to 63 of libsodium's secret key are the public key, so nothing is derived.
  std::memcpy(p.key.data(), key.data() + 32, kPublicKeyBytes);
  return p;
}

void SecretKey::Wipe() {
  sodium_memzero(key.data(), key.size());
}

Result<SecretKey> GenerateSigningKey() {
  if (auto s = sodiumReady(); !s)
    return Fail(s.error());
  SecretKey sk;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // The separate public key is discarded; it is also the second half of sk.key, where Public()
  // reads it.
  crypto_sign_keypair(pk, sk.key.data());
  randombytes_buf(sk.id.data(), sk.id.size());
  return sk;
}

Result<PublicKey> PublicKeyFromRecord(std::string_view record) {
  // The record must be exactly 42 bytes and begin with "Ed".
  if (record.size() != kPublicKeyRecordBytes || record.substr(0, 2) != kAlgEd)
    return Failf(kPublicKeyFormatText);
  PublicKey p;
  std::memcpy(p.id.data(), record.data() + 2, kKeyIdBytes);
  std::memcpy(p.key.data(), record.data() + 2 + kKeyIdBytes, kPublicKeyBytes);
  return p;
}

Result<PublicKey> ParsePublicKey(std::string_view text) {
  if (auto s = sodiumReady(); !s)
    return Fail(s.error());
  // The key line is the last non-empty line; a comment line may precede it.
  std::string_view keyLine;
  // Blank lines are skipped, and comment lines only before the key line; any non-empty line after
  // the key line fails. With no key line keyLine stays empty, decodes to zero bytes and is
  // refused.
  for (auto line : lines(text)) {
    line = trimLine(line);
    if (line.empty())
      continue;
    if (line.starts_with(kCommentPrefix) && keyLine.empty())
      continue;
    if (!keyLine.empty())
      return Failf(kPublicKeyFormatText);
    keyLine = line;
  }
  auto record = unbase64(keyLine, kPublicKeyRecordBytes);
  if (!record)
    return Failf(kPublicKeyFormatText);
  return PublicKeyFromRecord(*record);
}

Result<std::string> SecretKeyFileText(const SecretKey& key,
                                      std::string_view password,
                                      const KeyDerivationCost& cost) {
  if (auto s = sodiumReady(); !s)
    return Fail(s.error());
  // A fresh salt is drawn and written even for an unencrypted key, and the checksum is always
  // filled in.
  std::string salt(kSaltBytes, '\0');
  randombytes_buf(salt.data(), salt.size());
  std::string keynum = bytesOf(key.id.data(), key.id.size()) +
                       bytesOf(key.key.data(), key.key.size()) + secretChecksum(key);
  const bool encrypted = !password.empty();
  if (encrypted) {
    if (auto s = applyPasswordStream(keynum, password, salt, cost.opsLimit, cost.memLimit); !s)
      return Fail(s.error());
  }
  // The layout matches the offsets ParseSecretKeyFile reads: tags, salt, the two costs (zero for
  // an unencrypted key), then keynum.
  std::string blob = std::string(kAlgEd) + std::string(encrypted ? kKdfScrypt : kKdfNone) +
                     std::string(kChecksumAlg) + salt + le64(encrypted ? cost.opsLimit : 0) +
                     le64(encrypted ? cost.memLimit : 0) + keynum;
  // The intermediate copies of the key are zeroed once copied onward; the returned text still
  // carries the key.
  sodium_memzero(keynum.data(), keynum.size());
  std::string text = std::string(kCommentPrefix) +
                     (encrypted ? "minisign encrypted secret key" : "minisign secret key") + "\n" +
                     base64(blob) + "\n";
  sodium_memzero(blob.data(), blob.size());
  return text;
}

namespace {

// The decoded body of a secret key file.
Result<std::string> secretKeyBlob(std::string_view text) {
  auto ls = lines(text);
  while (!ls.empty() && trimLine(ls.back()).empty())
    ls.pop_back();
  // A secret key file is exactly one comment line and one base64 line that decodes to
  // kSecretFileBytes.
  if (ls.size() != 2 || !ls[0].starts_with(kCommentPrefix))
    return Failf(kSecretKeyFormatText);
  auto blob = unbase64(trimLine(ls[1]), kSecretFileBytes);
  if (!blob)
    return Failf(kSecretKeyFormatText);
  return std::move(*blob);
}

}  // namespace

Result<bool> SecretKeyFileEncrypted(std::string_view text) {
  auto blob = secretKeyBlob(text);
  if (!blob)
    return Fail(blob.error());
  // Only the KDF tag is read here; the other tags are checked by ParseSecretKeyFile.
  const bool encrypted = blob->substr(2, 2) == kKdfScrypt;
  sodium_memzero(blob->data(), blob->size());
  return encrypted;
}

Result<SecretKey> ParseSecretKeyFile(std::string_view text, std::string_view password) {
  if (auto s = sodiumReady(); !s)
    return Fail(s.error());
  auto blob = secretKeyBlob(text);
  if (!blob)
    return Fail(blob.error());
  std::string_view b = *blob;
  const bool encrypted = b.substr(2, 2) == kKdfScrypt;
  // Any KDF tag other than "Sc" must be two zero bytes; another tag fails instead of being read as
  // unencrypted.
  if (b.substr(0, 2) != kAlgEd || b.substr(4, 2) != kChecksumAlg ||
      (!encrypted && b.substr(2, 2) != kKdfNone)) {
    return Failf(kSecretKeyFormatText);
  }
  // Salt at offset 6, operation limit after the salt, memory limit 8 bytes later, keynum from 16
  // bytes after the salt; all are copied before the blob is zeroed.
  const std::string salt(b.substr(6, kSaltBytes));
  const std::uint64_t ops = readLe64(b.substr(6 + kSaltBytes, 8));
  const std::uint64_t mem = readLe64(b.substr(6 + kSaltBytes + 8, 8));
  std::string keynum(b.substr(6 + kSaltBytes + 16));
  sodium_memzero(blob->data(), blob->size());
  if (encrypted) {
    // A hostile file could ask for any cost; minisign's own maximum is the
    // "sensitive" level, and nothing above it is accepted.
    if (ops > crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE ||
        mem > crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE) {
      return Failf(kSecretKeyFormatText);
    }
    // A wrong password does not fail here; it yields a garbled key that the checksum below
    // rejects.
    if (auto s = applyPasswordStream(keynum, password, salt, ops, mem); !s)
      return Fail(s.error());
  }
  SecretKey key;
  std::memcpy(key.id.data(), keynum.data(), kKeyIdBytes);
  std::memcpy(key.key.data(), keynum.data() + kKeyIdBytes, kSecretKeyBytes);
  bool ok = false;
  if (encrypted) {
    // The checksum tells a wrong password from a right one.
    const std::string want = secretChecksum(key);
    ok = sodium_memcmp(want.data(), keynum.data() + kKeyIdBytes + kSecretKeyBytes,
                       kChecksumBytes) == 0;
  } else {
    // minisign leaves the checksum of an unencrypted key empty: the key is
    // checked against itself instead (its public half from its seed).
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, key.key.data());
    // The seed is the first 32 bytes of key.key; the public key derived from it must equal the
    // stored second half.
    ok = sodium_memcmp(pk, key.key.data() + 32, sizeof pk) == 0;
    sodium_memzero(sk, sizeof sk);
  }
  sodium_memzero(keynum.data(), keynum.size());
  // A failed check wipes the half-read key; only an encrypted file reports a wrong password, an
  // unencrypted one a format error.
  if (!ok) {
    key.Wipe();
    return Failf(encrypted ? kWrongPasswordText : kSecretKeyFormatText);
  }
  return key;
}

Result<std::string> SignData(const SecretKey& key,
                             std::string_view data,
                             std::string_view trustedComment,
                             std::string_view untrustedComment) {
  if (auto s = sodiumReady(); !s)
    return Fail(s.error());
  // Both comments must hold no CR or LF and the trusted one stays within kMaxTrustedCommentBytes,
  // so SignatureFileText yields the four lines ParseSignatureFile expects.
  if (trustedComment.size() > kMaxTrustedCommentBytes ||
      trustedComment.find_first_of("\r\n") != std::string_view::npos ||
      untrustedComment.find_first_of("\r\n") != std::string_view::npos) {
    return Failf("комментарий подписи должен быть одной строкой");
  }
  const std::string digest = blake2b512(data);
  unsigned char sig[kSignatureBytes];
  // The first signature covers the 64-byte digest, as "ED" requires; the second covers that
  // signature followed by the trusted comment.
  crypto_sign_detached(sig, nullptr, u8(digest), digest.size(), key.key.data());
  const std::string signedComment = bytesOf(sig, sizeof sig) + std::string(trustedComment);
  unsigned char global[kSignatureBytes];
  crypto_sign_detached(global, nullptr, u8(signedComment), signedComment.size(), key.key.data());
  SignatureFile file;
  file.untrustedComment = std::string(untrustedComment);
  file.algorithm = std::string(kAlgHashed);
  file.keyId = key.id;
  file.signature = bytesOf(sig, sizeof sig);
  file.trustedComment = std::string(trustedComment);
  file.commentSignature = bytesOf(global, sizeof global);
  return SignatureFileText(file);
}

namespace {

// The key of `keys` the signature names, with the comment's signature
// checked.
Result<const PublicKey*> commentKey(const SignatureFile& sig, std::span<const PublicKey> keys) {
  const PublicKey* key = nullptr;
  // The first key whose id matches is used; later keys with the same id are not tried.
  for (const auto& k : keys) {
    if (k.id == sig.keyId) {
      key = &k;
      break;
    }
  }
  if (!key)
    return Failf(kUnknownKeyText);
  // Only the trusted comment's signature is checked here; the data's signature is left to
  // VerifySignature.
  const std::string signedComment = sig.signature + sig.trustedComment;
  if (crypto_sign_verify_detached(u8(sig.commentSignature), u8(signedComment), signedComment.size(),
                                  key->key.data()) != 0) {
    return Failf(kBadSignatureText);
  }
  return key;
}

// A signature file read and its trusted comment checked against the key of
// `keys` it names.
struct checkedComment {
  SignatureFile sig;
  const PublicKey* key = nullptr;
};

Result<checkedComment> checkComment(std::string_view signatureFile,
                                    std::span<const PublicKey> keys) {
  auto sig = ParseSignatureFile(signatureFile);
  if (!sig)
    return Fail(sig.error());
  auto key = commentKey(*sig, keys);
  if (!key)
    return Fail(key.error());
  // The key pointer points into the caller's keys, which must outlive the result.
  return checkedComment{std::move(*sig), *key};
}

}  // namespace

Result<std::string> VerifiedTrustedComment(std::string_view signatureFile,
                                           std::span<const PublicKey> keys) {
  auto checked = checkComment(signatureFile, keys);
  if (!checked)
    return Fail(checked.error());
  // The data is not checked; only the key id and the comment's signature have been.
  return checked->sig.trustedComment;
}

Result<std::string> VerifySignature(std::string_view data,
                                    std::string_view signatureFile,
                                    std::span<const PublicKey> keys) {
  auto checked = checkComment(signatureFile, keys);
  if (!checked)
    return Fail(checked.error());
  const SignatureFile& sig = checked->sig;
  // The file's algorithm decides the message: "ED" checks against the data's BLAKE2b-512, "Ed"
  // against a copy of the data itself.
  const std::string message = sig.algorithm == kAlgHashed ? blake2b512(data) : std::string(data);
  if (crypto_sign_verify_detached(u8(sig.signature), u8(message), message.size(),
                                  checked->key->key.data()) != 0) {
    return Failf(kBadSignatureText);
  }
  return sig.trustedComment;
}

// Parsing only: the id is neither matched to a key nor covered by any checked signature.
Result<std::string> SignatureKeyId(std::string_view signatureFile) {
  auto sig = ParseSignatureFile(signatureFile);
  if (!sig)
    return Fail(sig.error());
  return keyIdText(sig->keyId);
}

}  // namespace kestrune
