/*
 * Checks the request proof against known statements and signatures from a separate implementation.
 * It then checks that changing any signed input or malforming a header makes verification fail,
 * and that signing keys of the wrong form are refused. All signing uses one fixed test key and
 * session token, and Ed25519 signatures are deterministic, so proofs can be compared to stored
 * values.
 */
#include "protocol/request_proof.h"

#include <gtest/gtest.h>

namespace qb::protocol {
namespace {

// Ed25519 key from the seed bytes 0..31 (secret: seed followed by public key).
constexpr char kSecret[] =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8DoQe/884Qvh1w3RjnS8CZZ+TWMJulDV8d3IZkElUxuA==";
constexpr char kPublic[] = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";
constexpr char kToken[] = "session-token-1";

core::DeviceSigningKey Secret() { return core::DeviceSigningKey::FromBase64(kSecret).value(); }

// One request with its expected statement text and base64 signature at time 1700000000, using the
// shared token.
struct KnownAnswer {
  RequestTarget target;
  std::string_view body;
  std::string_view nonce;
  std::string_view statement;
  std::string_view proof;
};

// Computed independently with Debian's python3-nacl (/usr/bin/python3):
//   import base64, hashlib, json, nacl.signing
//   key = nacl.signing.SigningKey(bytes(range(32)))
//   s = json.dumps(["dosvik-request-v1", hashlib.sha256(b"session-token-1").hexdigest(), METHOD, URI,
//                   hashlib.sha256(BODY).hexdigest(), "1700000000", NONCE],
//                  separators=(",", ":"), ensure_ascii=False)
//   print(s, base64.b64encode(key.sign(s.encode()).signature).decode())
const KnownAnswer kKnownAnswers[] = {
    {{"GET", "/pairing/lookup?code=AB%20CD&x=1"},
     "",
     "00112233445566778899aabbccddeeff",
     R"(["dosvik-request-v1","39662660fc60f6da70c904ca4cdba99aad46854853fed9e0e24e5ba1ded2ca17","GET",)"
     R"("/pairing/lookup?code=AB%20CD&x=1","e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
     R"("1700000000","00112233445566778899aabbccddeeff"])",
     "TDRv+5c7qaHNj5I8LxfL8RgBoREJ1h7e0zOyEgT+hMpSfRhgY34UZ05e+Mr7RpUKVTd5P1twDm/PIJIaGrRyDg=="},
    {{"POST", "/operations"},
     R"({"id":"p1","note":"<a&b>"})",
     "ffeeddccbbaa99887766554433221100",
     R"(["dosvik-request-v1","39662660fc60f6da70c904ca4cdba99aad46854853fed9e0e24e5ba1ded2ca17","POST",)"
     R"("/operations","791070d70a12e7f374aa76575c76421d64f0d838baccf8f67015f16b92e96e3c","1700000000",)"
     R"("ffeeddccbbaa99887766554433221100"])",
     "g+m1eE8JwuKpI/7RtGmlWsUif25eWK9BOzMRhFv8AkUxV3FkfrAB5N60lODbeW65Vl7t9erVr1k4bv62gev0Ag=="},
};

TEST(RequestProofTest, MatchesAnIndependentImplementation) {
  for (const KnownAnswer& k : kKnownAnswers) {
    // The statement is compared as exact text, so any change in element order or JSON spacing
    // breaks this check.
    EXPECT_EQ(RequestStatement(k.target, k.body, kToken, "1700000000", k.nonce).value(), k.statement);
    // The header carries whole seconds of the millisecond time.
    const ProofHeaders headers = SignRequest(k.target, k.body, kToken, Secret(), 1700000000999, k.nonce).value();
    EXPECT_EQ(headers.time, "1700000000");
    EXPECT_EQ(headers.nonce, k.nonce);
    EXPECT_EQ(headers.proof, k.proof);
    // Verification returns the parsed header time in seconds, not the millisecond input.
    EXPECT_EQ(VerifyRequest(k.target, k.body, kToken, headers, kPublic).value(), 1700000000);
  }
}

TEST(RequestProofTest, VerificationFailsWhenAnySignedPartDiffers) {
  const RequestTarget target{"POST", "/operations?cursor=7"};
  // A correctly signed baseline; each case below changes one input from it.
  const ProofHeaders good =
      SignRequest(target, "{}", kToken, Secret(), 1700000000000, "00112233445566778899aabbccddeeff").value();
  // ASSERT confirms the baseline verifies, so each later failure comes from its single change.
  ASSERT_TRUE(VerifyRequest(target, "{}", kToken, good, kPublic).has_value());

  ProofHeaders later = good;
  // A well-formed but different time changes the statement, so the signature no longer matches.
  later.time = "1700000001";
  ProofHeaders other_nonce = good;
  other_nonce.nonce = "10112233445566778899aabbccddeeff";
  ProofHeaders upper_nonce = good;
  // The same nonce in uppercase fails the lowercase-hex check before the signature is tried.
  upper_nonce.nonce = "00112233445566778899AABBCCDDEEFF";
  ProofHeaders signed_time = good;
  // A leading plus is refused by the digits-only time check.
  signed_time.time = "+1700000000";
  ProofHeaders no_proof = good;
  no_proof.proof.clear();
  // A public key other than kPublic; the good proof must not verify under it.
  const std::string other_key = "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=";
  struct Case {
    const char* name;
    RequestTarget target;
    std::string_view body;
    std::string_view token;
    const ProofHeaders& headers;
    std::string_view key;
  } cases[] = {
      {"method", {"PUT", target.uri}, "{}", kToken, good, kPublic},
      {"uri", {"POST", "/operations?cursor=8"}, "{}", kToken, good, kPublic},
      {"body", target, "{ }", kToken, good, kPublic},
      {"token", target, "{}", "session-token-2", good, kPublic},
      {"time", target, "{}", kToken, later, kPublic},
      {"nonce", target, "{}", kToken, other_nonce, kPublic},
      {"nonce not lowercase hex", target, "{}", kToken, upper_nonce, kPublic},
      {"time not decimal", target, "{}", kToken, signed_time, kPublic},
      {"missing proof", target, "{}", kToken, no_proof, kPublic},
      {"another device", target, "{}", kToken, good, other_key},
  };
  // Each case differs from the baseline in one respect; the body case changes only whitespace,
  // which still changes the body digest.
  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyRequest(c.target, c.body, c.token, c.headers, c.key).has_value()) << c.name;
  }
}

TEST(RequestProofTest, RefusesAKeyOfTheWrongLength) {
  // The public key text is refused when loaded as a signing key.
  EXPECT_FALSE(core::DeviceSigningKey::FromBase64(kPublic));
  // A default-constructed signing key makes SignRequest fail instead of producing headers.
  EXPECT_FALSE(SignRequest({"GET", "/vault"}, "", kToken, core::DeviceSigningKey(), 0, "00112233445566778899aabbccddeeff"));
}

}  // namespace
}  // namespace qb::protocol
