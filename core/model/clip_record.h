#pragma once

#include <string_view>

#include "base/json/value.h"

namespace qb::core {

// Member names of a clip record: one JSON object per record, carried whole
// in every operation.
namespace field {
inline constexpr char kID[] = "id";
inline constexpr char kType[] = "type";
inline constexpr char kVersion[] = "version";
inline constexpr char kAuthor[] = "author";
inline constexpr char kDeleted[] = "deleted";
inline constexpr char kText[] = "text";
inline constexpr char kHtml[] = "html";
inline constexpr char kTitle[] = "title";
inline constexpr char kName[] = "name";
inline constexpr char kCreated[] = "created";
inline constexpr char kSourceDevice[] = "sourceDevice";
inline constexpr char kSourceApp[] = "sourceApp";
inline constexpr char kOcrText[] = "ocrText";
inline constexpr char kOcrComplete[] = "ocrComplete";
inline constexpr char kFavourite[] = "favourite";
inline constexpr char kGroup[] = "group";
inline constexpr char kTargetDevice[] = "targetDevice";
inline constexpr char kDeviceAlias[] = "deviceAlias";
}  // namespace field

// Record types.
namespace clip_type {
inline constexpr char kText[] = "text";
inline constexpr char kLink[] = "link";
inline constexpr char kImage[] = "image";
inline constexpr char kSvg[] = "svg";
inline constexpr char kFile[] = "file";
inline constexpr char kFolder[] = "folder";
inline constexpr char kGroup[] = "group";
inline constexpr char kDeviceLabel[] = "deviceLabel";
}  // namespace clip_type

// True when the member is the boolean true (absent or any other value: false).
inline bool IsTrue(const json::Value& record, std::string_view key) {
  const json::Value* v = record.Find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// Tombstones, group records and device labels are "deleted" and never shown.
inline bool IsDeleted(const json::Value& record) { return IsTrue(record, field::kDeleted); }

}  // namespace qb::core
