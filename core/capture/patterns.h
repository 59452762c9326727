#pragma once

#include <string_view>
#include <vector>

namespace qb::core {

// The two text patterns of capture. Both are compiled once, on first use,
// by RE2, whose matching time is linear in the text; "\s" and "\b" keep
// their ASCII meaning there.
// Thread contract: the compiled patterns are immutable and shared.

// Every web link in the text, in order: "http", an optional "s", "://" and
// the longest run of characters that are not ASCII white space, "<", ">",
// quotes, the full-width comma or the ideographic full stop.
std::vector<std::string_view> FindWebURLs(std::string_view text);

// True when the text holds something that looks like a secret: a PEM
// private key, a labelled password or token, a Chinese password or
// verification code label with a code, or a well-known cloud API key.
bool LooksSensitive(std::string_view text);

}  // namespace qb::core
