#pragma once
// Who a request comes from when the server stands behind proxies: the peer,
// unless the peer is a trusted proxy, in which case the last address of
// X-Forwarded-For that is not itself a trusted proxy (a client can write any
// X-Forwarded-For it likes; only what trusted proxies appended counts).
#include <string>
#include <vector>

namespace kelo {

class TrustedProxies {
 public:
  // Addresses (IPv4 or IPv6) whose X-Forwarded-For is believed. false with
  // *error naming the first one that is not an address.
  bool set(const std::vector<std::string>& addresses, std::string* error);
  bool empty() const { return addresses_.empty(); }
  bool trusts(const std::string& address) const;
  // The client of a request from `peer` carrying these X-Forwarded-For
  // values (in the order received; each a comma-separated list).
  std::string client(const std::string& peer, const std::vector<std::string>& forwardedFor) const;

 private:
  std::vector<std::string> addresses_;  // in the normal form of canonicalAddress
};

// The address in one written form ("::ffff:10.0.0.1" as "10.0.0.1"), or ""
// when it is not an IPv4 or IPv6 address.
std::string canonicalAddress(const std::string& text);

}  // namespace kelo
