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

struct Listed {
  int64_t created;
  std::string_view id;
  const StoredClip* clip;
};

}  // namespace

Result<json::Value> Find(const Vault& vault, std::string_view id) {
  return vault.Query([id](const State& state, const VaultScope&) -> Result<json::Value> {
    return find(state, id);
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
      const ClipSummary& clip = entry.clip->summary();
      if (favourites && !clip.favourite) continue;
      if (!kind.empty() && clip.type != kind) continue;
      if (!group.empty() && clip.group != group) continue;
      kept.push_back(Listed{clip.created, entry.id, entry.clip});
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
    for (size_t i = start; i < end; ++i) {
      ASSIGN_OR_RETURN(json::Value record, kept[i].clip->Record());
      window.records.push_back(std::move(record));
    }
    return window;
  });
}

}  // namespace qb::core
