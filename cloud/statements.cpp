/*
 * Accepts a signature only if json::Marshal can encode the field array; its output text is what
 * gets verified.
 */
#include "cloud/statements.h"

#include "base/json/writer.h"
#include "core/crypto/crypto.h"

namespace qb::cloud {

bool VerifyStatement(std::string_view public_key, std::string_view signature, json::Array fields) {
  auto text = json::Marshal(json::Value(std::move(fields)));
  return text && core::Verify(*text, signature, public_key);
}

}  // namespace qb::cloud
