// Seal and Open of 4 MiB against libsodium called directly on the same
// buffer, and the Argon2id derivation every unlock pays.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "base/encoding.h"
#include "core/crypto/crypto.h"

namespace {

// 4 MiB is 4,194,304 bytes; every benchmark here reports throughput as the number of iterations
// times this size.
constexpr size_t kSize = 4 << 20;
// The FileKey is built from base64 text of 32 'k' bytes, which is the same raw key that the direct
// decrypt benchmark hands to libsodium.
const qb::core::FileKey kKey = qb::core::FileKey::FromBase64(qb::Base64Encode(std::string(32, 'k'))).value();
const qb::core::SealContext kContext = qb::core::FileChunkContext("v", "c", 0);

void BM_Seal(benchmark::State& state) {
  // The plaintext is built outside the loop, so only Seal is timed.
  const std::string plain(kSize, 'p');
  for (auto _ : state) benchmark::DoNotOptimize(qb::core::Seal(plain, kKey, kContext));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  // The box is sealed once, and every iteration opens that same box.
  const qb::core::Box box = qb::core::Seal(std::string(kSize, 'p'), kKey, kContext).value();
  for (auto _ : state) benchmark::DoNotOptimize(qb::core::Open(box, kKey, kContext));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

// libsodium's AEAD called directly; with the argument set, also the base64
// text form a Box carries, through libsodium's codec.
void BM_SodiumEncrypt(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const bool with_base64 = state.range(0) != 0;
  const std::vector<uint8_t> plain(kSize, 'p');
  // The buffer has room for the plaintext plus the 16-byte Poly1305 tag that the IETF AEAD
  // appends.
  std::vector<uint8_t> cipher(kSize + 16);
  uint8_t key[32] = {}, nonce[24] = {};
  const std::string ad = "quenbrook:v1:file:v:c:1:0";
  for (auto _ : state) {
    // A fresh 24-byte nonce is drawn on each iteration, so generating it is part of the measured
    // time.
    randombytes_buf(nonce, sizeof nonce);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(cipher.data(), &n, plain.data(), plain.size(),
                                               reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), nullptr, nonce,
                                               key);
    if (with_base64) {
      benchmark::DoNotOptimize(qb::Base64Encode(cipher));
    } else {
      benchmark::DoNotOptimize(cipher.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_SodiumEncrypt)->ArgName("base64")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Decoding of the base64 cipher text plus the AEAD, through libsodium.
void BM_SodiumDecryptWithBase64(benchmark::State& state) {
  const qb::core::Box box = qb::core::Seal(std::string(kSize, 'p'), kKey, kContext).value();
  std::vector<uint8_t> plain(kSize);
  const std::vector<uint8_t> key(32, 'k');
  const std::vector<uint8_t> nonce = qb::Base64Decode(box.nonce).value();
  // Decryption succeeds only if this string equals the associated data that Seal bound for
  // kContext; otherwise the run is skipped with an error.
  const std::string ad = "quenbrook:v1:file:v:c:1:0";
  for (auto _ : state) {
    // Every four base64 characters decode to at most three bytes, so size/4*3 bounds the output,
    // and len receives the real length; the buffer is allocated inside the loop, so that
    // allocation is timed too.
    std::vector<uint8_t> cipher(box.cipher.size() / 4 * 3);
    size_t len = 0;
    sodium_base642bin(cipher.data(), cipher.size(), box.cipher.data(), box.cipher.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    unsigned long long n = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, cipher.data(), len,
                                                   reinterpret_cast<const uint8_t*>(ad.data()), ad.size(),
                                                   nonce.data(), key.data()) != 0) {
      state.SkipWithError("decrypt");
    }
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_SodiumDecryptWithBase64)->Unit(benchmark::kMillisecond);

void BM_Argon2idDerivation(benchmark::State& state) {
  // The salt is passed as base64 text of 16 bytes.
  const std::string salt = qb::Base64Encode(std::string(16, 's'));
  for (auto _ : state) benchmark::DoNotOptimize(qb::core::DerivePasswordKey("correct horse battery staple", salt));
}
// The run is fixed at five iterations, so it always takes five derivations whatever count the
// library would otherwise choose.
BENCHMARK(BM_Argon2idDerivation)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
