#include "cloud/client_address.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace qb::cloud {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string NormalAddress(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(Trimmed(text)), ec);
  // An empty string is how callers learn that the text is no address.
  if (ec) return {};
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

Result<ClientAddresses> ClientAddresses::Parse(std::string_view proxies) {
  ClientAddresses out;
  // Testing the trimmed remainder lets a trailing comma or blanks end the list, while an empty
  // item between commas ("a,,b") fails as no address.
  while (!Trimmed(proxies).empty()) {
    const size_t comma = proxies.find(',');
    const std::string_view item = proxies.substr(0, comma);
    proxies = comma == std::string_view::npos ? std::string_view() : proxies.substr(comma + 1);
    std::string address = NormalAddress(item);
    if (address.empty()) return Fail("not an address: " + std::string(Trimmed(item)));
    out.proxies_.push_back(std::move(address));
  }
  return out;
}

bool ClientAddresses::IsTrustedProxy(std::string_view peer) const {
  return std::find(proxies_.begin(), proxies_.end(), NormalAddress(peer)) != proxies_.end();
}

std::string ClientAddresses::Of(std::string_view peer, std::string_view forwarded_for) const {
  if (!forwarded_for.empty() && IsTrustedProxy(peer)) {
    const size_t comma = forwarded_for.rfind(',');
    std::string client = NormalAddress(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    if (!client.empty()) return client;
  }
  return NormalAddress(peer);
}

}  // namespace qb::cloud
