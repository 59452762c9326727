#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/error.h"

namespace qb::sync {

struct UrlHandleDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// A URL parsed by libcurl's URL parser.
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// The absolute URL of one request and the request URI it sends (escaped
// path, then "?" and the raw query when there is one), which the request
// proof signs.
struct RequestUrl {
  UrlHandle url;
  std::string uri;
};

// A validated cloud endpoint. Only its scheme, host and port take effect:
// every request path is absolute and replaces the endpoint's own path.
// Thread contract: immutable after Parse; Resolve may run concurrently.
class Endpoint {
 public:
  // Accepts https for any host and http only for localhost, 127.0.0.1 and
  // [::1]; refuses user information, a query and a fragment.
  [[nodiscard]] static Result<Endpoint> Parse(std::string_view text);

  // Resolves an absolute API path (with an optional query) against the
  // endpoint. Anything but a path beginning with a single "/" is refused,
  // so a request can never leave the endpoint's host.
  [[nodiscard]] Result<RequestUrl> Resolve(std::string_view path) const;

 private:
  explicit Endpoint(UrlHandle base) : base_(std::move(base)) {}
  std::shared_ptr<CURLU> base_;
};

}  // namespace qb::sync
