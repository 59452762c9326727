#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/value.h"
#include "base/secret.h"
#include "core/model/state.h"

namespace qb::core {

// A flat view of the clips map for searching: each record's lowercased
// search text beside a pointer to the stored record, kept between queries so
// that a search neither reads every record nor runs the Unicode lowercase
// mapping over the whole library every time.
//
// The view is built for one lineage of state (a new lineage rebuilds it) and
// follows the state's clip journal: the records it names are read again.
// Records leave a state's clips map only when the change that added them is
// undone, before the view could follow it, so the pointers stay valid while
// the lineage is the same (an undone change also puts every replaced record
// back into its own map node).
// Thread contract: not thread-safe; the vault guards it with its mutex.
// Making a view afresh reads the records on several threads of its own
// while the caller holds that mutex.
class SearchIndex {
 public:
  struct Entry {
    std::string_view id;  // the clips map's key
    const StoredClip* clip;
    bool live;              // not a tombstone
    std::string_view text;  // held by the view; empty for tombstones
  };

  SearchIndex() = default;
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  ~SearchIndex() { Clear(); }

  // Brings the view in line with the state before a query.
  void Sync(const State& state);
  // Reads again the records the state's journal names, when the view was
  // built for this state; otherwise the next Sync rebuilds it anyway.
  void Follow(const State& state);
  // Every record of the synced state, in no particular order.
  // Mapped apart from the heap when large (see ZeroingAllocator): a new
  // view's entries are then faulted in large pages, and the thread that
  // makes them needs no heap of its own for them.
  using Entries = std::vector<Entry, ZeroingAllocator<Entry>>;
  const Entries& entries() const { return entries_; }
  // Makes room for the view of a state about `state_bytes` long before the
  // state is there (while the passphrase's key is derived on another core):
  // the texts' buffers are mapped in a few pages at a time for as long as
  // `worth_going_on` says, so that making the view later writes into memory
  // it need not wait for. The next Build uses them; Clear drops them.
  void PrepareRoom(size_t state_bytes, const std::function<bool()>& worth_going_on);
  // Drops everything, overwriting the texts: they are clip contents.
  void Clear();

  // One part's texts, written one after another.
  using TextBuffer = ZeroingString;

 private:
  // Makes the view afresh for the state, the records' texts on every core.
  void Build(const State& state);
  void Put(const std::string& id, const StoredClip& clip);

  bool built_ = false;
  uint64_t lineage_ = 0;
  Entries entries_;
  // The texts of a build, one buffer per part of it, so that making them
  // costs one allocation per thread rather than one per record.
  std::vector<TextBuffer> built_texts_;
  // Buffers PrepareRoom made for the next build.
  std::vector<TextBuffer> prepared_texts_;
  // Texts of entries that changed since the build, by position; a node's
  // string never moves, so the entry's view of it stays valid.
  std::unordered_map<size_t, std::string> followed_texts_;
  // Keys are views of the clips map's own keys. Made by the first Follow:
  // a query after unlocking needs only the entries.
  std::unordered_map<std::string_view, size_t> positions_;
};

}  // namespace qb::core
