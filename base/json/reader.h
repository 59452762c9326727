#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::json {

// Nesting deeper than this is refused, so hostile input cannot exhaust the
// stack of the reader, the writers or a copy.
constexpr size_t kMaxDepth = 512;

enum class ReadMode {
  kFirstValue,  // the first value; whatever follows it is ignored
  kExact,       // exactly one value with nothing but white space after it
};

// Reads JSON text into a Value; numbers keep their exact decimal text.
[[nodiscard]] Result<Value> Parse(std::string_view text, ReadMode mode = ReadMode::kExact);

// Bounds on what reading outside input may build.
struct ReadLimits {
  // Names of the members of a top-level object to keep; the values of all
  // other members are checked as JSON and skipped without being built.
  std::span<const std::string_view> members;
  // The most values (scalars and containers, at any depth) built in all.
  size_t max_values = 0;
};

// As Parse, keeping only the named top-level members and failing with
// "json: too many values" beyond the value budget, so a line costs memory
// in proportion to what is kept, not to what was sent.
[[nodiscard]] Result<Value> ParseMembers(std::string_view text, ReadMode mode, const ReadLimits& limits);

// Receives the members of one large object as they are read.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // The object begins; should it appear again (a repeated key), what was
  // received before is to be dropped, as a repeated key keeps its last value.
  virtual void Begin() = 0;
  [[nodiscard]] virtual Status Member(std::string key, Value value) = 0;
};

// As Parse, except that when the text is an object whose member `name` is
// an object, that object's members go to `sink` one at a time as they are
// read, and the result holds an empty object in its place: reading costs
// memory for the largest of those members, not for all of them. A failure
// of the sink ends the reading with its error.
[[nodiscard]] Result<Value> ParseStreamingMember(std::string_view text, ReadMode mode, std::string_view name,
                                                MemberSink& sink);

// Reads the members of an object's text whose keys are among `keys`
// without building anything: `found` gets each such member's key index and,
// when the value is a text, the text with its escapes decoded (null for any
// other kind of value). Nested members are skipped; text that is not an
// object has no members.
[[nodiscard]] Status ScanMembers(std::string_view text, std::span<const std::string_view> keys,
                                 const std::function<void(size_t, const std::string_view*)>& found);

// A text too large to be copied: the string `member` of the top-level
// member `object`, handed to `sink` where it lies in the input (escapes
// already decoded) instead of being built; the result holds null in its
// place. A failure of the sink ends the reading with its error. `begin` is
// called whenever the object starts, again should its key repeat: what the
// sink received before then belongs to a value that no longer counts.
struct LargeText {
  std::string_view object;
  std::string_view member;
  std::function<Status(std::string_view)> sink;
  std::function<void()> begin;
};

// As Parse, decoding strings inside `text` itself, so that reading copies
// no text that is not kept; `text` holds no JSON afterwards.
[[nodiscard]] Result<Value> ParseInPlace(std::span<char> text, ReadMode mode, const LargeText& large);

}  // namespace qb::json
