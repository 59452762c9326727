/*
 * Acts as the service's client in tests. Send makes one HTTP exchange through a libcurl handle
 * kept per thread. TestAccount signs in, creates a vault and enrols devices through the service's
 * own endpoints, then builds signed requests and operation packets. Statements are JSON arrays
 * turned into text with Text and signed with the vault's root key or a device key. Request proofs
 * come from protocol::SignRequest over method, target, body, token, time and nonce. Create must
 * run first, since it sets the token, challenge, vault and root key that every later call uses.
 * Failures are recorded with gtest EXPECT macros and do not stop the flow.
 */
#include "cloud/testing/test_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <memory>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/random.h"
#include "base/json/loose.h"
#include "protocol/request_proof.h"

namespace qb::cloud::testing {
namespace {

// libcurl's write callback: each chunk is appended to the body string, and returning the full size
// tells curl all of it was taken.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string Member(const json::Value& v, std::string_view key) { return qb::str(v.Find(key)); }

constexpr char kPassword[] = "test account password";

}  // namespace

std::string Text(const json::Value& v) {
  auto text = json::Marshal(v);
  // Empty text when marshalling fails.
  return text ? *text : std::string();
}

std::string Body(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.emplace(k, v);
  return Text(json::Value(std::move(o)));
}

json::Value Answer::Json() const {
  auto v = json::Parse(body);
  // A default value when the body is not valid JSON.
  return v ? *v : json::Value();
}

std::string Answer::Code() const { return Member(Json(), "error"); }

// The calling thread's handle, reset for the next exchange. It keeps its
// connections open, so a thread's requests reuse one as a real client does.
CURL* ThreadHandle() {
  struct Deleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  // Each thread's handle is made once and cleaned up when the thread ends; the reset clears
  // options of the previous exchange so its headers and body do not carry over.
  thread_local std::unique_ptr<CURL, Deleter> handle(curl_easy_init());
  curl_easy_reset(handle.get());
  return handle.get();
}

Answer Send(const std::string& url, const std::string& method, const std::string& target, const std::string& body,
            const std::vector<std::string>& headers) {
  Answer answer;
  CURL* curl = ThreadHandle();
  const std::string full = url + target;
  curl_easy_setopt(curl, CURLOPT_URL, full.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // GET sends no body; every other method sends `body` with an explicit size, even when it is
  // empty.
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty "Expect:" stops curl from adding "Expect: 100-continue", so the body goes out with
  // the headers without waiting.
  list = curl_slist_append(list, "Expect:");
  // Caller headers follow the two defaults.
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // 120-second limit; NOSIGNAL keeps curl from using signals for timeouts, which matters with many
  // threads.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 120000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The status stays 0 when the transfer itself fails (refused, timed out), which tests can check
  // for.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // The header list is freed only after the transfer, because curl reads it during perform.
  curl_slist_free_all(list);
  return answer;
}

std::string NewNonce() {
  uint8_t raw[16];
  // 16 random bytes give 32 hex characters; a failure is recorded as a test failure.
  EXPECT_TRUE(qb::RandomBytes(raw).has_value());
  return HexEncode(raw);
}

json::Value TestAccount::SignIn(const std::string& url, const std::string& email, const std::string& password) {
  json::Object start;
  start.emplace("email", email);
  // Two steps: /auth/start answers with "devCode", which /auth/verify takes as the code.
  const Answer code = Send(url, "POST", "/auth/start", Text(json::Value(start)));
  EXPECT_EQ(code.status, 200) << code.body;
  json::Object verify;
  verify.emplace("email", email);
  verify.emplace("code", Member(code.Json(), "devCode"));
  // The password is sent only when one is given.
  if (!password.empty()) verify.emplace("password", password);
  const Answer login = Send(url, "POST", "/auth/verify", Text(json::Value(verify)));
  EXPECT_EQ(login.status, 200) << login.body;
  return login.Json();
}

std::string TestAccount::EnvelopeText(const std::string& vault_id, const std::string& root_public) {
  // Fixed placeholder values; only the vault id and root public key vary.
  const json::Value box = json::RecordBuilder().Add("nonce", "bm9uY2U=").Add("cipher", "Y2lwaGVy").Build();
  return Text(json::RecordBuilder()
                  .Add("v", 1)
                  .Add("vaultId", vault_id)
                  .Add("salt", "c2FsdA==")
                  .Add("ops", 3)
                  .Add("memory", 67108864)
                  .Add("rootPublic", root_public)
                  .Add("password", box)
                  .Add("recovery", box)
                  .Build());
}

TestAccount TestAccount::Create(const std::string& url, const std::string& email) {
  TestAccount a;
  a.url = url;
  a.email = email;
  // Signing in with the fixed password is what lets AnotherDevice log in by password later.
  const json::Value login = SignIn(url, email, kPassword);
  a.account_id = Member(login, "accountId");
  a.token = Member(login, "token");
  a.challenge = Member(login, "challenge");
  a.vault_id = *core::newID();
  a.root = *core::signingPair<core::RootSecret>();
  const std::string envelope = EnvelopeText(a.vault_id, a.root.public_key);
  json::Object body;
  body.emplace("vaultId", a.vault_id);
  body.emplace("rootKey", a.root.public_key);
  body.emplace("envelope", envelope);
  // The proof signs the canonical text of the array ["create", account, vault, root key, envelope,
  // challenge], so the order of its members matters.
  body.emplace("proof", a.RootSign({"create", a.account_id, a.vault_id, a.root.public_key, envelope, a.challenge}));
  const Answer created = a.WithToken("POST", "/vault", Text(json::Value(body)));
  EXPECT_EQ(created.status, 200) << created.body;
  // Enrolling needs the vault to exist and the challenge from this login.
  a.Enroll();
  return a;
}

TestAccount TestAccount::AnotherDevice() const {
  // The copy keeps account, vault and root key; token, challenge and device are replaced below.
  TestAccount b = *this;
  // By password: codes are limited to five per address in ten minutes.
  json::Object body;
  body.emplace("email", email);
  // An empty code with the password.
  body.emplace("code", "");
  body.emplace("password", kPassword);
  const Answer answer = Send(url, "POST", "/auth/password", Text(json::Value(body)));
  EXPECT_EQ(answer.status, 200) << answer.body;
  const json::Value login = answer.Json();
  b.token = Member(login, "token");
  b.challenge = Member(login, "challenge");
  b.Enroll();
  return b;
}

void TestAccount::Enroll() {
  // Each call makes a new device id and key pair and overwrites the previous device.
  device.id = *core::newID();
  device.keys = *core::signingPair<core::DeviceSigningKey>();
  json::Object body;
  body.emplace("id", device.id);
  body.emplace("publicKey", device.keys.public_key);
  body.emplace("nameCipher", "{\"nonce\":\"bg==\",\"cipher\":\"Yw==\"}");
  // The enroll statement is signed with the root key and includes the challenge of the latest
  // login.
  body.emplace("proof", RootSign({"enroll", account_id, vault_id, device.id, device.keys.public_key, challenge}));
  const Answer enrolled = WithToken("POST", "/devices/enroll", Text(json::Value(body)));
  EXPECT_EQ(enrolled.status, 200) << enrolled.body;
}

std::string TestAccount::RootSign(json::Array fields) const {
  return *core::Sign(Text(json::Value(std::move(fields))), root.secret_key);
}

ProofParts TestAccount::FreshProof(const std::string& body) const {
  // The current time and a new nonce; signed_body starts equal to the body, and tests change
  // single fields to forge a proof.
  return ProofParts{body, device.keys.secret_key, NowMillis(), NewNonce()};
}

Answer TestAccount::Signed(const std::string& method, const std::string& target, const std::string& body) const {
  return SignedWith(method, target, body, FreshProof(body));
}

std::vector<std::string> TestAccount::SignedHeaders(const std::string& method, const std::string& target,
                                                    const ProofParts& parts) const {
  // The proof covers signed_body, which may differ from the body actually sent, so a test can send
  // a body the proof does not cover.
  auto proof = protocol::SignRequest({method, target}, parts.signed_body, token, parts.secret, parts.time_millis,
                                     parts.nonce);
  EXPECT_TRUE(proof.has_value());
  if (parts.flip_proof) {
    // The lowest bit of byte 10 of the decoded signature is flipped and re-encoded: still valid
    // base64, but no longer the signature that was made.
    auto raw = *Base64Decode(proof->proof);
    raw[10] ^= 0x01;
    proof->proof = Base64Encode(raw);
  }
  // Four headers: the bearer token, then time, nonce and proof under the protocol's header names.
  return {"Authorization: Bearer " + token, std::string(protocol::kTimeHeader) + ": " + proof->time,
          std::string(protocol::kNonceHeader) + ": " + proof->nonce,
          std::string(protocol::kProofHeader) + ": " + proof->proof};
}

Answer TestAccount::SignedWith(const std::string& method, const std::string& target, const std::string& body,
                               const ProofParts& parts) const {
  return Send(url, method, target, body, SignedHeaders(method, target, parts));
}

std::vector<json::Value> TestAccount::Page(int64_t cursor) const {
  const Answer page = Signed("GET", "/operations?cursor=" + std::to_string(cursor));
  EXPECT_EQ(page.status, 200) << page.body;
  const json::Value answer = page.Json();
  const json::Value* rows = answer.Find("operations");
  // An empty list when "operations" is missing or is not an array.
  return rows && rows->is_array() ? rows->as_array() : std::vector<json::Value>{};
}

Answer TestAccount::WithToken(const std::string& method, const std::string& target, const std::string& body) const {
  return Send(url, method, target, body, {"Authorization: Bearer " + token});
}

std::string TestAccount::Packet(const std::string& id, int64_t sequence, const std::vector<std::string>& asset_ids,
                                const std::string& cipher, const TestDevice* signer, int64_t epoch) const {
  // Without a `signer`, this account's own device signs.
  const TestDevice& d = signer ? *signer : device;
  json::Array ids(asset_ids.begin(), asset_ids.end());
  // The statement and "deviceId" always name this account's device; only the signing key comes
  // from `signer`.
  const std::string signature = *core::Sign(
      Text(json::Value(json::Array{"operation", account_id, vault_id, id, device.id, epoch, sequence, cipher, ids})),
      d.keys.secret_key);
  return Text(json::RecordBuilder()
                  .Add("id", id)
                  .Add("deviceId", device.id)
                  .Add("epoch", epoch)
                  .Add("sequence", sequence)
                  .Add("cipher", cipher)
                  .Add("assetIds", std::move(ids))
                  .Add("signature", signature)
                  .Build());
}

std::string RsaPublicKey() {
  // i2d_PUBKEY writes the DER SubjectPublicKeyInfo into a newly allocated buffer, freed with
  // OPENSSL_free after encoding.
  EVP_PKEY* key = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  std::string text = Base64Encode(std::span<const uint8_t>(der, static_cast<size_t>(length)));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return text;
}

}  // namespace qb::cloud::testing
