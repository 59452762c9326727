// Opens arbitrary boxes: the input is a JSON object {"box":..., "key":...,
// "vault":...}, opened as the local key box of that vault id; opening must
// only ever fail cleanly, and a box that opens must have been sealed under
// exactly that key and context.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/loose.h"
#include "base/json/reader.h"
#include "core/crypto/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = qb::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!input) return 0;
  const qb::json::Value* box_value = input->Find("box");
  auto box = qb::core::Box::FromJson(box_value == nullptr ? qb::json::Value() : *box_value);
  if (!box) return 0;
  auto key = qb::core::VaultKey::FromBase64(qb::str(input->Find("key")));
  if (!key) return 0;
  const qb::core::SealContext context = qb::core::LocalKeyContext(qb::str(input->Find("vault")));
  auto plain = qb::core::Open(*box, *key, context);
  if (plain) {
    // Re-sealing what opened must open again under the same key and context.
    auto resealed = qb::core::Seal(std::span<const uint8_t>(plain->data(), plain->size()), *key, context);
    if (!resealed || !qb::core::Open(*resealed, *key, context)) std::abort();
  }
  return 0;
}
