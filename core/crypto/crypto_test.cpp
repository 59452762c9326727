/*
 * Checks the crypto module against reference values computed outside it: an XChaCha20-Poly1305
 * box, the first Ed25519 vector of RFC 8032 and an Argon2id hash. It also checks round trips,
 * in-place frames, random-source failure, and the refusal of malformed, truncated, tampered or
 * oversized input. Tests become deterministic through SetRandomSourceForTesting, and
 * RandomSourceGuard resets the source when a test ends so later tests draw real randomness. The
 * static_asserts fail the build if key roles, texts and seal contexts become convertible into each
 * other. The last tests fix the JSON field order of Secrets and Envelope.
 */
#include "core/crypto/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <type_traits>

#include "base/encoding.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/random.h"

namespace qb::core {
namespace {

// Copies the bytes into a string so results compare and print as text.
std::string Text(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

// One role's key cannot stand in for another's, a text for a key, nor a
// text for a seal context.
static_assert(!std::is_convertible_v<VaultKey, DeviceSigningKey>);
static_assert(!std::is_constructible_v<DeviceSigningKey, VaultKey>);
static_assert(!std::is_convertible_v<DeviceSigningKey, RootSecret>);
static_assert(!std::is_convertible_v<VaultKey, const LocalKey&>);
static_assert(!std::is_convertible_v<const VaultKey&, const SigningKey&>);
static_assert(!std::is_convertible_v<const RootSecret&, const CipherKey&>);
static_assert(!std::is_constructible_v<VaultKey, std::string>);
static_assert(!std::is_constructible_v<DeviceSigningKey, const char*>);
static_assert(!std::is_constructible_v<SealContext, std::string>);
static_assert(!std::is_constructible_v<SealContext, const char*>);
static_assert(!std::is_convertible_v<std::string_view, SealContext>);

// Meant only for texts known to hold a valid key; no refusal is handled.
VaultKey KeyOf(std::string_view text) { return VaultKey::FromBase64(text).value(); }

// Restores the system random source when a test replaced it.
struct RandomSourceGuard {
  // Passing nullptr restores the system source. Running this in a destructor resets it even when a
  // failed assertion returns early.
  ~RandomSourceGuard() { SetRandomSourceForTesting(nullptr); }
};

TEST(KeyBytesTest, RequiresPaddedBase64OfTheExactLength) {
  // 32 bytes encode to 44 characters with one padding sign.
  const std::string key44 = Base64Encode(std::string(32, 'k'));
  EXPECT_EQ(keyBytes(key44, 32)->size(), 32u);
  // Each is refused. 43 characters lack the padding sign, and 31 bytes encode to 44 characters but
  // decode short. 33 bytes encode to 48 characters, asterisks are not base64, and the empty text
  // has the wrong length.
  for (const std::string& bad : {key44.substr(0, 43), Base64Encode(std::string(31, 'k')),
                                 Base64Encode(std::string(33, 'k')), std::string(44, '*'), std::string()}) {
    auto r = keyBytes(bad, 32);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().text(), "invalid key or nonce");
  }
}

// Cipher text computed independently with Debian's python3-nacl:
//   nacl.bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(
//       b"clipboard secret", b"quenbrook:v1:local-key:0b1e2f4c",
//       bytes(range(100, 124)), bytes(range(32)))
TEST(BoxTest, MatchesAnIndependentImplementation) {
  // The key, nonce and cipher text named in the comment above, given in base64.
  const VaultKey key = KeyOf("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  const Box reference{"ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7", "Hx+QwJ1B6PDjEO5axR3YvfMz1rJqSxf2khRfAv0KO68="};
  // Opening first tests the decryption side alone against the reference.
  EXPECT_EQ(Text(Open(reference, key, LocalKeyContext("0b1e2f4c")).value()), "clipboard secret");

  RandomSourceGuard guard;
  // The fake source fills bytes 100, 101 and so on, so Seal draws the reference nonce and must
  // produce the reference box exactly.
  SetRandomSourceForTesting([](std::span<uint8_t> out) -> Status {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(100 + i);
    return {};
  });
  EXPECT_EQ(Seal("clipboard secret", key, LocalKeyContext("0b1e2f4c")).value(), reference);
}

TEST(BoxTest, OpensOnlyWithTheSameKeyAndContext) {
  const VaultKey key = VaultKey::Random().value();
  const VaultKey other_key = VaultKey::Random().value();
  const Box box = Seal("secret", key, LocalKeyContext("vault-a")).value();
  EXPECT_EQ(Text(Open(box, key, LocalKeyContext("vault-a")).value()), "secret");
  // Changing only the context, or only the key, is enough to fail authentication.
  EXPECT_FALSE(Open(box, key, LocalKeyContext("vault-b")).has_value());
  EXPECT_FALSE(Open(box, other_key, LocalKeyContext("vault-a")).has_value());
  auto raw = Base64Decode(box.cipher).value();
  // Flips one bit at every position of the cipher text and tag; each altered box must fail.
  for (size_t i = 0; i < raw.size(); ++i) {
    auto altered = raw;
    altered[i] ^= 0x01;
    EXPECT_FALSE(Open(Box{box.nonce, Base64Encode(altered)}, key, LocalKeyContext("vault-a")).has_value()) << i;
  }
}

TEST(FrameTest, SealsAndOpensInPlaceLikeABox) {
  const FileKey key = FileKey::Random().value();
  const std::string plain = "chunk of content";
  // 16 plaintext bytes plus 40 of overhead plus 5 spare make 61 bytes; the plaintext is placed
  // after the 24 nonce bytes.
  std::vector<uint8_t> frame(plain.size() + kFrameOverhead + 5);  // room to spare is left alone
  std::memcpy(frame.data() + kNonceSize, plain.data(), plain.size());
  ASSERT_TRUE(SealFrame(frame, plain.size(), key, FileChunkContext("v", "c", 0)).has_value());
  // Drops the spare bytes, leaving the 56-byte frame of nonce, cipher text and tag.
  frame.resize(plain.size() + kFrameOverhead);
  // The plaintext must no longer appear anywhere in the sealed frame.
  EXPECT_EQ(std::string(frame.begin(), frame.end()).find("chunk"), std::string::npos);
  // The same cipher as a box: nonce and cipher text in base64.
  const Box box{Base64Encode(std::span<const uint8_t>(frame).first(kNonceSize)),
                Base64Encode(std::span<const uint8_t>(frame).subspan(kNonceSize))};
  // A frame split into its nonce and the rest opens as a box, so frames and boxes share one cipher
  // format.
  EXPECT_EQ(Text(Open(box, key, FileChunkContext("v", "c", 0)).value()), plain);

  // The failing cases use a copy, so frame stays sealed for the successful open below.
  std::vector<uint8_t> copy = frame;
  // Chunk index 1 instead of 0 changes the associated data, so the tag no longer fits.
  EXPECT_EQ(OpenFrame(copy, key, FileChunkContext("v", "c", 1)).error().text(), "message authentication failed");
  // 39 bytes is one short of the 40-byte overhead.
  EXPECT_EQ(OpenFrame(std::span<uint8_t>(copy).first(39), key, FileChunkContext("v", "c", 0)).error().text(),
            "message authentication failed");
  const std::span<uint8_t> opened = OpenFrame(frame, key, FileChunkContext("v", "c", 0)).value();
  EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);
  // The plaintext view begins right after the nonce, inside the caller's buffer.
  EXPECT_EQ(opened.data(), frame.data() + kNonceSize);

  // 20 bytes cannot hold even the overhead, though there is nothing to seal.
  EXPECT_FALSE(SealFrame(std::span<uint8_t>(frame).first(20), 0, key, FileChunkContext("v", "c", 0)).has_value());
  // 56 - 39 = 17 plaintext bytes would need 57 bytes, one more than the frame has.
  EXPECT_FALSE(SealFrame(frame, frame.size() - 39, key, FileChunkContext("v", "c", 0)).has_value());
  // A default FileKey has no bytes and fails the key length test.
  EXPECT_EQ(SealFrame(frame, 0, FileKey(), FileChunkContext("v", "c", 0)).error().text(), "invalid key or nonce");
}

TEST(BoxTest, EmptyPlaintextAndMalformedBoxes) {
  const VaultKey key = VaultKey::Random().value();
  const SealContext c = LocalKeyContext("c");
  const Box empty = Seal("", key, c).value();
  // An empty plaintext still carries a 16-byte tag, which is 24 characters; the 24-byte nonce
  // takes 32.
  EXPECT_EQ(empty.cipher.size(), 24u);
  EXPECT_EQ(empty.nonce.size(), 32u);
  EXPECT_TRUE(Open(empty, key, c).value().empty());

  // A nonce text of the wrong length gets the shared key-or-nonce refusal.
  EXPECT_EQ(Open(Box{"bad", empty.cipher}, key, c).error().text(), "invalid key or nonce");
  EXPECT_EQ(Open(empty, VaultKey(), c).error().text(), "invalid key or nonce");
  EXPECT_EQ(VaultKey::FromBase64("bad").error().text(), "invalid key or nonce");
  EXPECT_FALSE(Open(Box{empty.nonce, "not base64!"}, key, c).has_value());
  EXPECT_FALSE(Open(Box{empty.nonce, "AAAA"}, key, c).has_value());  // shorter than a tag
  // The size test comes first, so its refusal wins over the bad nonce and the empty key below.
  const Box huge{"bad nonce", std::string(kMaxCipherTextLength + 1, 'A')};
  EXPECT_EQ(Open(huge, VaultKey(), c).error().text(), "ciphertext exceeds size limit");
}

// Opening a box by taking its text gives what Open gives, and the same
// refusals, for every box Open is given above.
TEST(BoxTest, OpeningAFrameAgreesWithOpen) {
  const VaultKey key = VaultKey::Random().value();
  const SealContext c = LocalKeyContext("c");
  const Box sealed = Seal(std::string(1000, 's'), key, c).value();
  const Box empty = Seal("", key, c).value();
  // The cases are success, empty plaintext, a bad nonce, text that is not base64, text too short
  // for a tag, a real tag under the wrong nonce, and an oversized text.
  const Box cases[] = {sealed,
                       empty,
                       Box{"bad", sealed.cipher},
                       Box{sealed.nonce, "not base64!"},
                       Box{sealed.nonce, "AAAA"},
                       Box{sealed.nonce, empty.cipher},
                       Box{"bad nonce", std::string(kMaxCipherTextLength + 1, 'A')}};
  for (const Box& box : cases) {
    const auto opened = Open(box, key, c);
    auto frame = CipherFrame(box.cipher);
    // A CipherFrame refusal is turned into a Status, so both paths compare by error text.
    const Status taken = frame ? OpenCipherFrame(*frame, box.nonce, key, c) : Status(Fail(frame.error()));
    ASSERT_EQ(taken.has_value(), opened.has_value()) << box.cipher.substr(0, 20);
    if (!opened) {
      EXPECT_EQ(taken.error().text(), opened.error().text());
      continue;
    }
    // The plaintext lies between the 24 nonce bytes and the last 16 bytes of the frame.
    EXPECT_EQ(std::string(frame->begin() + kNonceSize, frame->end() - kTagSize), Text(*opened));
  }
}

TEST(BoxTest, RandomSourceFailureProducesNothing) {
  RandomSourceGuard guard;
  const VaultKey key = KeyOf(Base64Encode(std::string(32, 'k')));
  // Every draw fails, so each operation that needs randomness must fail too.
  SetRandomSourceForTesting([](std::span<uint8_t>) -> Status { return Fail("random source unavailable"); });
  // Seal passes the source's own error text through unchanged.
  EXPECT_EQ(Seal("x", key, LocalKeyContext("c")).error().text(), "random source unavailable");
  EXPECT_FALSE(newID().has_value());
  EXPECT_FALSE(VaultKey::Random().has_value());
  EXPECT_FALSE(signingPair<DeviceSigningKey>().has_value());
}

// RFC 8032, section 7.1, TEST 1 (empty message).
TEST(SignatureTest, Rfc8032TestOne) {
  const auto seed = HexDecode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60").value();
  const auto pub = HexDecode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a").value();
  const std::string want =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "655141438e7a100b";
  // Forms the 64-byte secret key as the seed followed by the public key, the layout Sign expects.
  std::vector<uint8_t> secret(seed);
  secret.insert(secret.end(), pub.begin(), pub.end());
  const std::string signature = Sign("", DeviceSigningKey::FromBase64(Base64Encode(secret)).value()).value();
  EXPECT_EQ(HexEncode(Base64Decode(signature).value()), want);
  EXPECT_TRUE(Verify("", signature, Base64Encode(pub)));
  // A changed message, an 87-character signature and a public key text of the wrong length each
  // give false, not an error.
  EXPECT_FALSE(Verify("x", signature, Base64Encode(pub)));
  EXPECT_FALSE(Verify("", signature.substr(0, 87), Base64Encode(pub)));
  EXPECT_FALSE(Verify("", signature, "short"));
}

TEST(SignatureTest, FreshPairsSignAndVerify) {
  const SigningPair<DeviceSigningKey> pair = signingPair<DeviceSigningKey>().value();
  // 44 characters for 32 public bytes and 88 for the 64-byte secret.
  EXPECT_EQ(pair.public_key.size(), 44u);
  EXPECT_EQ(pair.secret_key.ExportBase64().size(), 88u);
  const std::string sig = Sign("[\"a\",1]", pair.secret_key).value();
  EXPECT_TRUE(Verify("[\"a\",1]", sig, pair.public_key));
  // A 32-byte public key text is refused where a 64-byte secret is expected.
  EXPECT_EQ(DeviceSigningKey::FromBase64(pair.public_key).error().text(), "invalid key or nonce");
  EXPECT_EQ(Sign("m", DeviceSigningKey()).error().text(), "invalid key or nonce");
  EXPECT_TRUE(SigningKeyMatches(pair.secret_key, pair.public_key).value());
  // A public key from another pair gives the value false, not a failure.
  EXPECT_FALSE(SigningKeyMatches(pair.secret_key, signingPair<DeviceSigningKey>()->public_key).value());
}

// Expected value from Debian's argon2 tool:
//   echo -n "correct horse battery staple" | argon2 'quenbrook-salt16' -id -t 3 -m 16 -p 1 -l 32 -r
TEST(PasswordKeyTest, Argon2idMatchesTheReferenceTool) {
  // In the tool, -m 16 means 2^16 KiB, which is 64 MiB, the same as kArgonMemory; the 16-character
  // salt text gives the 16-byte salt.
  const PasswordKey key =
      DerivePasswordKey("correct horse battery staple", Base64Encode(std::string("quenbrook-salt16"))).value();
  EXPECT_EQ(HexEncode(Base64Decode(key.ExportBase64()).value()), "beacc75acb9037375933c5b79c4fd47762c639ce93450150598bfcc067c21283");
  // A salt text that is not 24 base64 characters is refused before any hashing.
  EXPECT_EQ(DerivePasswordKey("x", "short").error().text(), "invalid key or nonce");
}

TEST(IdentifierTest, NewIdsAreVersionFourUuids) {
  std::set<std::string> seen;
  // 200 draws must all be well formed and, as the set checks, all different.
  for (int i = 0; i < 200; ++i) {
    const std::string id = newID().value();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    // Position 14 holds the version nibble and position 19 the variant, as newID sets them.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SealContextTest, RecordedChunkContextsNameOnlyTheChunkRole) {
  // A recorded chunk context parses back to the same text that FileChunkContext builds.
  EXPECT_EQ(RecordedChunkContext("file:v:c:1:0")->text(), FileChunkContext("v", "c", 0).text());
  // Contexts of other roles, prefixes of the chunk role and the empty text are all refused.
  for (const char* other : {"local-key:v", "filed:v", "file", ""}) {
    EXPECT_EQ(RecordedChunkContext(other).error().text(), "invalid chunk context") << other;
  }
}

TEST(RecordsTest, FieldOrderAndOmittedRootSecret) {
  const std::string k = Base64Encode(std::string(32, 'k'));
  const std::string r = Base64Encode(std::string(64, 'r'));
  Secrets s;
  s.key = KeyOf(k);
  s.root_public = "P";
  s.epoch = 1;
  // Without a root secret that field is left out, and epoch follows rootPublic.
  EXPECT_EQ(json::Marshal(s.ToJson()).value(), R"({"key":")" + k + R"(","rootPublic":"P","epoch":1})");
  s.root_secret = RootSecret::FromBase64(r).value();
  const std::string text_with_root = json::Marshal(s.ToJson()).value();
  // With a root secret, rootSecret sits between rootPublic and epoch.
  EXPECT_EQ(text_with_root, R"({"key":")" + k + R"(","rootPublic":"P","rootSecret":")" + r + R"(","epoch":1})");
  // The keys read back by a checked parse; a text of the wrong length is refused.
  const Secrets read = Secrets::FromJson(json::Parse(text_with_root).value()).value();
  EXPECT_TRUE(read.key == s.key && read.root_secret == s.root_secret);
  // Reading goes through the key length checks, so a one-character key text is refused.
  EXPECT_EQ(Secrets::FromJson(json::Parse(R"({"key":"K","rootPublic":"P","epoch":1})").value()).error().text(),
            "invalid key or nonce");
  // The positional values map in order to the JSON keys of the expected text below.
  Envelope e{1, "id", "salt", 3, 67108864, "P", Box{"n1", "c1"}, Box{"n2", "c2"}};
  const std::string text = json::Marshal(e.ToJson()).value();
  EXPECT_EQ(text,
            R"({"v":1,"vaultId":"id","salt":"salt","ops":3,"memory":67108864,"rootPublic":"P",)"
            R"("password":{"nonce":"n1","cipher":"c1"},"recovery":{"nonce":"n2","cipher":"c2"}})");
  // The text must read back to an equal Envelope.
  EXPECT_EQ(Envelope::FromJson(json::Parse(text).value()).value(), e);
  // A version given as a string is refused.
  EXPECT_FALSE(Envelope::FromJson(json::Parse(R"({"v":"1"})").value()).has_value());
}

}  // namespace
}  // namespace qb::core
