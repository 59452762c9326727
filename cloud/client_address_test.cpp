#include "cloud/client_address.h"

#include <gtest/gtest.h>

namespace qb::cloud {
namespace {

TEST(ClientAddressTest, ForwardedAddressCountsOnlyFromATrustedProxy) {
  const auto clients = ClientAddresses::Parse("10.0.0.5, ::1");
  ASSERT_TRUE(clients.has_value());
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  } cases[] = {
      {"192.0.2.7", "", "192.0.2.7"},
      // Anyone may send the header; only the named proxy is believed.
      {"192.0.2.7", "203.0.113.9", "192.0.2.7"},
      {"10.0.0.5", "203.0.113.9", "203.0.113.9"},
      // The proxy appends the address it saw: earlier hops are the client's word.
      {"10.0.0.5", "198.51.100.1, 203.0.113.9", "203.0.113.9"},
      {"::1", "2001:db8::1", "2001:db8::1"},
      {"::ffff:10.0.0.5", "203.0.113.9", "203.0.113.9"},
      {"::ffff:192.0.2.7", "", "192.0.2.7"},
      // A last hop that is no address leaves the proxy as the client.
      {"10.0.0.5", "203.0.113.9, unknown", "10.0.0.5"},
      {"10.0.0.5", "", "10.0.0.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clients->Of(c.peer, c.forwarded_for), c.client) << c.peer << " / " << c.forwarded_for;
  }
}

TEST(ClientAddressTest, ProxyListMustHoldAddresses) {
  EXPECT_TRUE(ClientAddresses::Parse("").has_value());
  EXPECT_FALSE(ClientAddresses::Parse("proxy.example.org").has_value());
  EXPECT_FALSE(ClientAddresses::Parse("10.0.0.1, 10.0.0.300").has_value());
}

}  // namespace
}  // namespace qb::cloud
