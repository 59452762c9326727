// JSON requests over one kept-alive loopback connection to the scripted
// server, with and without the request proof, and the proof of the largest
// signed body (5 MiB) beside a plain SHA-256 of the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "base/encoding.h"
#include "base/sha256.h"

#include "base/sha256.h"
#include "core/crypto/crypto.h"
#include "protocol/request_proof.h"
#include "sync/api.h"
#include "sync/testing/scripted_server.h"

namespace {

// Argument 0 runs unsigned and 1 runs signed; the server, answer and client are built before the
// loop, so each iteration times one call, and the connection counter afterwards shows how many
// connections the server saw in the whole run.
void BM_JsonRequest(benchmark::State& state) {
  const bool signed_request = state.range(0) != 0;
  qb::sync::testing::ScriptedServer server;
  qb::sync::testing::CannedAnswer ok;
  ok.body = R"({"state":"ok"})";
  // Registered before the first call: the loop only posts to this path, and every answer is the
  // same small body.
  server.Answer("POST", "/assets/init", ok);
  qb::sync::API api = qb::sync::API::NewAPI(server.endpoint()).value();
  // Only the signed variant gets a key, the secret half of a pair from signingPair; the unsigned
  // one sends the same body with no proof.
  if (signed_request) api.set_signing_key(qb::core::signingPair<qb::core::DeviceSigningKey>().value().secret_key);
  const qb::json::Value data(qb::json::Object{
      {"digest", std::string(64, 'd')}, {"id", "0b1e2f4c-6a7d-4e8f-9a0b-1c2d3e4f5a6b"}, {"size", 4194344}});
  const qb::Context ctx = qb::Context::Background();
  qb::json::Value out;
  for (auto _ : state) {
    if (!api.call(ctx, "POST", "/assets/init", "session-token", &data, &out)) state.SkipWithError("call failed");
  }
  // One item per call, so the report reads as requests per second.
  state.SetItemsProcessed(state.iterations());
  state.counters["connections"] = server.Connections();
}
BENCHMARK(BM_JsonRequest)->ArgName("signed")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What the proof adds to one such request: SignRequest on its body.
void BM_SignRequestSmall(benchmark::State& state) {
  const qb::core::DeviceSigningKey secret = qb::core::signingPair<qb::core::DeviceSigningKey>().value().secret_key;
  // The same field shape as the request above, with a shorter id; the fixed time and nonce
  // arguments make every iteration sign identical input.
  const std::string body = R"({"digest":")" + std::string(64, 'd') + R"(","id":"0b1e2f4c","size":4194344})";
  for (auto _ : state) {
    benchmark::DoNotOptimize(qb::protocol::SignRequest({"POST", "/assets/init"}, body, "session-token", secret,
                                                       1700000000000, "00112233445566778899aabbccddeeff"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignRequestSmall)->Unit(benchmark::kMicrosecond);

// The floor of the above: one Ed25519 signature over a statement-sized text.
void BM_Ed25519Sign(benchmark::State& state) {
  const qb::core::DeviceSigningKey secret = qb::core::signingPair<qb::core::DeviceSigningKey>().value().secret_key;
  const std::string statement(250, 's');
  for (auto _ : state) benchmark::DoNotOptimize(qb::core::Sign(statement, secret));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519Sign)->Unit(benchmark::kMicrosecond);

// The same signature through OpenSSL's EVP interface from the same seed
// (the first half of the secret key); Ed25519 is deterministic, so the
// bytes must equal libsodium's.
void BM_Ed25519SignOpenSsl(benchmark::State& state) {
  const qb::core::DeviceSigningKey secret = qb::core::signingPair<qb::core::DeviceSigningKey>().value().secret_key;
  const std::string statement(250, 's');
  const std::vector<uint8_t> raw = qb::Base64Decode(secret.ExportBase64()).value();
  // The exported secret decodes to bytes whose first 32 are the seed OpenSSL takes as the raw
  // Ed25519 private key.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  auto sign = [&] {
    uint8_t signature[64];
    size_t length = sizeof signature;
    // Initialised again for each signature, because EVP_DigestSign is a one-shot call and the
    // context must be set up again before the next one.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(md, signature, &length, reinterpret_cast<const uint8_t*>(statement.data()), statement.size());
    return qb::Base64Encode(std::span<const uint8_t>(signature, length));
  };
  // Checked once before timing: if the result differs from libsodium's base64 signature, the run
  // is skipped rather than timing a different result.
  if (sign() != qb::core::Sign(statement, secret).value()) state.SkipWithError("signatures differ");
  for (auto _ : state) benchmark::DoNotOptimize(sign());
  state.SetItemsProcessed(state.iterations());
  // Freed only after the loop, because sign holds references to both.
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
}
BENCHMARK(BM_Ed25519SignOpenSsl)->Unit(benchmark::kMicrosecond);

// 5 × 1024 × 1024 bytes.
constexpr size_t kLargestSignedBody = 5242880;

void BM_SignRequest5MiB(benchmark::State& state) {
  const qb::core::DeviceSigningKey secret = qb::core::signingPair<qb::core::DeviceSigningKey>().value().secret_key;
  const std::string body(kLargestSignedBody, 'b');
  for (auto _ : state) {
    benchmark::DoNotOptimize(qb::protocol::SignRequest({"POST", "/operations"}, body, "session-token", secret,
                                                       1700000000000, "00112233445566778899aabbccddeeff"));
  }
  // Bytes per second over the same 5 MiB of 'b' that BM_Sha256_5MiB hashes, so the two rates
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargestSignedBody));
}
BENCHMARK(BM_SignRequest5MiB)->Unit(benchmark::kMillisecond);

void BM_Sha256_5MiB(benchmark::State& state) {
  const std::string body(kLargestSignedBody, 'b');
  for (auto _ : state) benchmark::DoNotOptimize(qb::Sha256Hex(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargestSignedBody));
}
BENCHMARK(BM_Sha256_5MiB)->Unit(benchmark::kMillisecond);

}  // namespace
