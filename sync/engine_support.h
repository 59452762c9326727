#pragma once

// Small pieces shared by the engine's sign-in, sync and device operations.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "core/crypto/records.h"
#include "core/model/state.h"
#include "protocol/statements.h"
#include "sync/wire.h"

namespace qb::sync {

// The session keys every enrolment stores: endpoint, e-mail, account, token,
// expiry and proof version of the login.
json::Object SessionKeys(const LoginState& login, std::string_view endpoint, std::string_view email);

// The envelope a cloud vault record carries ("云资料库密钥包损坏" when its
// text is not one).
[[nodiscard]] Result<core::Envelope> DecodeCloudEnvelope(const CloudVault& remote);
// The envelope names the record's vault id and root key.
bool EnvelopeMatches(const core::Envelope& env, const CloudVault& remote);
[[nodiscard]] Result<std::string> EnvelopeText(const core::Envelope& env);

// The body of POST and PUT "/vault" for the login's account, with the
// vault statement of `kind` signed by the root secret.
[[nodiscard]] Result<json::Value> VaultBody(protocol::VaultStatementKind kind, const LoginState& login,
                                            const core::Envelope& env, std::string_view envelope_text,
                                            const core::RootSecret& root_secret);

using protocol::OperationStatement;

// The chunk ids of a clip's parts, in order ("" for a part without one).
std::vector<std::string> PartIds(const json::Value& clip);

// A template filled in order: "%d" with `count`, "%w" with `wrapped`.
std::string FillTemplate(std::string_view text, int64_t count, std::string_view wrapped = {});

}  // namespace qb::sync
