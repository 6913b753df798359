// URL pieces as the SDK reads them: raw, NSURL-style.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/url.h"

namespace {

using std::nullopt;
using std::optional;
using std::string;

// Pins how URL text is split, how file paths turn into URLs and back, and how a document's origin
// is derived. The parser hands out pieces as written, without decoding or changing case, while
// documentOrigin() brings its result to one form so that origins can be compared as strings. Most
// checks are tables, so a new rule usually means a new row.
struct UrlCase {
  string text;
  string scheme;
  optional<string> host;
  string path;
  // An absent piece is nullopt and a present but empty one is "": a URL ending in "#" has the
  // fragment "", one without "#" has none.
  optional<string> query;
  optional<string> fragment;
};

class UrlParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParse, SplitsRawPieces) {
  const auto& c = GetParam();
  auto url = platform::URL::parse(c.text);
  ASSERT_TRUE(url.has_value());
  // The text comes back unchanged, so "HTTPS" stays in upper case here and in scheme().
  EXPECT_EQ(url->absoluteString(), c.text);
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->path(), c.path);
  EXPECT_EQ(url->query(), c.query);
  EXPECT_EQ(url->fragment(), c.fragment);
  EXPECT_EQ(url->resourceSpecifier(), c.text.substr(c.scheme.size() + 1));
}

// The first "#" starts the fragment, and a "?" counts as the query mark just before it:
// "doPay?a=1?b=2#x#y" gives query "a=1?b=2" and fragment "x#y". The host keeps its case but loses
// user info and port. Without "//" there is no host, and the rest is the path.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        UrlCase{"kelo://getSDKAllInfo#cb", "kelo", "getSDKAllInfo", "", nullopt, "cb"},
        UrlCase{"kelo://callback?key=login&value=%7B%22a%22%3A1%7D#done", "kelo", "callback", "",
                "key=login&value=%7B%22a%22%3A1%7D", "done"},
        UrlCase{"kelo://closeWindow", "kelo", "closeWindow", "", nullopt, nullopt},
        UrlCase{"kelo://doPay?a=1?b=2#x#y", "kelo", "doPay", "", "a=1?b=2", "x#y"},
        UrlCase{"kelo://x#f?notquery", "kelo", "x", "", nullopt, "f?notquery"},
        UrlCase{"cache://default/default.login.index.html", "cache", "default", "/default.login.index.html",
                nullopt, nullopt},
        UrlCase{"HTTPS://User:pw@Api.Example.com:8443/a%20b/c?q=%E5%87%AF#", "HTTPS", "Api.Example.com",
                "/a%20b/c", "q=%E5%87%AF", ""},
        UrlCase{"http://[::1]:8080/x", "http", "[::1]", "/x", nullopt, nullopt},
        UrlCase{"file:///tmp/a%20b.html", "file", nullopt, "/tmp/a%20b.html", nullopt, nullopt},
        UrlCase{"mailto:someone@example.com", "mailto", nullopt, "someone@example.com", nullopt, nullopt},
        UrlCase{"a+b-c.d:rest", "a+b-c.d", nullopt, "rest", nullopt, nullopt}));

// A scheme starts with an ASCII letter and goes on with letters, digits, "+", "-" or ".". The rows
// break this with no colon, an empty scheme, a leading digit, a blank, a slash, an underscore and
// non-ASCII text.
TEST(UrlRefuse, TextWithoutAValidScheme) {
  for (const char* text : {"", "noscheme", ":x", "1abc://x", "ka lo://x", "/path/only", "ke_lo://x", "凯乐://x"}) {
    EXPECT_FALSE(platform::URL::parse(text).has_value()) << text;
  }
}

TEST(FileURL, EscapesLikeNSURLAndDecodesBack) {
  // Unescaped, the "#" and "?" in this file name would cut the path short and start a fragment or
  // query, and "%d" would look like a broken escape.
  const string path = "/tmp/凯乐 dir/a#b?c%d.html";
  auto url = platform::URL::fileURLWithPath(path);
  EXPECT_EQ(url.absoluteString(),
            "file:///tmp/%E5%87%AF%E4%B9%90%20dir/a%23b%3Fc%25d.html");
  EXPECT_TRUE(url.isFileURL());
  EXPECT_FALSE(url.query().has_value());
  EXPECT_FALSE(url.fragment().has_value());
  EXPECT_EQ(url.filePath(), path);
}

TEST(FileURL, FilePathOnlyForFileURLsAndNeverWithANul) {
  EXPECT_FALSE(platform::URL::parse("cache://default/a.html")->filePath().has_value());
  // Decoding %00 would put a NUL in the path, and C file functions would stop there and open
  // "/tmp/a".
  EXPECT_FALSE(platform::URL::parse("file:///tmp/a%00b")->filePath().has_value());
  EXPECT_EQ(platform::URL::parse("file:///tmp/100%")->filePath(), "/tmp/100%");  // stray % stays
}

// The one origin function the engine model, the sender check, the settings and
// the pay window share.
TEST(DocumentOrigin, LowerCaseWithoutDefaultPortOrUserInfo) {
  const std::pair<string, string> cases[] = {
      {"HTTPS://User:pw@Api.Example.COM:443/a?b#c", "https://api.example.com"},
      {"https://pay.example.com:8443", "https://pay.example.com:8443"},
      {"http://Example.com:80/", "http://example.com"},
      {"http://example.com:443/", "http://example.com:443"},
      {"https://[::1]:443/x", "https://[::1]"},
      {"https://[::1]/x", "https://[::1]"},
      {"https://[::1]:8443?q", "https://[::1]:8443"},
      {"kelo://getSDKAllInfo#cb", "kelo://getsdkallinfo"},
      {"FILE:///tmp/a.html", "file://"},
      {"file://host/a.html", "file://"},
      {"https://:443/", "null"},
      {"https:/no-authority", "null"},
      {"data:text/html,x", "null"},
      {"about:blank", "null"},
      {"null", "null"},
      {"", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(platform::documentOrigin(url), origin) << url;
}

}  // namespace
