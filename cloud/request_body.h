#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/decode.h"
#include "base/json/value.h"
#include "cloud/http.h"
#include "cloud/messages.h"

namespace qb::cloud {

// The request body as one JSON object; 400 "bad_request" otherwise.
[[nodiscard]] Result<json::Value> JsonBody(const HttpRequest& request);

// The request body read as the wire record T (T::FromJson); 400
// "bad_request" when it is not a JSON object or a member has another type.
template <typename T>
[[nodiscard]] Result<T> RecordBody(const HttpRequest& request) {
  ASSIGN_OR_RETURN(json::Value body, JsonBody(request));
  auto record = T::FromJson(body);
  if (!record) return Fail(Refuse(400, codes::kBadRequest));
  return std::move(*record);
}

// A member read with json::Fields; a member of the wrong type is a 400.
template <typename T>
[[nodiscard]] Status Member(const json::Fields& fields, std::string_view key, T& out);

// Texts carried in records: keys and signatures as base64 of a fixed size,
// identifiers as the ids of the system (1 to 128 of [A-Za-z0-9_-]).
bool IsBase64Of(std::string_view text, size_t bytes);
bool IsIdentifier(std::string_view text);

}  // namespace qb::cloud
