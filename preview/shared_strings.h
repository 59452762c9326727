#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qb::preview {

// The items of a spreadsheet's shared-string table, kept as one text and the
// span of it each item covers. A hostile table of millions of empty items
// then costs eight bytes an item instead of a string object each (a 32 MiB
// member of "<si/>" held as strings took over 250 MiB), and items that
// repeat the current text (an "si" ended again inside another) share it.
class SharedStrings {
 public:
  SharedStrings() = default;
  SharedStrings(std::initializer_list<std::string_view> items);

  // Makes room for the text of a table of about `xml_size` bytes, so that it
  // need not move as it grows; room never touched costs address space only.
  void Reserve(std::size_t xml_size);

  std::size_t size() const { return items_.size(); }
  std::string_view operator[](std::size_t index) const;

  // The current text: StartItem empties it, Append adds to it, and EndItem
  // adds it as an item (it stays current until the next StartItem).
  void StartItem() { current_begin_ = static_cast<std::uint32_t>(text_.size()); }
  void Append(std::string_view text) { text_ += text; }
  void EndItem();

  bool operator==(const SharedStrings& other) const;

 private:
  struct Span {
    // Items come from one archive member of at most 32 MiB, so their text
    // never reaches 4 GiB.
    std::uint32_t begin;
    std::uint32_t end;
  };

  std::string text_;
  std::vector<Span> items_;
  std::uint32_t current_begin_ = 0;
};

}  // namespace qb::preview
