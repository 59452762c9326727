// Arbitrary pair box texts opened with one fixed RSA-2048 key for the
// request "fuzz-request". The seeds were sealed to this key by an
// independent implementation, so mutations reach the unwrapping, the
// AES-GCM opening and the decoding of the access record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/encoding.h"
#include "sync/pair_box.h"

namespace {

// A key made only for this target (PKCS #1 DER, base64).
constexpr std::string_view kFixedKey =
    "MIIEpAIBAAKCAQEAtymN91LHZ8xLCAOiBiqgzJPDdy+V6baYpp4cpGqHXbL+8tSKn0UiB6D8sRaaQj5Hni8dnXrlDltZSh3j"
    "GYK470kmyjV/qO9jb3rArp0cX3FW/JE3vDN2eMg2mldyPzZI5W258JZ2QPd+/eFq3NdTqlFzeLiIsR8AelLg6pEQDBFrFNck"
    "gEC1PvyjsCdkQKQ0IZV7OcZnvj/2PLiKXp051bDWWcMYHf4Rwky7j1dMFF23NH/iiDWrvx327/APO3noQLbcilJR38WrTnZ5"
    "NopR/84WB0sRacZfgr1AC2AK3RD6MiVg2MRnsQu7xsAZ8kil69stONWg7AW/+MVdWAx7YwIDAQABAoIBAEFVHLLx/3eaSs8m"
    "gJYjgWzHbirmudn+DDAuaLgK2ZMGBGN4haOvBKbk+Q1vqwFi9qfJVY51Jhv7YHuL8pQIaU/M732kHI+VKAo9JlqCZvryUh1P"
    "7Sn/z0vg2n0uIO3EPrc7bt4OxUqCHXWQgM4aLlkrqX0PkY5gKQr44go5SRiMSQ2OW8i4vsrIDvnXYItxLjknx6P5siB6dtUp"
    "ywR5LLqoGQ51Tm5zUvRu244Mf/ugJ+W38nOmAPrJ1itMHKbcZR7rTjrLhufINQy8Pu+KVE3mfdaeiCkf0w155DRhVBUtPL9r"
    "KrZidg+1MQTVV/RtK3PRMEJ09jsbAxCQhdO8dcECgYEA6fKxSsXj3i7iBuw7n6jM+wpDxRc23wsba45xAeVJvU3lGyqLfvSQ"
    "TEEW+e/hbv5Lmj8/nxPb3WVxzyIWIKWYcFQRegqrWlUtdI48hp2zgyAToVvXs6HTiD4cn499RzwCRrLTxxnBDR6P47MbKsqw"
    "AFXDM0t6LLomL5n7EW22AcECgYEAyG1fVb5db9CjWe/ZA+uU80B2cwub28BkhUDJy5c55v0VsWu9hXadhQbjMhN0X7ipRv7V"
    "wvJr0Fh95IpiL92dqLVauTmusNkj/xYzZDklFrjXzWDitCxQ9Athfc3YD1AGto51rYHIgLf/7HIVS6aYenjBAbkKhGhD3SSB"
    "1BAdviMCgYAP8w/LPTqPxzp5pllaRTPUWZrNMQv4oNU5u/hQXMVuNoVMGNZxzVKZIEbku0nvOz8EQROhUMVIjsX3jSddCm0e"
    "G10lqNyNyAjVTW0q8E1wvxsXgR9vi7TUMQfaiPnNhXXSRBbUGBllP5Qnveo4PKFLJI2uTZMCwZ4g2KqZQZWLAQKBgQDFNDBA"
    "amz/DrcbT84keFB3Q28IZVy2TMfbANNMuYAkUdJdXpf8UKhOcmdrJw8y+7u6+hSTmvkP53H/Q1W2qQRuMfqREztaEFzFqS9p"
    "pnxirf7Pukt1YcFJTkVfhgDXmDLyvpr03CTO2bw7BkkDxWhz4IpvSoUZoIlddoUzhaPuJwKBgQC5PCC7hulTAuNDozqsFCjQ"
    "Qy8eKV46LwWZ0flQmnVvSry0PQw8K/eI9FB7r6P5Cql1dAEfbR227nOFmd7Tqbfo8OKJAeFRE9pOpQ8QnXGi1kU/mSoPyj9d"
    "IhybQEkaK3Zkut3HjZoGbHzpgaHEXC/hKIHF/cnTu622A8e7uL8jQg==";

const qb::sync::PairingKey& FixedKey() {
  static const qb::sync::PairingKey key = [] {
    auto der = qb::Base64Decode(kFixedKey);
    if (!der) std::abort();
    auto parsed = qb::sync::PairingKey::FromPkcs1(*der);
    if (!parsed) std::abort();
    return *parsed;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qb::sync::openPair(FixedKey(), "fuzz-request", text);
  return 0;
}
