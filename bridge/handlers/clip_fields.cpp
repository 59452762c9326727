#include "bridge/handlers/clip_fields.h"

#include <sodium.h>

#include "base/encoding.h"

namespace qb::bridge::handlers {

void Sanitize(json::Value& clip) { clip.Erase("fileKey"); }

size_t LenParts(const json::Value& clip) {
  const json::Value* parts = clip.Find("parts");
  return parts != nullptr && parts->is_array() ? parts->as_array().size() : 0;
}

Result<WipedString> DecodeContent(std::string_view base64) {
  ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, Base64Decode(base64));
  WipedString content(std::string(bytes.begin(), bytes.end()));
  sodium_memzero(bytes.data(), bytes.size());
  return content;
}

Outcome NewClip(Result<json::Value> clip) {
  if (!clip) return Outcome::Failure(std::move(clip.error()));
  Sanitize(*clip);
  return Outcome::Data(std::move(*clip));
}

}  // namespace qb::bridge::handlers
