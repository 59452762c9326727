/*
 * Prepares clip records and content on their way to and from the host. Listing works on a record's
 * stored canonical text: it reads the id, source device and type members, then splices in local
 * availability and the source device's identity, and removes the attachment key without rebuilding
 * the record. Records that hold an escaped replacement character take the slower path of parsing
 * and writing the record again. Identity texts are cached per call in the map the caller passes
 * in. Content sent as base64 is decoded into a string that is wiped when dropped, and the
 * intermediate byte buffer is zeroed.
 */
#include "bridge/handlers/clip_fields.h"

#include <sodium.h>

#include "base/encoding.h"
#include "base/json/canonical_text.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/attachments/attachments.h"
#include "core/devices/devices.h"

namespace qb::bridge::handlers {
namespace {

constexpr char kFileKey[] = "fileKey";
constexpr char kLocalAvailable[] = "localAvailable";
constexpr char kSourceDeviceInfo[] = "sourceDeviceInfo";

// The text a member's canonical value holds; empty for anything else.
std::string TextValue(std::string_view value) {
  std::string out;
  // Only a quoted value, a JSON string, is decoded. A number, boolean, object or null gives "".
  if (value.starts_with('"')) json::AppendStringContent(value, out);
  return out;
}

}  // namespace

void Sanitize(json::Value& clip) { clip.Erase(kFileKey); }

void AppendListed(const core::Vault& vault, std::string_view record, IdentityTexts& identities, std::string& out) {
  std::string id, source, type;
  json::CanonicalMembers members(record);
  for (json::MemberText member; members.Next(member);) {
    if (member.key == "id") id = TextValue(member.value);
    if (member.key == "sourceDevice") source = TextValue(member.value);
    if (member.key == "type") type = TextValue(member.value);
  }
  const auto local = core::ListedAssetsAvailable(vault, id, type);
  auto identity = identities.find(source);
  if (identity == identities.end()) {
    // The first record of a source device writes its identity once, and later records reuse that
    // text. If writing fails, "{}" is stored instead.
    identity = identities.emplace(source, json::Marshal(core::DeviceIdentity(vault, source)).value_or("{}")).first;
  }
  // A failed availability check and a false result both show as "false".
  const json::SplicedMember added[] = {{kLocalAvailable, local && *local ? "true" : "false"},
                                       {kSourceDeviceInfo, identity->second}};
  const std::string_view removed[] = {kFileKey};
  // With no escaped replacement character, the record's own bytes are copied around the changed
  // members.
  if (record.find("\\ufffd") == std::string_view::npos) {
    json::AppendSplicedObject(out, record, removed, added);
    return;
  }
  // A record written while it held invalid UTF-8 reads back with the
  // replacement character in place of its \ufffd escapes: read and written
  // again, as the host would otherwise see it.
  json::Value clip = json::Parse(record).value_or(json::Value::EmptyObject());
  Sanitize(clip);
  clip.Set(kLocalAvailable, local && *local);
  clip.Set(kSourceDeviceInfo, json::Parse(identity->second).value_or(json::Value::EmptyObject()));
  out += json::Marshal(clip).value_or("{}");
}

size_t LenParts(const json::Value& clip) {
  const json::Value* parts = clip.Find("parts");
  // A "parts" member that is not an array counts as 0, just as a missing one does.
  return parts != nullptr && parts->is_array() ? parts->as_array().size() : 0;
}

Result<WipedString> DecodeContent(std::string_view base64) {
  ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, Base64Decode(base64));
  WipedString content(std::string(bytes.begin(), bytes.end()));
  // The bytes now live in the wiped string, so the temporary vector is zeroed and no plain copy
  // remains.
  sodium_memzero(bytes.data(), bytes.size());
  return content;
}

Outcome NewClip(Result<json::Value> clip) {
  // An error passes through unchanged; only a record that was made is sanitized.
  if (!clip) return Outcome::Failure(std::move(clip.error()));
  Sanitize(*clip);
  return Outcome::Data(std::move(*clip));
}

}  // namespace qb::bridge::handlers
