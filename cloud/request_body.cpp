/*
 * Reads request bodies for handlers. JsonBody accepts only an exact parse that is a JSON object.
 * Member reads one field and turns a type mismatch into the same 400 refusal. Two checks validate
 * texts carried in records.
 */
#include "cloud/request_body.h"

#include <cstdint>
#include <vector>

#include "base/encoding.h"
#include "base/json/reader.h"
#include "cloud/messages.h"
#include "base/json/loose.h"

namespace qb::cloud {

Result<json::Value> JsonBody(const HttpRequest& request) {
  auto value = json::Parse(request.body, json::ReadMode::kExact);
  if (!value || !value->is_object()) return Fail(Refuse(400, codes::kBadRequest));
  return std::move(*value);
}

template <typename T>
Status Member(const json::Fields& fields, std::string_view key, T& out) {
  if (!fields.Get(key, out)) return Fail(Refuse(400, codes::kBadRequest));
  return {};
}

// Member is defined only here, so only these five member types can be used with it; any other type
// fails when linking.
template Status Member(const json::Fields&, std::string_view, std::string&);
template Status Member(const json::Fields&, std::string_view, int64_t&);
template Status Member(const json::Fields&, std::string_view, bool&);
template Status Member(const json::Fields&, std::string_view, std::vector<std::string>&);
template Status Member(const json::Fields&, std::string_view, json::Value&);

// Text that does not decode is false, and so is text that decodes to any other length, e.g. 31
// bytes when 32 are asked.
bool IsBase64Of(std::string_view text, size_t bytes) {
  auto decoded = Base64DecodePublic(text);
  return decoded && decoded->size() == bytes;
}

bool IsIdentifier(std::string_view text) { return qb::validID(text); }

}  // namespace qb::cloud
