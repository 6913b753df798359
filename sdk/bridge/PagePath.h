#pragma once
// Paths that pages hand to the bridge (cache:// pages, windows to open,
// installed folders to delete), checked as the engine and the file system will
// read them.
#include <string>

namespace kelo {

// Whether the text, read as a path below some folder, could lead out of it:
// a ".." component, where "\" separates components as "/" does (the engine
// reads it so in file URLs), in the text or in any form that percent-decoding
// it once, twice, ... gives; or a NUL byte in any of those forms.
bool pagePathMayEscape(const std::string& text);

// Whether the character separates path components in a page path.
inline bool isPagePathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace kelo
