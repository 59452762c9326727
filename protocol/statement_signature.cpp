#include "protocol/statement_signature.h"

#include "base/json/writer.h"
#include "core/crypto/crypto.h"

namespace qb::protocol {
namespace {

Result<std::string> Encode(const json::Array& fields) {
  // The array is copied into a value only for the writer; statements are small.
  return json::Marshal(json::Value(fields));
}

}  // namespace

Result<std::string> SignStatement(const core::SigningKey& secret, const json::Array& fields) {
  ASSIGN_OR_RETURN(const std::string text, Encode(fields));
  return core::Sign(text, secret);
}

bool VerifyStatement(std::string_view public_key, std::string_view signature, const json::Array& fields) {
  auto text = Encode(fields);
  return text.has_value() && core::Verify(*text, signature, public_key);
}

}  // namespace qb::protocol
