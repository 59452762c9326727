/*
 * Pins the exact canonical text of every statement kind and checks that a signature over one
 * statement fails on a copy that differs in a single field. Each case pairs the built array, its
 * expected JSON text and a tampered twin. The one test walks all the cases with a single freshly
 * made root key, signing and verifying through the protocol functions.
 */
#include "protocol/statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/writer.h"
#include "core/crypto/crypto.h"
#include "protocol/statement_signature.h"

namespace qb::protocol {
namespace {

struct StatementCase {
  std::string_view name;
  json::Array built;
  std::string_view canonical;  // what both sides sign and check
  json::Array tampered;        // the same statement with one field changed
};

// All statements are built before Cases returns, while the vectors that asset_ids views are still
// alive; the returned arrays hold their own strings.
std::vector<StatementCase> Cases() {
  const std::vector<std::string> assets{"a1", "a2"};
  const std::vector<std::string> fewer_assets{"a1"};
  const VaultStatementFields vault{.kind = VaultStatementKind::kCreate,
                                   .account = "acct",
                                   .vault = "vault",
                                   .root_key = "root",
                                   .envelope = R"({"e":1})",
                                   .challenge = "ch"};
  // This differs from vault only in kind, so create and envelope each serve as the other's
  // tampered twin, proving that the tag is signed.
  VaultStatementFields envelope = vault;
  envelope.kind = VaultStatementKind::kEnvelope;
  const EnrollStatementFields enroll{
      .account = "acct", .vault = "vault", .device = "dev", .public_key = "pub", .challenge = "ch"};
  EnrollStatementFields other_device = enroll;
  other_device.device = "dev-2";
  const RevokeStatementFields revoke{.account = "acct", .vault = "vault", .device = "dev", .vault_version = 3};
  RevokeStatementFields later = revoke;
  later.vault_version = 4;
  const OperationStatementFields operation{.log = {.account = "acct", .vault = "vault"},
                                           .packet = "pk",
                                           .device = "dev",
                                           .epoch = 1,
                                           .sequence = 2,
                                           .cipher = "c<&>",
                                           .asset_ids = assets};
  // Dropping "a2" shows that the whole asset list, not just its first element, is covered by the
  // signature.
  OperationStatementFields dropped_asset = operation;
  dropped_asset.asset_ids = fewer_assets;
  // Only the log's account changes, showing that the account from VaultLog is part of what a
  // packet's signature covers.
  OperationStatementFields other_log = operation;
  other_log.log.account = "acct-2";
  return {
      {"create", VaultStatement(vault), R"(["create","acct","vault","root","{\"e\":1}","ch"])",
       VaultStatement(envelope)},
      {"envelope", VaultStatement(envelope), R"(["envelope","acct","vault","root","{\"e\":1}","ch"])",
       VaultStatement(vault)},
      {"enroll", EnrollStatement(enroll), R"(["enroll","acct","vault","dev","pub","ch"])",
       EnrollStatement(other_device)},
      {"revoke", RevokeStatement(revoke), R"(["revoke","acct","vault","dev",3])", RevokeStatement(later)},
      {"operation", OperationStatement(operation), R"(["operation","acct","vault","pk","dev",1,2,"c<&>",["a1","a2"]])",
       OperationStatement(dropped_asset)},
      {"operation of another account", OperationStatement(operation),
       R"(["operation","acct","vault","pk","dev",1,2,"c<&>",["a1","a2"]])", OperationStatement(other_log)},
  };
}

TEST(StatementsTest, EachStatementSignsItsCanonicalTextAndNoOther) {
  const core::SigningPair<core::RootSecret> key = core::signingPair<core::RootSecret>().value();
  for (const StatementCase& c : Cases()) {
    // This is the same Marshal call that SignStatement encodes with, so equal text here means both
    // sides sign these exact bytes.
    EXPECT_EQ(json::Marshal(json::Value(c.built)).value(), c.canonical) << c.name;
    const std::string signature = SignStatement(key.secret_key, c.built).value();
    EXPECT_TRUE(VerifyStatement(key.public_key, signature, c.built)) << c.name;
    // The tampered array must fail under the signature of the built one.
    EXPECT_FALSE(VerifyStatement(key.public_key, signature, c.tampered)) << c.name;
  }
}

}  // namespace
}  // namespace qb::protocol
