// Reading clips: search, listing and lookup.
#include <algorithm>

#include "core/capture/unicode_text.h"
#include "core/clips/lookup.h"
#include "core/clips/messages.h"
#include "core/crypto/values.h"
#include "core/operations/clip_record.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

// The fields a query searches, joined by single spaces in this order.
constexpr const char* kSearchFields[] = {field::kText, field::kTitle, field::kName, field::kGroup, field::kOcrText};

// Builds the record's lowercased search text into `out`, reusing its buffer.
// Absent fields add nothing, not even their separator, so a query never
// matches spaces that stand for missing fields; a present field that is not
// text counts as the empty text.
void SearchText(const json::Value& record, std::string& out) {
  out.clear();
  bool first = true;
  for (const char* key : kSearchFields) {
    const json::Value* v = record.Find(key);
    if (v == nullptr) continue;
    if (!first) out += ' ';
    first = false;
    if (v->is_string()) AppendLowerCase(v->as_string(), out);
  }
}

bool TextEquals(const json::Value& record, const char* key, std::string_view wanted) {
  const json::Value* v = record.Find(key);
  return v != nullptr && v->is_string() && v->as_string() == wanted;
}

struct Listed {
  int64_t created;
  std::string_view id;
  const json::Value* record;
};

}  // namespace

Result<const json::Value*> find(const State& state, std::string_view id) {
  const json::Object& clips = state.clip_map();
  const auto it = clips.find(id);
  if (it == clips.end() || IsDeleted(it->second)) return Fail(clip_message::kNotFound);
  return &it->second;
}

Result<json::Value> Vault::Find(std::string_view id) const {
  std::lock_guard<std::mutex> lock(mu_);
  RETURN_IF_ERROR(require());
  ASSIGN_OR_RETURN(const json::Value* record, find(o_.state, id));
  return clone(*record);
}

Result<std::vector<json::Value>> Vault::List(std::string_view query, std::string_view kind, std::string_view group,
                                             bool favourites) const {
  std::lock_guard<std::mutex> lock(mu_);
  RETURN_IF_ERROR(require());
  const std::string needle = LowerCase(query);
  std::vector<Listed> kept;
  std::string search;
  for (const auto& [id, record] : o_.state.clip_map()) {
    if (IsDeleted(record)) continue;
    if (favourites && !IsTrue(record, field::kFavourite)) continue;
    if (!kind.empty() && !TextEquals(record, field::kType, kind)) continue;
    if (!group.empty() && !TextEquals(record, field::kGroup, group)) continue;
    if (!needle.empty()) {
      SearchText(record, search);
      if (search.find(needle) == std::string::npos) continue;
    }
    kept.push_back(Listed{integer(record.Find(field::kCreated)), id, &record});
  }
  std::sort(kept.begin(), kept.end(), [](const Listed& a, const Listed& b) {
    return a.created != b.created ? a.created > b.created : a.id > b.id;
  });
  std::vector<json::Value> out;
  out.reserve(kept.size());
  for (const Listed& item : kept) {
    ASSIGN_OR_RETURN(json::Value copy, clone(*item.record));
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace qb::core
