#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/canonical_text.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "core/model/clip_record.h"

namespace qb::core {

struct SearchedMembers;

// What listing, filtering and expiry read of a record, taken from it when
// it is stored so that they need not parse it.
struct ClipSummary {
  int64_t created = 0;     // "created" read loosely: 0 when absent or odd
  bool deleted = false;    // "deleted" is the boolean true
  bool favourite = false;  // "favourite" is the boolean true
  std::string type;        // "type" when it is text, else empty
  std::string group;       // "group" when it is text, else empty

  static ClipSummary Of(const json::Value& record);
  // The same, read from the record's canonical text; `searched`, when
  // given, notes where the searched members lie in the same walk.
  static ClipSummary OfText(std::string_view record, SearchedMembers* searched = nullptr);
  bool operator==(const ClipSummary&) const = default;
};

// Where the members a search reads lie in a record's text, noted in the
// walk that reads its summary so that the search view need not walk the
// record again: each value's offset in the record's text and its length,
// 0 for an absent member (a value present is never empty). A vault file's
// records are far shorter than 4 GiB; the members of a longer record are
// left unnoted.
struct SearchedMembers {
  // The members, in the order a search joins their texts.
  static constexpr std::string_view kKeys[] = {field::kText, field::kTitle, field::kName, field::kGroup,
                                               field::kOcrText};
  static constexpr size_t kCount = std::size(kKeys);

  // Notes `member` of `record` (a member of its canonical text) if it is
  // one of kKeys.
  void Note(const json::MemberText& member, std::string_view record);
  // The same for every member of a record's canonical text.
  static SearchedMembers Of(std::string_view record);
  // Member `i`'s value as it stands in `record` (quotes and escapes kept);
  // nothing when it is absent.
  std::optional<std::string_view> Value(std::string_view record, size_t i) const;

  bool operator==(const SearchedMembers&) const = default;

  uint32_t at[kCount] = {};
  uint32_t size[kCount] = {};
};

// The text a store was read from, shared by every copy of the store whose
// blocks still lie in it. Clip content in the clear: wiped when the last
// holder lets it go.
using SourceText = std::shared_ptr<const SecretBytes>;

// The joined member texts of a run of consecutive records ("id":record,
// joined by commas). A block read in lies where it was read, in the store's
// source text, until it is first edited; then it holds its own copy. Clip
// content in the clear: an own text wipes itself when dropped.
class ClipBlock {
 public:
  ClipBlock() = default;
  ClipBlock(SecretString own, size_t count) : members(count), own_(std::move(own)) {}

  std::string_view text() const { return in_source_ ? source_text_ : std::string_view(own_); }
  // The text to edit; a block still in the source is copied out first.
  SecretString& Edit();
  // Takes in the next member read when it lies in the source right after
  // this block's text and a comma (or starts an empty block); false,
  // changing nothing, otherwise.
  bool ExtendInSource(std::string_view member);
  // Gives back the spare room of an own text that will not grow again soon.
  void Trim();

  size_t members = 0;  // how many

 private:
  SecretString own_;
  bool in_source_ = false;
  std::string_view source_text_;  // where the text lies in the source
};

// One clip record as the vault holds it: its member of the clips map as
// canonical JSON text ("id":record, what the vault file holds for it) and
// its summary. A record made by Of holds its own text; once stored, its
// text lies in its block.
class StoredClip {
 public:
  // Encodes the record stored under `id`; fails for one that cannot be
  // written as JSON.
  [[nodiscard]] static Result<StoredClip> Of(std::string_view id, const json::Value& record);
  // The record whose member text ("id":record) is already canonical JSON
  // that reads back as itself, kept as it stands; `value_at` is where the
  // record begins in it.
  static StoredClip OfText(std::string_view member, size_t value_at);

  const ClipSummary& summary() const { return summary_; }
  // Where the members a search reads lie in text().
  const SearchedMembers& searched() const { return searched_; }
  // The record's own text, without its key.
  std::string_view text() const { return member().substr(value_at_); }
  // The record itself, read from its text.
  [[nodiscard]] Result<json::Value> Record() const;
  // The record with only the named members (plain keys), read from its
  // text without reading the others.
  [[nodiscard]] Result<json::Value> Members(std::initializer_list<std::string_view> keys) const;

 private:
  friend class ClipStore;
  std::string_view member() const {
    return block_ == nullptr ? std::string_view(own_) : block_->text().substr(at_, size_);
  }

  SecretString own_;             // the member text while not stored
  ClipBlock* block_ = nullptr;   // the block holding the text once stored
  size_t at_ = 0;                // where the member begins in the block
  size_t size_ = 0;              // its length
  size_t value_at_ = 0;          // where the record begins in the member
  ClipSummary summary_;
  SearchedMembers searched_;
};

// The clip records by id, in id order, each held as its canonical text with
// a summary instead of as a tree of values, so that a record costs little
// more than its encoding. The texts lie in blocks of about kMembersPerBlock
// consecutive records, already joined: writing the state copies a few
// hundred blocks and visits no record. Blocks read in stay in the text
// they were read from (an unlocked vault's opened state), shared by copies
// of the store, until first edited. Storing a record edits its block in
// place; the edit an undone change makes never needs more room than the
// block had, so putting a record back cannot fail. Map nodes stay where they
// are when a record is replaced or put back, so pointers to stored clips
// live as long as their ids do.
// Thread contract: not synchronised; the vault guards it with its mutex.
// Copies on other threads share only the source text, which nobody writes.
class ClipStore {
 public:
  using Map = std::map<std::string, StoredClip, std::less<>>;
  // What a Put replaced (none: the id was new).
  struct Replaced {
    std::optional<StoredClip> clip;
  };

  // Containers around a record in the state: the state and the clips map.
  static constexpr size_t kRecordDepth = 2;
  // The records a block gets when a large one is split.
  static constexpr size_t kMembersPerBlock = 128;

  ClipStore() = default;
  ClipStore(const ClipStore& other);
  ClipStore& operator=(const ClipStore& other);
  ClipStore(ClipStore&&) noexcept = default;
  ClipStore& operator=(ClipStore&&) noexcept = default;
  ~ClipStore() = default;

  Map::const_iterator begin() const { return clips_.begin(); }
  Map::const_iterator end() const { return clips_.end(); }
  Map::const_iterator find(std::string_view id) const { return clips_.find(id); }
  bool contains(std::string_view id) const { return clips_.find(id) != clips_.end(); }
  size_t size() const { return clips_.size(); }
  bool empty() const { return clips_.empty(); }

  // Stores a record made for `id` and gives back what it replaced; when it
  // throws, nothing changed.
  Replaced Put(const std::string& id, StoredClip stored);
  // Puts back what the latest Put not yet undone replaced (a new id is
  // removed again), into the same map node.
  void Restore(const std::string& id, Replaced replaced) noexcept;
  // Adds a record while the store is being read in; records that come in id
  // order go to the end of the last block without editing any other.
  void Load(const std::string& id, StoredClip stored);
  // The same for a record whose member text is already canonical JSON that
  // reads back as itself (see StoredClip::OfText). Its text stays where it
  // lies when that is in the source text (see ReadFrom); otherwise it is
  // copied straight into its block.
  void LoadText(const std::string& id, std::string_view member, size_t value_at);
  // The text the records about to be loaded are read from, which the store
  // (and every copy of it) holds until it is cleared, so that their blocks
  // may lie in it. Only before loading into an empty store.
  void ReadFrom(SourceText source) { source_ = std::move(source); }
  // Takes in the records of a store read in apart when every one of its ids
  // sorts after every id here and it was read from the same source text
  // (the parts of one store read side by side); false, changing neither,
  // when they do not.
  bool AppendAfter(ClipStore&& tail);
  // Cuts blocks that changes have made large into blocks of the usual size.
  // Only while nothing is to be undone: undoing relies on blocks staying
  // whole.
  void SplitLargeBlocks();
  void Clear() noexcept;

  // Appends the clips map in canonical form.
  void AppendJson(std::string& out) const;

  // A run of consecutive records: its first record, how many records come
  // before it, and the size of its texts (ids included).
  struct Part {
    Map::const_iterator first;
    size_t before = 0;
    size_t bytes = 0;
  };
  // The records in at most `parts` runs of about equal length, in order,
  // together holding every record; none when there are no records. Found
  // from the blocks' counts: only a block that changes have made large is
  // walked record by record.
  std::vector<Part> Parts(size_t parts) const;

 private:
  using Blocks = std::map<std::string, ClipBlock, std::less<>>;

  // The block whose records `id` belongs to (blocks_ is not empty).
  ClipBlock& BlockOf(std::string_view id);
  // Makes a new record's node hold `stored`, whose member of `size` bytes
  // now lies in `block` at `at`.
  static void Seat(StoredClip& clip, ClipBlock& block, size_t at, size_t size, StoredClip& stored) noexcept;
  // Adds a record after every one held (Load in id order); `stored` gives
  // its summary and where its record begins in `member`.
  void Append(const std::string& id, std::string_view member, StoredClip& stored);
  // Moves the records after `from` in the same block by `delta` bytes.
  void Shift(Map::iterator from, const ClipBlock* block, std::ptrdiff_t delta) noexcept;
  // Points the records from `first` up to the next block's first id at
  // `block`, one after another from the start of its text.
  void Place(Map::iterator first, ClipBlock& block, std::string_view next_block) noexcept;

  // Whether a member's text lies in the source text.
  bool InSource(std::string_view member) const;

  Map clips_;
  SourceText source_;
  // Blocks by the first id they may hold; a block holds the records from
  // its id up to the next block's id. The first block's id is the empty
  // text, which no id sorts before. Empty while there are no records.
  Blocks blocks_;
};

}  // namespace qb::core
