#include "preview/shared_strings.h"

namespace qb::preview {

SharedStrings::SharedStrings(std::initializer_list<std::string_view> items) {
  for (std::string_view item : items) {
    StartItem();
    Append(item);
    EndItem();
  }
}

void SharedStrings::Reserve(std::size_t xml_size) {
  // Text comes only from the table's bytes. The list is left to grow: its
  // size cannot be told from the bytes, and reserving for the worst case
  // (an item every five bytes) made ordinary tables slower.
  text_.reserve(xml_size);
}

std::string_view SharedStrings::operator[](std::size_t index) const {
  const Span span = items_[index];
  return std::string_view(text_).substr(span.begin, span.end - span.begin);
}

void SharedStrings::EndItem() { items_.push_back(Span{current_begin_, static_cast<std::uint32_t>(text_.size())}); }

bool SharedStrings::operator==(const SharedStrings& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

}  // namespace qb::preview
