/*
 * Wraps libsodium for sealed base64 boxes, in-place byte frames, Ed25519 signatures, Argon2id
 * password keys and random ids. Every encryption goes through the private Encrypt and every
 * decryption through Decrypt, which put a fixed prefix plus the caller's seal context into the
 * associated data. Key bytes reach them only through KeyBytesOf, which refuses a key of the wrong
 * length. Nonces, salts and signatures arrive as padded base64 that keyBytes checks for an exact
 * length. The functions that encrypt, decrypt, sign, verify or hash a password check SodiumReady
 * first, so the library is initialized on first use.
 */
#include "core/crypto/crypto.h"

#include <sodium.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/random.h"

namespace qb::core {

// The one reader of raw key bytes.
struct KeyMaterialAccess {
  // Returns a reference to the key's own bytes, not a copy; KeyBytesOf is its caller here.
  static const SecretBytes& Bytes(const KeyMaterial& key) { return key.bytes_; }
};

namespace {

// One text for every wrong-length key, nonce or salt, so a caller cannot tell which input was at
// fault.
constexpr char kInvalidKey[] = "invalid key or nonce";
// Also given for input too short to hold a tag, so a truncated box fails the same way as a forged
// one.
constexpr char kAuthenticationFailed[] = "message authentication failed";
constexpr std::string_view kContextPrefix = "quenbrook:v1:";

// A function-local static, so sodium_init runs once even if first calls race. Its result,
// including a failure, is kept for the life of the process. sodium_init returns 1 when the library
// is already initialized, hence the test for >= 0.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// For context "c" the associated data is the 13-character prefix followed by "c".
std::string AssociatedData(std::string_view context) {
  std::string ad(kContextPrefix);
  ad += context;
  return ad;
}

// A view over the string's own characters, valid only while the string lives.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A key's bytes, or the refusal of an empty key.
Result<std::span<const uint8_t>> KeyBytesOf(const KeyMaterial& key, size_t length) {
  // The span points into the key object and must not outlive it; a default-constructed key fails
  // the size test.
  const SecretBytes& bytes = KeyMaterialAccess::Bytes(key);
  if (bytes.size() != length) return Fail(kInvalidKey);
  return std::span<const uint8_t>(bytes);
}

// The one XChaCha20-Poly1305 encryption of the module: `out` receives the
// cipher text and tag (plain.size() + 16 bytes) and may be the same memory
// as `plain`.
void Encrypt(std::span<uint8_t> out, std::span<const uint8_t> plain, std::span<const uint8_t> nonce,
             std::span<const uint8_t> key, std::string_view context) {
  // Built anew on each call from the context text, so boxes sealed under one context fail to open
  // under another.
  const std::string ad = AssociatedData(context);
  // This cipher always writes plain.size() + 16 bytes, so callers size out in advance and this
  // count is not read.
  unsigned long long cipher_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &cipher_len, plain.data(), plain.size(),
                                             reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), nullptr,
                                             nonce.data(), key.data());
}

// The one decryption of the module: `out` receives cipher.size() - 16
// plaintext bytes and may be the same memory as the cipher text.
Status Decrypt(std::span<uint8_t> out, std::span<const uint8_t> cipher, std::span<const uint8_t> nonce,
               std::span<const uint8_t> key, std::string_view context) {
  // Input shorter than a tag gets the same refusal as a tag that does not match.
  if (cipher.size() < kTagSize) return Fail(kAuthenticationFailed);
  const std::string ad = AssociatedData(context);
  unsigned long long plain_len = 0;
  // A nonzero return means the tag did not fit the key, nonce, associated data and cipher text
  // together; the error does not say which.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &plain_len, nullptr, cipher.data(), cipher.size(),
                                                 reinterpret_cast<const uint8_t*>(ad.data()), ad.size(),
                                                 nonce.data(), key.data()) != 0) {
    return Fail(kAuthenticationFailed);
  }
  return {};
}

}  // namespace

// Decodes base64 into exactly length raw bytes. By the formula below, 32 bytes need 44 characters,
// a 24-byte nonce 32, a 16-byte salt 24 and a 64-byte signature 88.
Result<SecretBytes> keyBytes(std::string_view text, size_t length) {
  // A padded base64 text of `length` bytes has exactly this many characters.
  if (text.size() != (length + 2) / 3 * 4) return Fail(kInvalidKey);
  auto decoded = Base64Decode(text);
  if (!decoded) return Fail(kInvalidKey);
  // The decoded bytes are copied into SecretBytes and the plain buffer is wiped at once, so only
  // the secret-holding copy remains.
  SecretBytes out(decoded->begin(), decoded->end());
  sodium_memzero(decoded->data(), decoded->size());
  // Still needed after the length test: base64 of 31 bytes is also 44 characters, ending in two
  // padding signs, and decodes to 31 bytes.
  if (out.size() != length) return Fail(kInvalidKey);
  return out;
}

Result<SecretBytes> RandomCipherKeyBytes() {
  // The bytes come straight from RandomBytes, so a failing random source makes this fail.
  SecretBytes key(kKeySize);
  RETURN_IF_ERROR(RandomBytes(key));
  return key;
}

SecretString KeyMaterial::Base64() const { return SecretString(Base64Encode(bytes_)); }

bool KeyMaterial::SameBytes(const KeyMaterial& other) const {
  // Keys of different length are unequal without a byte compare. Two empty keys are equal and skip
  // sodium_memcmp, whose time does not depend on where the bytes differ.
  return bytes_.size() == other.bytes_.size() &&
         (bytes_.empty() || sodium_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0);
}

// Sixteen random bytes with the version and variant bits set, printed as hex groups of 8, 4, 4, 4
// and 12 digits.
Result<std::string> newID() {
  uint8_t b[16];
  RETURN_IF_ERROR(RandomBytes(b));
  // The high nibble of byte 6 becomes 4, which lands at text position 14 after the first two
  // dashes.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, so text position 19 is one of 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = HexEncode(b);
  // 32 hex digits plus four dashes give 36 characters.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

template <typename Key>
Result<SigningPair<Key>> signingPair() {
  if (!SodiumReady()) return Fail("random source unavailable");
  // Only the 32-byte seed is drawn; the 64-byte secret key derived from it holds the seed followed
  // by the public key.
  SecretBytes seed(crypto_sign_SEEDBYTES);
  RETURN_IF_ERROR(RandomBytes(seed));
  uint8_t pub[crypto_sign_PUBLICKEYBYTES];
  SecretBytes secret(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(pub, secret.data(), seed.data());
  // The secret is moved into the role's key type, and a refusal by FromBytes is returned as the
  // result.
  ASSIGN_OR_RETURN(Key key, Key::FromBytes(std::move(secret)));
  return SigningPair<Key>{Base64Encode(pub), std::move(key)};
}
// Explicit instantiations: the template is defined only here, so only these two roles can be
// linked.
template Result<SigningPair<DeviceSigningKey>> signingPair();
template Result<SigningPair<RootSecret>> signingPair();

// Re-derives a key pair from the secret's first 32 bytes (the seed). It then requires the whole
// derived 64-byte secret to equal the stored one, and the derived public key's base64 to equal
// public_key. A secret whose public half was replaced fails the first comparison.
Result<bool> SigningKeyMatches(const SigningKey& secret, std::string_view public_key) {
  ASSIGN_OR_RETURN(std::span<const uint8_t> bytes, KeyBytesOf(secret, kSecretKeySize));
  SecretBytes derived(crypto_sign_SECRETKEYBYTES);
  uint8_t pub[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(pub, derived.data(), bytes.data());
  return sodium_memcmp(derived.data(), bytes.data(), derived.size()) == 0 && Base64Encode(pub) == public_key;
}

Result<Box> Seal(std::span<const uint8_t> plain, const CipherKey& key, const SealContext& context) {
  if (!SodiumReady()) return Fail("cipher unavailable");
  ASSIGN_OR_RETURN(std::span<const uint8_t> key_bytes, KeyBytesOf(key, kKeySize));
  uint8_t nonce[kNonceSize];
  // Each call draws a fresh nonce, so sealing the same text twice gives different boxes.
  RETURN_IF_ERROR(RandomBytes(nonce));
  // An empty plaintext still yields the 16-byte tag.
  std::vector<uint8_t> cipher(plain.size() + kTagSize);
  Encrypt(cipher, plain, nonce, key_bytes, context.text());
  return Box{Base64Encode(nonce), Base64EncodePublic(cipher)};
}

Result<Box> Seal(std::string_view plain, const CipherKey& key, const SealContext& context) {
  return Seal(Bytes(plain), key, context);
}

Result<Box> SealKey(const CipherKey& sealed, const CipherKey& key, const SealContext& context) {
  // A sealed key of the wrong length fails here, before anything is encrypted.
  ASSIGN_OR_RETURN(std::span<const uint8_t> bytes, KeyBytesOf(sealed, kKeySize));
  return Seal(bytes, key, context);
}

Result<SecretBytes> Open(const Box& box, const CipherKey& key, const SealContext& context) {
  // The limit is tested on the base64 text before any key, nonce or decoding work. An oversized
  // box therefore gets this refusal even when its key or nonce is also bad.
  if (box.cipher.size() > kMaxCipherTextLength) return Fail("ciphertext exceeds size limit");
  if (!SodiumReady()) return Fail("cipher unavailable");
  ASSIGN_OR_RETURN(std::span<const uint8_t> key_bytes, KeyBytesOf(key, kKeySize));
  // The nonce text must be exactly 32 base64 characters.
  ASSIGN_OR_RETURN(SecretBytes nonce, keyBytes(box.nonce, kNonceSize));
  ASSIGN_OR_RETURN(std::vector<uint8_t> cipher, Base64DecodePublic(box.cipher));
  // Tested before plain is sized, so cipher.size() - 16 cannot wrap; "AAAA", for example, decodes
  // to 3 bytes and fails here.
  if (cipher.size() < kTagSize) return Fail(kAuthenticationFailed);
  SecretBytes plain(cipher.size() - kTagSize);
  RETURN_IF_ERROR(Decrypt(plain, cipher, nonce, key_bytes, context.text()));
  return plain;
}

Result<SecretBytes> CipherFrame(std::string_view cipher) {
  if (cipher.size() > kMaxCipherTextLength) return Fail("ciphertext exceeds size limit");
  // The first 24 bytes are left free for the nonce and the decoded cipher text goes straight into
  // the rest; OpenCipherFrame fills the nonce in later. The size limit is the same first test Open
  // makes.
  SecretBytes frame(kNonceSize + Base64DecodedSize(cipher));
  RETURN_IF_ERROR(Base64DecodePublicInto(cipher, std::span<uint8_t>(frame).subspan(kNonceSize)));
  return frame;
}

Status OpenCipherFrame(SecretBytes& frame, std::string_view nonce, const CipherKey& key,
                       const SealContext& context) {
  if (!SodiumReady()) return Fail("cipher unavailable");
  // Refuses a wrong-length key before any byte of the frame is changed.
  RETURN_IF_ERROR(KeyBytesOf(key, kKeySize));
  ASSIGN_OR_RETURN(SecretBytes nonce_bytes, keyBytes(nonce, kNonceSize));
  // The nonce fills the reserved front bytes, making the decoded text a frame OpenFrame accepts.
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), frame.begin());
  // The view OpenFrame returns is dropped; callers read frame[24, size - 16) instead.
  RETURN_IF_ERROR(OpenFrame(frame, key, context));
  return {};
}

Status SealFrame(std::span<uint8_t> frame, size_t plain_length, const CipherKey& key, const SealContext& context) {
  if (!SodiumReady()) return Fail("cipher unavailable");
  ASSIGN_OR_RETURN(std::span<const uint8_t> key_bytes, KeyBytesOf(key, kKeySize));
  // The first test keeps the subtraction from wrapping; 16 bytes of plaintext, for example, need a
  // frame of at least 56.
  if (frame.size() < kFrameOverhead || frame.size() - kFrameOverhead < plain_length) {
    return Fail("frame too small for the content");
  }
  // The nonce is drawn into the frame itself, so the frame alone carries all that OpenFrame needs.
  const std::span<uint8_t> nonce = frame.first(kNonceSize);
  RETURN_IF_ERROR(RandomBytes(nonce));
  // Only plain_length + 16 bytes after the nonce are written; spare bytes at the end stay as they
  // were.
  const std::span<uint8_t> body = frame.subspan(kNonceSize, plain_length + kTagSize);
  // Input and output share memory: the cipher text overwrites the plaintext and the tag follows
  // it.
  Encrypt(body, body.first(plain_length), nonce, key_bytes, context.text());
  return {};
}

Result<std::span<uint8_t>> OpenFrame(std::span<uint8_t> frame, const CipherKey& key, const SealContext& context) {
  if (!SodiumReady()) return Fail("cipher unavailable");
  ASSIGN_OR_RETURN(std::span<const uint8_t> key_bytes, KeyBytesOf(key, kKeySize));
  // A frame shorter than nonce plus tag gets the refusal of a bad tag; this test also keeps
  // body.size() - 16 from wrapping.
  if (frame.size() < kFrameOverhead) return Fail(kAuthenticationFailed);
  const std::span<uint8_t> body = frame.subspan(kNonceSize);
  const std::span<uint8_t> plain = body.first(body.size() - kTagSize);
  RETURN_IF_ERROR(Decrypt(plain, body, frame.first(kNonceSize), key_bytes, context.text()));
  // The view starts 24 bytes into the frame and holds frame.size() - 40 bytes.
  return plain;
}

Status EmitBoxJson(std::span<const uint8_t> nonce, std::span<const uint8_t> cipher, std::string& out,
                   const std::function<Status(std::string_view)>& emit) {
  // 768 KiB of cipher text become 1 MiB of base64: pieces small enough to
  // stay in the processor's caches on their way to the file, large enough
  // that the calls cost nothing. A multiple of 3, so the pieces join into
  // the text a single encoding gives.
  constexpr size_t kPiece = 3 * 256 * 1024;
  // Base64 text needs no escaping, so it goes between the quotes as it is.
  out += "{\"nonce\":\"";
  out += Base64Encode(nonce);
  out += "\",\"cipher\":\"";
  // A 1 MiB cipher text, for example, goes out in two emits, of 786432 and 262144 encoded bytes.
  // With an empty cipher text nothing is emitted and the whole box text stays in out.
  for (size_t at = 0; at < cipher.size(); at += kPiece) {
    AppendBase64Public(cipher.subspan(at, std::min(kPiece, cipher.size() - at)), out);
    // If emit fails, the loop stops and the current piece is left in out.
    RETURN_IF_ERROR(emit(out));
    out.clear();
  }
  out += "\"}";
  return {};
}

Result<std::string> Sign(std::string_view message, const SigningKey& secret_key) {
  if (!SodiumReady()) return Fail("signer unavailable");
  ASSIGN_OR_RETURN(std::span<const uint8_t> secret, KeyBytesOf(secret_key, kSecretKeySize));
  uint8_t signature[crypto_sign_BYTES];
  // Detached form: only the 64 signature bytes are produced, which encode to 88 characters.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                       secret.data());
  return Base64Encode(signature);
}

// Malformed input, including base64 of the wrong length, gives false rather than an error, the
// same answer as a bad signature.
bool Verify(std::string_view message, std::string_view signature, std::string_view public_key) {
  if (!SodiumReady()) return false;
  auto sig = keyBytes(signature, kSignatureSize);
  auto pub = keyBytes(public_key, kPublicKeySize);
  if (!sig || !pub) return false;
  return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                     pub->data()) == 0;
}

// The salt must be the 24-character base64 of 16 bytes; the password bytes go to the hash with no
// trimming or other change.
Result<PasswordKey> DerivePasswordKey(std::string_view password, std::string_view salt) {
  if (!SodiumReady()) return Fail("key derivation unavailable");
  ASSIGN_OR_RETURN(SecretBytes salt_bytes, keyBytes(salt, kSaltSize));
  SecretBytes out(kKeySize);
  // crypto_pwhash takes its memory limit in bytes, so kArgonMemory means 64 MiB. The passes and
  // memory are the same for every derivation.
  if (crypto_pwhash(out.data(), out.size(), password.data(), password.size(), salt_bytes.data(),
                    static_cast<unsigned long long>(kArgonOps), static_cast<size_t>(kArgonMemory),
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Fail("key derivation failed: out of memory");
  }
  return PasswordKey::FromBytes(std::move(out));
}

}  // namespace qb::core
