#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "bridge/outcome.h"
#include "core/vault/vault.h"

// What the handlers share about clip records and content on their way to
// and from the host. A record's text members are read with qb::str, which
// gives the empty text for anything that is not text.
namespace qb::bridge::handlers {

// Removes the clip's attachment key: it never leaves the process.
void Sanitize(json::Value& clip);

// The canonical text of the identity of each source device, by device id.
using IdentityTexts = std::map<std::string, std::string, std::less<>>;

// Appends a record as "list" shows it, made from its stored canonical text
// (core::ListTextRange): without "fileKey", with "localAvailable" and
// "sourceDeviceInfo" (its source device's identity, written once per device
// into `identities`). The bytes are those of reading the record, changing
// it and writing it again.
void AppendListed(const core::Vault& vault, std::string_view record, IdentityTexts& identities, std::string& out);

// The number of entries of the record's "parts" list; 0 when it has none.
size_t LenParts(const json::Value& clip);

// Content the host sent as standard padded base64. The decoded bytes are
// wiped when the caller drops them; a malformed text fails before any use.
[[nodiscard]] Result<WipedString> DecodeContent(std::string_view base64);

// The answer for a new clip: the record without its attachment key.
Outcome NewClip(Result<json::Value> clip);

}  // namespace qb::bridge::handlers
