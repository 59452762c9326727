#pragma once

#include <cstddef>
#include <string>

namespace qb {

// Reserves room for `size` bytes in `text`, which is about to be written
// from its start. A buffer of several megabytes is offered huge pages where
// the system backs memory with them on request (Linux): writing it then
// costs a handful of page faults instead of one per 4 KiB, which dominated
// extracting a large document or writing a long listing.
void ReserveText(std::string& text, std::size_t size);

}  // namespace qb
