// Whom the server believes about a request's client behind proxies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ClientAddress.h"

namespace {

// Checks which address counts as a request's client: a table pairs a peer and its forwarded
// entries with the expected client. A second test feeds the proxy list entries that are not plain
// addresses and expects the whole list to be refused.
TEST(ClientAddressTest, OnlyTrustedProxiesNameTheClient) {
  kelo::TrustedProxies proxies;
  ASSERT_TRUE(proxies.set({"10.0.0.1", "10.0.0.2", "::1"}, nullptr));
  struct Case {
    const char* what;
    std::string peer;
    std::vector<std::string> forwardedFor;
    std::string client;
  };
  const Case cases[] = {
      {"no proxy: the header is ignored", "198.51.100.7", {"203.0.113.9"}, "198.51.100.7"},
      {"a trusted proxy names the client", "10.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
      {"the nearest untrusted hop counts, not what the client wrote", "10.0.0.1", {"1.2.3.4, 203.0.113.9"},
       "203.0.113.9"},
      {"proxies behind proxies are passed over", "10.0.0.1", {"203.0.113.9, 10.0.0.2"}, "203.0.113.9"},
      {"several headers are one list", "10.0.0.1", {"1.2.3.4", "203.0.113.9"}, "203.0.113.9"},
      {"a proxy without the header is the client", "10.0.0.1", {}, "10.0.0.1"},
      {"garbage ends the walk at the proxy that wrote it", "10.0.0.1", {"203.0.113.9, not-an-address"}, "10.0.0.1"},
      {"an empty hop too", "10.0.0.1", {"203.0.113.9,"}, "10.0.0.1"},
      {"only trusted proxies: the farthest one", "10.0.0.1", {"10.0.0.2"}, "10.0.0.2"},
      {"IPv6 proxy and client, written in another form", "::1", {"[2001:DB8::5]"}, "2001:db8::5"},
      {"an IPv4-mapped peer is the IPv4 proxy", "::ffff:10.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxies.client(c.peer, c.forwardedFor), c.client) << c.what;
}

TEST(ClientAddressTest, ProxiesMustBeAddresses) {
  kelo::TrustedProxies proxies;
  std::string error;
  for (const char* bad : {"", "proxy.example", "10.0.0.0/8", "10.0.0.256"}) {
    EXPECT_FALSE(proxies.set({"10.0.0.1", bad}, &error)) << bad;
    EXPECT_NE(error.find("is not an IP address"), std::string::npos) << bad;
  }
  EXPECT_TRUE(proxies.empty());  // nothing of a refused list is kept
}

}  // namespace
