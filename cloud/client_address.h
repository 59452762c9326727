#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb::cloud {

// Who a request comes from, for every limit kept per client address. A
// connection's peer is the client, unless the peer is a reverse proxy the
// operator named: then the client is the last address of the
// X-Forwarded-For header, the one that proxy appended itself (earlier
// entries come from the client and prove nothing).
// Thread contract: constant after Parse; safe for concurrent use.
class ClientAddresses {
 public:
  ClientAddresses() = default;
  // `proxies` as a comma-separated list of IPv4 or IPv6 addresses (empty
  // for none).
  [[nodiscard]] static Result<ClientAddresses> Parse(std::string_view proxies);

  // The client address of a request that arrived from `peer` carrying the
  // given X-Forwarded-For value (empty when absent), in its normal text
  // (an IPv4 address mapped into IPv6 is written as IPv4).
  std::string Of(std::string_view peer, std::string_view forwarded_for) const;
  bool IsTrustedProxy(std::string_view peer) const;

 private:
  std::vector<std::string> proxies_;  // normal texts
};

// The normal text of an address (see ClientAddresses::Of); empty when the
// text is no address.
std::string NormalAddress(std::string_view text);

}  // namespace qb::cloud
