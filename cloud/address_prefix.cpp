/*
 * Reduces a client address to the network prefix used for per-client limits. It zeroes the host
 * part of the address and appends the prefix length.
 */
#include "cloud/address_prefix.h"

#include <boost/asio/ip/address.hpp>

namespace qb::cloud {

std::string AddressPrefix(std::string_view address) {
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  ip::address parsed = ip::make_address(std::string(address), ec);
  // A text that does not parse is returned unchanged, so an empty text stays empty.
  if (ec) return std::string(address);
  if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
    parsed = ip::make_address_v4(ip::v4_mapped, parsed.to_v6());
  }
  if (parsed.is_v4()) {
    ip::address_v4::bytes_type bytes = parsed.to_v4().to_bytes();
    bytes[3] = 0;
    return ip::address_v4(bytes).to_string() + "/24";
  }
  ip::address_v6::bytes_type bytes = parsed.to_v6().to_bytes();
  // Bytes 8 to 15 are zeroed, which keeps the first 64 bits.
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace qb::cloud
