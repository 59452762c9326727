#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::preview {

// The content of a plain-text file as UTF-8: UTF-16 with a byte order mark,
// UTF-8 (a byte order mark dropped) or, failing that, GB18030.
// Pure; safe to call from any number of threads at once.
[[nodiscard]] qb::Result<std::string> decodeText(std::string_view data);

}  // namespace qb::preview
