#pragma once

#include <string>
#include <string_view>

namespace qb::cloud {

// The network a client address belongs to, as the limits kept per client
// count it: the /24 of an IPv4 address ("203.0.113.0/24") and the /64 of an
// IPv6 address ("2001:db8:1:2::/64"), since one subscriber commonly holds a
// whole /64 and rotating addresses inside it must not buy fresh budgets.
// An IPv4 address mapped into IPv6 counts as IPv4. A text that is no
// address is its own prefix (empty stays empty: a request that did not come
// over a connection).
std::string AddressPrefix(std::string_view address);

}  // namespace qb::cloud
