// Signatures in minisign's format (Ed25519 through libsodium), so that any
// file this program signs can be checked with `minisign -V`, and a file
// signed with `minisign -S` can be checked here.
//
// A public key is "Ed", an 8-byte key id and the 32-byte Ed25519 key, written
// in base64 under an untrusted comment line. A signature file holds an
// untrusted comment, the base64 of the algorithm ("ED": the Ed25519 signature
// of the file's BLAKE2b-512; "Ed": of the file itself), the key id and the
// signature, then a trusted comment and its own signature over the file's
// signature followed by the comment text. A secret key file holds the key
// encrypted with a stream derived from a password by scrypt, and a BLAKE2b
// checksum that tells a wrong password from a right one.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace kestrune {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64;
inline constexpr std::size_t kSignatureBytes = 64;
// "Ed", key id and key: what a public key line and a trailer record hold.
inline constexpr std::size_t kPublicKeyRecordBytes = 2 + kKeyIdBytes + kPublicKeyBytes;
inline constexpr std::size_t kMaxTrustedCommentBytes = 8192;
// A signature file is four short lines and the trusted comment.
inline constexpr std::size_t kMaxSignatureFileBytes = kMaxTrustedCommentBytes + 1024;

inline constexpr const char* kBadSignatureText = "подпись не подходит к файлу";
inline constexpr const char* kUnknownKeyText = "файл подписан неизвестным ключом";
inline constexpr const char* kSignatureFormatText = "неверный формат подписи";
inline constexpr const char* kPublicKeyFormatText = "неверный формат открытого ключа";
inline constexpr const char* kSecretKeyFormatText = "неверный формат секретного ключа";
inline constexpr const char* kWrongPasswordText = "неверный пароль секретного ключа";

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> id{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};

  // The key id as minisign prints it: 16 upper-case hexadecimal digits of
  // the id read as a little-endian number.
  std::string IdText() const;
  // "Ed", id and key (42 bytes).
  std::string Record() const;
  // The base64 line of Record().
  std::string Base64() const;
  // A public key file as `minisign -G` writes it.
  std::string FileText() const;
  bool operator==(const PublicKey&) const = default;
};

struct SecretKey {
  std::array<std::uint8_t, kKeyIdBytes> id{};
  std::array<std::uint8_t, kSecretKeyBytes> key{};  // libsodium's: seed, then public key

  PublicKey Public() const;
  // Overwrites the key in memory.
  void Wipe();
};

// scrypt cost of an encrypted secret key file. The default is what
// `minisign -G` uses (1 GiB of memory): an exported key is a backup that
// must hold against offline guessing.
struct KeyDerivationCost {
  std::uint64_t opsLimit = 33554432;
  std::uint64_t memLimit = 1073741824;
};

// A new key pair with a random key id.
Result<SecretKey> GenerateSigningKey();

// A public key from a public key file or its base64 line alone.
Result<PublicKey> ParsePublicKey(std::string_view text);
// A public key from its 42-byte record.
Result<PublicKey> PublicKeyFromRecord(std::string_view record);

// A secret key file in minisign's format. With an empty password the key is
// written unencrypted (as `minisign -G -W` does); otherwise encrypted.
Result<std::string> SecretKeyFileText(const SecretKey& key,
                                      std::string_view password,
                                      const KeyDerivationCost& cost = {});
// Whether a secret key file is encrypted (needs a password), from its
// header alone.
Result<bool> SecretKeyFileEncrypted(std::string_view text);
// Reads a secret key file; the password is ignored for an unencrypted one.
Result<SecretKey> ParseSecretKeyFile(std::string_view text, std::string_view password);

// The text of a signature file for `data` (the prehashed algorithm, as
// minisign writes by default). The trusted comment must be one line.
Result<std::string> SignData(const SecretKey& key,
                             std::string_view data,
                             std::string_view trustedComment,
                             std::string_view untrustedComment);

// Checks a signature file against `data` and the keys a caller trusts:
// the key id must be one of theirs, the file's signature and the trusted
// comment's must both hold. Returns the trusted comment.
Result<std::string> VerifySignature(std::string_view data,
                                    std::string_view signatureFile,
                                    std::span<const PublicKey> keys);

// The trusted comment of a signature file, checked without the data: the
// key id must be one of `keys` and the comment's own signature must hold.
// What the comment says can then be compared with the data before the
// data's signature is checked.
Result<std::string> VerifiedTrustedComment(std::string_view signatureFile,
                                           std::span<const PublicKey> keys);

// The key id a signature file names, as IdText() prints it (for messages).
Result<std::string> SignatureKeyId(std::string_view signatureFile);

}  // namespace kestrune
