#pragma once
// URLs as the SDK sees them: raw (still percent-encoded) pieces, NSURL-style.
#include <optional>
#include <string>

namespace platform {

// Percent-escapes every byte but the URL-unreserved characters (letters,
// digits, "-", ".", "_", "~") and those listed in keep.
std::string escapeURLComponent(const std::string& text, const std::string& keep = "");
// Decodes each well-formed "%XX"; anything else stays as written.
std::string unescapeURLComponent(const std::string& text);

// The text with its ASCII letters in lower case, whatever the locale: how
// schemes and hosts compare.
std::string asciiLowercase(std::string text);

// The origin of a document at url that nothing made opaque: "file://" for a
// file, "scheme://host[:port]" in lower case without the scheme's default port
// for a URL with a host, "null" otherwise (no URL, or no host).
std::string documentOrigin(const std::string& url);

class URL {
 public:
  // Parses an absolute URL "scheme:rest"; nothing when there is no valid scheme.
  static std::optional<URL> parse(const std::string& text);
  // "file://" + the path with the characters a file URL may not hold escaped.
  static URL fileURLWithPath(const std::string& path);

  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }          // as written
  const std::string& resourceSpecifier() const { return rest_; }  // all after "scheme:"
  const std::optional<std::string>& host() const { return host_; }
  const std::string& path() const { return path_; }                   // raw
  const std::optional<std::string>& query() const { return query_; }  // raw, without "?"
  const std::optional<std::string>& fragment() const { return fragment_; }  // raw, without "#"
  bool isFileURL() const { return scheme_ == "file"; }
  // The decoded path of a file URL.
  std::optional<std::string> filePath() const;

 private:
  std::string text_, scheme_, rest_, path_;
  std::optional<std::string> host_, query_, fragment_;
};

struct URLRequest {
  std::string url;  // absolute URL text
  std::string method = "GET";
  std::string contentType;  // empty: none
  std::string body;
  double timeoutSeconds = 60;
  int cachePolicy = 0;
};

struct URLResponse {
  int statusCode = 0;
  std::string url;
  long long expectedContentLength = -1;  // the body's length the server announced; -1 unknown
};

struct Error {
  int code = 0;
  std::string localizedDescription;
};

// The code of a failed connection whose server certificate was not trusted
// (the others: connection refused, no route, time-out, ...).
constexpr int kErrorServerCertificateUntrusted = -1202;

}  // namespace platform
