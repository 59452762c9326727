// Reading clips: search, listing and lookup.
#include "core/clips/clips.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/json/loose.h"
#include "base/parallel_parts.h"
#include "base/text_buffer.h"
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

// The live records matching the filters, the window from `offset` of at
// most `limit` of them in list order first; and how many match in all.
struct Selection {
  std::vector<Listed> window;
  size_t total = 0;
};

// What a listing asks for.
struct Filters {
  std::string_view query, kind, group;
  bool favourites = false;
  size_t offset = 0, limit = 0;
};

// Below this many records a view is searched on one thread.
constexpr size_t kEntriesPerThread = 16384;

// The live records of `entries` that match the filters, appended to `kept`.
void Match(std::span<const SearchIndex::Entry> entries, std::string_view needle, const Filters& f,
           std::vector<Listed>& kept) {
  for (const SearchIndex::Entry& entry : entries) {
    if (!entry.live) continue;
    if (!needle.empty() && entry.text.find(needle) == std::string::npos) continue;
    const ClipSummary& clip = entry.clip->summary();
    if (f.favourites && !clip.favourite) continue;
    if (!f.kind.empty() && clip.type != f.kind) continue;
    if (!f.group.empty() && clip.group != f.group) continue;
    kept.push_back(Listed{clip.created, entry.id, entry.clip});
  }
}

Selection Select(const SearchIndex& search_index, std::string_view needle, const Filters& f) {
  // The view is searched in parts side by side; their order does not
  // matter, the matches are sorted below.
  const std::span<const SearchIndex::Entry> entries(search_index.entries());
  const size_t parts = ParallelParts(entries.size(), kEntriesPerThread);
  std::vector<std::vector<Listed>> found(parts);
  RunParts(parts, [&](size_t part) {
    const auto [from, to] = PartBounds(entries.size(), parts, part);
    Match(entries.subspan(from, to - from), needle, f, found[part]);
  });
  std::vector<Listed> kept = std::move(found.front());
  for (size_t part = 1; part < parts; ++part) kept.insert(kept.end(), found[part].begin(), found[part].end());
  const size_t start = std::min(f.offset, kept.size());
  const size_t end = start + std::min(f.limit, kept.size() - start);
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
  Selection selection;
  selection.total = kept.size();
  kept.erase(sorted_end, kept.end());
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(start));
  selection.window = std::move(kept);
  return selection;
}

// The window of the listing `f` asks for, made by `make` under the vault's
// mutex.
template <typename Window, typename Make>
Result<Window> Selected(const Vault& vault, const Filters& f, const Make& make) {
  const std::string needle = LowerCase(f.query);
  return vault.Search([&](const SearchIndex& search_index) -> Result<Window> {
    return make(Select(search_index, needle, f));
  });
}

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
  return Selected<ListWindow>(vault, {query, kind, group, favourites, offset, limit},
                              [](const Selection& selection) -> Result<ListWindow> {
                                ListWindow window;
                                window.total = selection.total;
                                window.records.reserve(selection.window.size());
                                for (const Listed& listed : selection.window) {
                                  ASSIGN_OR_RETURN(json::Value record, listed.clip->Record());
                                  window.records.push_back(std::move(record));
                                }
                                return window;
                              });
}

Result<TextWindow> ListTextRange(const Vault& vault, std::string_view query, std::string_view kind,
                                 std::string_view group, bool favourites, size_t offset, size_t limit) {
  return Selected<TextWindow>(vault, {query, kind, group, favourites, offset, limit},
                              [](const Selection& selection) -> Result<TextWindow> {
                                TextWindow window;
                                window.total = selection.total;
                                size_t size = 0;
                                for (const Listed& listed : selection.window) size += listed.clip->text().size();
                                // Room for every text first: growing would leave copies behind.
                                ReserveText(window.texts, size);
                                window.spans.reserve(selection.window.size());
                                for (const Listed& listed : selection.window) {
                                  window.spans.emplace_back(window.texts.size(), listed.clip->text().size());
                                  window.texts += listed.clip->text();
                                }
                                return window;
                              });
}

}  // namespace qb::core
