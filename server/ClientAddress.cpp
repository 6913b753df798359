/*
 * Finds the address a request counts under when proxies forward it. Addresses are first brought to
 * one written form, so that comparing strings compares addresses: the trusted list is stored in
 * that form, and lookups convert their argument to it too. The client is then found by walking the
 * forwarded hops backwards, starting from the peer.
 */
#include "server/ClientAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace kelo {

namespace {

std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::string canonicalAddress(const std::string& text) {
  std::string address = trimmed(text);
  // A bracketed IPv6 address loses its brackets, which inet_pton would refuse: "[::1]" is parsed
  // as "::1".
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  char shown[INET6_ADDRSTRLEN] = "";
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, shown, sizeof shown) ? shown : "";
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return "";
  // An IPv4 address mapped into IPv6 sits in the last 4 of the 16 bytes; writing it as plain IPv4
  // makes both spellings compare equal.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], 4);
    return inet_ntop(AF_INET, &v4, shown, sizeof shown) ? shown : "";
  }
  return inet_ntop(AF_INET6, &v6, shown, sizeof shown) ? shown : "";
}

bool TrustedProxies::set(const std::vector<std::string>& addresses, std::string* error) {
  std::vector<std::string> normal;
  for (const auto& address : addresses) {
    std::string canonical = canonicalAddress(address);
    if (canonical.empty()) {
      if (error) *error = "\"" + address + "\" is not an IP address";
      return false;
    }
    normal.push_back(canonical);
  }
  // Replaced only after the whole list has parsed, so a failed call leaves the earlier list in
  // force.
  addresses_ = std::move(normal);
  return true;
}

bool TrustedProxies::trusts(const std::string& address) const {
  const std::string canonical = canonicalAddress(address);
  return !canonical.empty() && std::find(addresses_.begin(), addresses_.end(), canonical) != addresses_.end();
}

std::string TrustedProxies::client(const std::string& peer, const std::vector<std::string>& forwardedFor) const {
  // An untrusted peer comes back exactly as given, not in canonical form, and the header is not
  // looked at.
  if (!trusts(peer)) return peer;
  std::vector<std::string> hops;
  for (const auto& value : forwardedFor) {
    size_t start = 0;
    // `<=` keeps an empty last item: "a," gives the hops "a" and "". An empty hop ends the walk
    // below.
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      hops.push_back(value.substr(start, comma - start));
      start = comma + 1;
    }
  }
  // From the nearest hop back: trusted proxies are passed over; the first
  // other address is the client. A hop that is no address ends the walk
  // (what lies before it cannot be believed): the proxy that wrote it counts.
  std::string client = peer;
  // With P and Q trusted, peer P and the value "X, Y, Q": Q is passed over, Y is returned and X is
  // never looked at. If the hops are all trusted, the furthest one is returned.
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    std::string hop = canonicalAddress(*it);
    if (hop.empty()) break;
    client = hop;
    if (!trusts(hop)) break;
  }
  return client;
}

}  // namespace kelo
