#pragma once

#include <string>
#include <string_view>

namespace qb {

// Lowercase hexadecimal SHA-256 (64 characters) of the bytes.
std::string Sha256Hex(std::string_view data);

}  // namespace qb
