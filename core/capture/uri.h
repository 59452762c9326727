#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::core {

// Small URI checks of our own, following RFC 3986 where the library needs
// an answer. A parser of our own rather than a URL library: the questions
// asked are narrow (is this whole text an absolute URI, what host does a
// web link name, is a text a bare host name) and their answers must not
// shift with a library's version, which normalises hosts (case, IDNA,
// percent escapes) in ways that differ between releases.
// Thread contract: pure functions, safe from any thread.

// The host of a web link ("http://" or "https://" and the rest of a link
// found in text): port, user information and IPv6 brackets removed,
// percent escapes decoded. Nothing when the authority is malformed.
std::optional<std::string> WebURLHost(std::string_view url);

// True when the text is a bare host name: it parses as the host of
// "https://" + text and is exactly that host (no port, user information,
// path, query, fragment, percent escape, bracketed address or wildcard).
bool IsBareHostName(std::string_view text);

// True when the whole text is an absolute URI: no ASCII control character,
// a scheme, and, when the rest begins with "/", a well-formed hierarchical
// part; a fragment must hold only well-formed percent escapes.
bool IsAbsoluteURI(std::string_view text);

}  // namespace qb::core
