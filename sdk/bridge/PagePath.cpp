/*
 * Turns page-supplied text into paths below Documents, and refuses text that could lead elsewhere.
 * The text is tested in each form that repeated decoding gives, and only then split into
 * components and joined. pathIsInside is a separate test for a finished path.
 */
#include "sdk/bridge/PagePath.h"

#include <filesystem>

#include "platform/app_environment.h"
#include "platform/url.h"

namespace kelo {

namespace {

// Escapes nested deeper than this are no page's doing.
constexpr int kMaxDecodings = 8;

// Compares whole components, so "a\..\b" matches but "a/..b" does not.
bool hasParentComponent(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !isPagePathSeparator(text[end])) ++end;
    if (text.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool pagePathMayEscape(const std::string& text) {
  std::string form = text;
  // Example: "%252e%252e" becomes "%2e%2e" and then "..", caught in the third round.
  for (int round = 0; round <= kMaxDecodings; ++round) {
    if (form.find('\0') != std::string::npos || hasParentComponent(form)) return true;
    std::string decoded = platform::unescapeURLComponent(form);
    if (decoded == form) return false;
    form = std::move(decoded);
  }
  // Text still changing after this many decodings is treated as escaping.
  return true;
}

std::optional<std::string> documentsPagePath(const std::string& resourceSpecifier) {
  // Refused as the engine would read it: "\" as "/", escapes decoded, a NUL
  // ending the path ("x\0" would name Documents itself).
  if (pagePathMayEscape(resourceSpecifier)) return std::nullopt;
  std::string path = platform::documentsDirectory();
  std::size_t i = 0;
  while (i <= resourceSpecifier.size()) {
    std::size_t end = i;
    while (end < resourceSpecifier.size() && !isPagePathSeparator(resourceSpecifier[end])) ++end;
    std::string component = resourceSpecifier.substr(i, end - i);
    i = end + 1;
    if (!component.empty()) path += "/" + component;
  }
  return path;
}

bool pathIsInside(const std::string& path, const std::string& directory) {
  namespace fs = std::filesystem;
  // Compared by component, not by prefix: "/d/Docs2/x" against "/d/Docs" gives "../Docs2/x" and is
  // outside.
  fs::path rel = fs::path(path).lexically_normal().lexically_relative(fs::path(directory).lexically_normal());
  if (rel.empty()) return false;
  auto first = *rel.begin();
  return first != ".." && first != ".";
}

}  // namespace kelo
