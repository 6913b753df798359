/*
 * Splits URL text into scheme, host, path, query and fragment, and converts between file paths,
 * percent-escaped text and origins. Parsing only cuts the string: the parts keep their escapes and
 * letter case, and decoding waits until a file path is asked for. Building a file URL escapes the
 * path first and then goes through the same parser, while the origin is assembled from a parsed
 * URL with scheme and host lowercased.
 */
#include "platform/url.h"

#include <cctype>
#include <filesystem>

namespace platform {
namespace {

// The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can be.
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<URL> URL::parse(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i)
    if (!isSchemeChar(text[i])) return std::nullopt;

  URL url;
  url.text_ = text;
  url.scheme_ = text.substr(0, colon);
  url.rest_ = text.substr(colon + 1);

  std::string rest = url.rest_;
  // The fragment is cut before the query, since a '?' after '#' belongs to the fragment: "a?b#c?d"
  // gives query "b" and fragment "c?d".
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    url.fragment_ = rest.substr(hash + 1);
    rest.resize(hash);
  }
  if (auto question = rest.find('?'); question != std::string::npos) {
    url.query_ = rest.substr(question + 1);
    rest.resize(question);
  }
  if (rest.starts_with("//")) {
    auto slash = rest.find('/', 2);
    std::string authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    url.path_ = slash == std::string::npos ? "" : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string host = authority;
    // A bracketed IPv6 host has colons of its own, so it ends at the bracket: "[::1]:8080" gives
    // "[::1]".
    if (host.starts_with("[")) {
      auto close = host.find(']');
      if (close != std::string::npos) host = host.substr(0, close + 1);
    } else if (auto portColon = host.rfind(':'); portColon != std::string::npos) {
      host.resize(portColon);
    }
    if (!host.empty()) url.host_ = host;
  } else {
    url.path_ = rest;
  }
  return url;
}

URL URL::fileURLWithPath(const std::string& path) {
  std::string absolute = path;
  if (!absolute.starts_with("/")) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    if (!ec) absolute = full.string();
  }
  // Escaping turns '#', '?' and '%' in file names into data the parser won't split on; '/' is kept
  // as the separator. The dereference relies on the fixed "file:" prefix always parsing.
  return *parse("file://" + escapeURLComponent(absolute, "/"));
}

std::optional<std::string> URL::filePath() const {
  if (!isFileURL()) return std::nullopt;
  std::string out = unescapeURLComponent(path_);
  if (out.empty() || out.find('\0') != std::string::npos) return std::nullopt;  // no path holds a NUL
  return out;
}

std::string escapeURLComponent(const std::string& text, const std::string& keep) {
  constexpr const char* hex = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    if (isUnreserved(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += hex[c >> 4];
      escaped += hex[c & 0xF];
    }
  }
  return escaped;
}

std::string unescapeURLComponent(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hex, otherwise the '%' is copied as it stands: "100%" comes
    // back unchanged. Decoded output isn't scanned again, so "%2541" becomes "%41".
    int hi = i + 2 < text.size() && text[i] == '%' ? hexValue(text[i + 1]) : -1;
    int lo = hi >= 0 ? hexValue(text[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string asciiLowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string documentOrigin(const std::string& url) {
  auto parsed = URL::parse(url);
  if (!parsed) return "null";
  std::string scheme = asciiLowercase(parsed->scheme());
  if (scheme == "file") return "file://";
  if (!parsed->host() || parsed->host()->empty()) return "null";
  // The authority as written (a host is only read after "//"), for its port.
  const std::string& rest = parsed->resourceSpecifier();
  std::string authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  // A ']' after the last colon means that colon is inside an IPv6 address, not before a port.
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']', colon) == std::string::npos)
    port = authority.substr(colon + 1);
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  return scheme + "://" + asciiLowercase(*parsed->host()) + (port.empty() ? "" : ":" + port);
}

}  // namespace platform
