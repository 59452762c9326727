#include "protocol/endpoints.h"

namespace qb::protocol {

bool Endpoint::Matches(std::string_view request_path) const {
  if (!prefix) return request_path == path;
  // One segment after the prefix; "/assets/init" is an endpoint of its own.
  return request_path.size() > path.size() && request_path.starts_with(path) &&
         request_path.find('/', path.size()) == std::string_view::npos && request_path != kAssetInit.path;
}

}  // namespace qb::protocol
