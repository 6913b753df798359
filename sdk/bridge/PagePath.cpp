#include "sdk/bridge/PagePath.h"

#include "platform/url.h"

namespace kelo {

namespace {

// Escapes nested deeper than this are no page's doing.
constexpr int kMaxDecodings = 8;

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
  for (int round = 0; round <= kMaxDecodings; ++round) {
    if (form.find('\0') != std::string::npos || hasParentComponent(form)) return true;
    std::string decoded = platform::unescapeURLComponent(form);
    if (decoded == form) return false;
    form = std::move(decoded);
  }
  return true;
}

}  // namespace kelo
