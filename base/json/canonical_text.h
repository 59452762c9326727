#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Working on canonical JSON text (what Marshal writes) without reading it
// into values: the vault holds its records as that text, and listing,
// searching and unlocking a large library read and write it directly.
namespace qb::json {

// One member of an object's canonical text.
struct MemberText {
  std::string_view key;    // as written, without its quotes (escapes kept)
  std::string_view value;  // the value's text
  std::string_view whole;  // "key":value
};

// Walks the top-level members of an object's canonical text. The text is
// trusted to be canonical (written by the canonical writer, or checked by
// CanonicalValueLength); nothing is checked here.
class CanonicalMembers {
 public:
  // Text that is not an object has no members.
  explicit CanonicalMembers(std::string_view object)
      : text_(object), at_(object.starts_with('{') ? 1 : object.size()) {}
  // The next member; false after the last.
  bool Next(MemberText& member);

 private:
  std::string_view text_;
  size_t at_;  // the next member's key
};

// Just past the value that begins at `at` in compact JSON text (no white
// space outside strings); the text's end when it ends first.
size_t CompactValueEnd(std::string_view text, size_t at);

// Appends the content of a string value's canonical text (with its quotes)
// with the escapes decoded: the text reading it gives.
void AppendStringContent(std::string_view written, std::string& out);

// The length of the value at the start of `text` when it is a value in
// exactly the form writing it again after reading it gives (so that the
// text can be kept as it is): compact, members in ascending key order, no
// repeated key, only the escapes the canonical writer makes (never the
// \ufffd that stands for invalid UTF-8 in a value written before it was
// read), valid UTF-8, numbers by the JSON grammar, nesting within
// `max_depth` containers. Nothing when it is not, malformed text included.
[[nodiscard]] std::optional<size_t> CanonicalValueLength(std::string_view text, size_t max_depth);

// A member put into an object's canonical text: its key and the canonical
// text of its value.
struct SplicedMember {
  std::string_view key;
  std::string_view value;
};

// Appends the object whose canonical text is `object`, with the members
// whose keys are in `removed` left out and the `added` ones (in ascending
// key order, keys written as they are, so plain ones) put in at their place
// in key order, each replacing a member of the same key: the bytes that
// reading the object, changing it and writing it again give, provided the
// object's text reads back as itself (it holds no \ufffd escape).
void AppendSplicedObject(std::string& out, std::string_view object, std::span<const std::string_view> removed,
                         std::span<const SplicedMember> added);

}  // namespace qb::json
