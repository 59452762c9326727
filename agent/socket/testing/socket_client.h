#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace qb::agent::socket::testing {

// What a request to the socket got back; status 0 when no answer came.
struct HttpAnswer {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One request over the Unix socket at `path` with libcurl: `method` and
// `target`, the header lines given ("Name: value") and `body`.
HttpAnswer SendRequest(const std::string& path, std::string_view method, std::string_view target,
                       const std::vector<std::string>& headers, std::string_view body);

// A well-formed call: POST "/call" with the bearer credential and the body
// {"name", "tool", "args"}.
HttpAnswer SendCall(const std::string& path, std::string_view credential, std::string_view name,
                    std::string_view tool, const json::Value& args);

}  // namespace qb::agent::socket::testing
