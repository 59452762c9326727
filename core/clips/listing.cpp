// Reading clips: search, listing and lookup.
#include "core/clips/clips.h"

#include <algorithm>
#include <cstdint>

#include "base/json/loose.h"
#include "core/clips/messages.h"
#include "core/model/clip_record.h"
#include "core/model/lookup.h"
#include "core/model/unicode_text.h"
#include "core/vault/search_index.h"

namespace qb::core {
namespace {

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

Result<json::Value> Find(const Vault& vault, std::string_view id) {
  return vault.Query([id](const State& state, const VaultScope&) -> Result<json::Value> {
    ASSIGN_OR_RETURN(const json::Value* record, find(state, id));
    return clone(*record);
  });
}

Result<std::vector<json::Value>> List(const Vault& vault, std::string_view query, std::string_view kind,
                                      std::string_view group, bool favourites) {
  ASSIGN_OR_RETURN(ListWindow all, ListRange(vault, query, kind, group, favourites, 0, SIZE_MAX));
  return std::move(all.records);
}

Result<ListWindow> ListRange(const Vault& vault, std::string_view query, std::string_view kind,
                             std::string_view group, bool favourites, size_t offset, size_t limit) {
  const std::string needle = LowerCase(query);
  return vault.Search([&](const SearchIndex& search_index) -> Result<ListWindow> {
    std::vector<Listed> kept;
    for (const SearchIndex::Entry& entry : search_index.entries()) {
      if (!entry.live) continue;
      if (!needle.empty() && entry.text.find(needle) == std::string::npos) continue;
      const json::Value& record = *entry.record;
      if (favourites && !IsTrue(record, field::kFavourite)) continue;
      if (!kind.empty() && !TextEquals(record, field::kType, kind)) continue;
      if (!group.empty() && !TextEquals(record, field::kGroup, group)) continue;
      kept.push_back(Listed{integer(record.Find(field::kCreated)), entry.id, &record});
    }
    const size_t start = std::min(offset, kept.size());
    const size_t end = start + std::min(limit, kept.size() - start);
    const auto newest_first = [](const Listed& a, const Listed& b) {
      return a.created != b.created ? a.created > b.created : a.id > b.id;
    };
    // Only the records up to the window's end need their place.
    const auto sorted_end = kept.begin() + static_cast<std::ptrdiff_t>(end);
    if (sorted_end == kept.end()) {
      std::sort(kept.begin(), kept.end(), newest_first);
    } else {
      std::partial_sort(kept.begin(), sorted_end, kept.end(), newest_first);
    }
    ListWindow window;
    window.total = kept.size();
    window.records.reserve(end - start);
    // Stored records already have the form a JSON round trip gives (they are
    // stored as re-read copies or read from the vault file), so a structural
    // copy is the same deep copy without serialising each record.
    for (size_t i = start; i < end; ++i) window.records.push_back(*kept[i].record);
    return window;
  });
}

}  // namespace qb::core
