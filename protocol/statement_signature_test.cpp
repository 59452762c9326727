/*
 * Checks that SignStatement signs exactly the compact JSON text of a statement array, and that
 * VerifyStatement refuses a changed field, another key's public key, or an array that cannot be
 * encoded. It also checks that a default root secret produces an error instead of a signature.
 */
#include "protocol/statement_signature.h"

#include <gtest/gtest.h>

#include "core/crypto/crypto.h"

namespace qb::protocol {
namespace {

TEST(StatementSignatureTest, SignsTheCanonicalArray) {
  const core::SigningPair<core::RootSecret> root = core::signingPair<core::RootSecret>().value();
  const json::Array revoke{"revoke", "acct", "vault", "device-2", 7};
  const std::string signature = SignStatement(root.secret_key, revoke).value();
  // The signature covers the canonical text, "<" and "&" literal.
  EXPECT_EQ(signature, core::Sign(R"(["revoke","acct","vault","device-2",7])", root.secret_key).value());
  EXPECT_TRUE(VerifyStatement(root.public_key, signature, revoke));

  const json::Array other{"revoke", "acct", "vault", "device-2", 8};
  EXPECT_FALSE(VerifyStatement(root.public_key, signature, other));
  // EmptyArray encodes as [] in the last position, and the cipher text keeps "<", "&" and ">" as
  // they are.
  const json::Array operation{"operation", "a", "v", "p", "d", 1, 2, "c<&>", json::Value::EmptyArray()};
  const std::string op_signature = SignStatement(root.secret_key, operation).value();
  EXPECT_EQ(op_signature, core::Sign(R"(["operation","a","v","p","d",1,2,"c<&>",[]])", root.secret_key).value());
  // A freshly made pair has a different public key, so the same signature fails under it.
  EXPECT_FALSE(VerifyStatement(core::signingPair<core::RootSecret>().value().public_key, op_signature, operation));
  // The base64 of a public key does not load as a root secret, so the two kinds of key cannot be
  // swapped.
  EXPECT_FALSE(core::RootSecret::FromBase64(root.public_key).has_value());
  // A default-constructed root secret yields an error, not a signature.
  EXPECT_FALSE(SignStatement(core::RootSecret(), revoke).has_value());
  // An array that cannot be encoded never verifies.
  const json::Array unencodable{"x", json::Value(std::numeric_limits<double>::infinity())};
  EXPECT_FALSE(VerifyStatement(root.public_key, signature, unencodable));
}

}  // namespace
}  // namespace qb::protocol
