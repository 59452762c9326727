/*
 * Seals a JSON payload into a pair box for the holder of an RSA pairing key, and opens such boxes
 * again. sealPair draws a fresh content key and wraps it with WrapForPairingKey. It then encrypts
 * the marshalled payload with AES-256-GCM under a random nonce, using the request id as additional
 * data, and writes the three parts, base64 encoded, into a JSON record. OpenPairText runs the same
 * path backwards: ReadPairBox parses the record, the pairing key unwraps the content key, and
 * GcmOpen checks the tag and decrypts. openPair then decodes that plaintext as an access record,
 * and both sides must use the same id, since GcmContext feeds it into the tag.
 */
#include "sync/pair_box.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "base/encoding.h"
#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/secret.h"
#include "base/random.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

// This is GCM's default IV length, which GcmContext relies on because it never sets another, so
// OpenPairText refuses nonces of any other length.
constexpr size_t kNonceSize = 12;
// Full-length GCM tag, appended after the cipher text by GcmSeal and split off again by GcmOpen.
constexpr size_t kTagSize = 16;
constexpr std::string_view kAssociatedDataPrefix = "dosvik-pair-v1:";

constexpr char kCipherFailed[] = "AES-256-GCM failed";
constexpr char kInvalidContentKey[] = "invalid AES-256 content key";
// Returned both for input too short to hold a tag and for a tag that fails to verify, so a caller
// cannot tell the two apart.
constexpr char kAuthenticationFailed[] = "message authentication failed";

using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Binds a box to its request: for id "pair_1" the additional data is the prefix followed by
// "pair_1", so opening the box under any other id fails the tag check.
std::string AssociatedData(std::string_view id) {
  std::string ad(kAssociatedDataPrefix);
  ad += id;
  return ad;
}

// A GCM context over `key` and `nonce` with the additional data already
// fed in; `encrypt` chooses the direction.
Result<CipherCtxPtr> GcmContext(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::string_view id,
                                bool encrypt) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Key and nonce are read at the cipher's fixed lengths, so callers must pass a key of the
  // AES-256 size and a nonce of kNonceSize bytes.
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
    return Fail(kCipherFailed);
  }
  const std::string ad = AssociatedData(id);
  int unused = 0;
  // A null output buffer makes this update feed additional data only, and it has to come before
  // any plaintext or cipher text update.
  if (EVP_CipherUpdate(ctx.get(), nullptr, &unused, reinterpret_cast<const uint8_t*>(ad.data()),
                       static_cast<int>(ad.size())) != 1) {
    return Fail(kCipherFailed);
  }
  return ctx;
}

// AES-256-GCM of `plain`: the cipher text followed by its 16-byte tag.
Result<std::vector<uint8_t>> GcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                     std::string_view id, std::string_view plain) {
  ASSIGN_OR_RETURN(CipherCtxPtr ctx, GcmContext(key, nonce, id, true));
  // GCM emits as many bytes as it takes and the final call emits none, so a 100-byte payload gives
  // 116 bytes with the tag at offsets 100 to 115.
  std::vector<uint8_t> out(plain.size() + kTagSize);
  int written = 0;
  int final_written = 0;
  // The tag can only be read after the final call, which is why the three calls run in this order.
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const uint8_t*>(plain.data()),
                       static_cast<int>(plain.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out.data() + plain.size()) != 1) {
    return Fail(kCipherFailed);
  }
  return out;
}

// Opens a GCM cipher text with its trailing tag; no plaintext leaves on
// failure.
Result<SecretBytes> GcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::string_view id,
                            std::span<const uint8_t> sealed) {
  // A 16-byte box is an empty cipher text plus its tag; anything shorter cannot even hold a tag.
  if (sealed.size() < kTagSize) return Fail(kAuthenticationFailed);
  const size_t length = sealed.size() - kTagSize;
  ASSIGN_OR_RETURN(CipherCtxPtr ctx, GcmContext(key, nonce, id, false));
  SecretBytes plain(length);
  // The tag is copied out because the control call takes a writable pointer while sealed is const.
  std::vector<uint8_t> tag(sealed.begin() + static_cast<ptrdiff_t>(length), sealed.end());
  int written = 0;
  int final_written = 0;
  // The expected tag has to be set before the final call, because the final call is where GCM
  // compares it.
  if (EVP_CipherUpdate(ctx.get(), plain.data(), &written, sealed.data(), static_cast<int>(length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return Fail(kCipherFailed);
  }
  // A failed tag check returns before plain is handed out, so the decrypted bytes are dropped
  // along with it.
  if (EVP_CipherFinal_ex(ctx.get(), plain.data() + written, &final_written) != 1) return Fail(kAuthenticationFailed);
  return plain;
}

struct PairBoxText {
  std::string key;
  std::string nonce;
  std::string cipher;
};

Result<PairBoxText> ReadPairBox(std::string_view text) {
  // The length limit is checked on the raw text before any parsing is done.
  if (text.size() > kMaxPairBoxLength) return Fail(kInvalidPairBox);
  auto parsed = json::Parse(text, json::ReadMode::kExact);
  if (!parsed || !parsed->is_object()) return Fail(kInvalidPairBox);
  auto fields = json::Fields::Of(*parsed);
  PairBoxText box;
  // A member present with a non-string type makes Get fail, and the whole box is then refused with
  // kInvalidPairBox.
  if (!fields || !fields->Get("key", box.key) || !fields->Get("nonce", box.nonce) ||
      !fields->Get("cipher", box.cipher)) {
    return Fail(kInvalidPairBox);
  }
  return box;
}

Result<core::Access> DecodeAccess(const json::Value& parsed) {
  ASSIGN_OR_RETURN(json::Fields fields, json::Fields::Of(parsed));
  // A missing member is passed on as a default value, which leaves it to FromJson to refuse.
  const json::Value* envelope = fields.Raw("envelope");
  const json::Value* secrets = fields.Raw("secrets");
  core::Access access;
  ASSIGN_OR_RETURN(access.envelope, core::Envelope::FromJson(envelope == nullptr ? json::Value() : *envelope));
  ASSIGN_OR_RETURN(access.secrets, core::Secrets::FromJson(secrets == nullptr ? json::Value() : *secrets));
  return access;
}

// The decoded JSON holds the vault key and root secret as plain strings;
// they are wiped whether or not the record reads.
Result<core::Access> ReadAccess(std::string_view plain) {
  ASSIGN_OR_RETURN(json::Value parsed, json::Parse(plain, json::ReadMode::kExact));
  // Kept in a local rather than passed through ASSIGN_OR_RETURN, so that the wipe below also runs
  // when decoding fails.
  Result<core::Access> access = DecodeAccess(parsed);
  json::WipeStrings(parsed);
  return access;
}

}  // namespace

Result<std::string> sealPair(std::string_view public_key, std::string_view id, const json::Value& payload) {
  SecretBytes content_key(kPairContentKeySize);
  RETURN_IF_ERROR(qb::RandomBytes(content_key));
  // The content key is wrapped before the payload is marshalled, so a public key of the wrong
  // shape fails before any plaintext exists.
  ASSIGN_OR_RETURN(std::string wrapped, WrapForPairingKey(public_key, content_key));
  uint8_t nonce[kNonceSize];
  RETURN_IF_ERROR(qb::RandomBytes(nonce));
  ASSIGN_OR_RETURN(std::string marshalled, json::Marshal(payload));
  WipedString plain(std::move(marshalled));
  ASSIGN_OR_RETURN(std::vector<uint8_t> sealed, GcmSeal(content_key, nonce, id, plain.get()));
  // Members are written in the order key, nonce, cipher; OpenPairText reads them back by name.
  return json::Marshal(json::RecordBuilder()
                           .Add("key", std::move(wrapped))
                           .Add("nonce", Base64Encode(nonce))
                           .Add("cipher", Base64EncodePublic(sealed))
                           .Build());
}

Result<SecretBytes> OpenPairText(const PairingKey& key, std::string_view id, std::string_view payload) {
  ASSIGN_OR_RETURN(PairBoxText box, ReadPairBox(payload));
  ASSIGN_OR_RETURN(std::vector<uint8_t> wrapped, Base64DecodePublic(box.key));
  ASSIGN_OR_RETURN(SecretBytes content_key, key.Unwrap(wrapped));
  // Checked before use because GcmContext reads a full AES-256 key from content_key.
  if (content_key.size() != kPairContentKeySize) return Fail(kInvalidContentKey);
  // Not ASSIGN_OR_RETURN, so that a nonce which fails to decode and one of the wrong length both
  // report kInvalidPairNonce.
  auto nonce = Base64DecodePublic(box.nonce);
  if (!nonce || nonce->size() != kNonceSize) return Fail(kInvalidPairNonce);
  ASSIGN_OR_RETURN(std::vector<uint8_t> sealed, Base64DecodePublic(box.cipher));
  return GcmOpen(content_key, *nonce, id, sealed);
}

Result<core::Access> openPair(const PairingKey& key, std::string_view id, std::string_view payload) {
  ASSIGN_OR_RETURN(SecretBytes plain, OpenPairText(key, id, payload));
  // The plaintext bytes are viewed as text in place rather than copied out of SecretBytes.
  return ReadAccess(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

}  // namespace qb::sync
