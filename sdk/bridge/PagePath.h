#pragma once
// Paths that pages hand to the bridge (cache:// pages, windows to open,
// installed folders to delete), checked as the engine and the file system will
// read them.
#include <optional>
#include <string>

namespace kelo {

// Whether the text, read as a path below some folder, could lead out of it:
// a ".." component, where "\" separates components as "/" does (the engine
// reads it so in file URLs), in the text or in any form that percent-decoding
// it once, twice, ... gives; or a NUL byte in any of those forms.
bool pagePathMayEscape(const std::string& text);

// The Documents path a cache:// URL's resource specifier names (separators
// collapsed, "\" read as "/"); nothing when it could lead out of Documents.
std::optional<std::string> documentsPagePath(const std::string& resourceSpecifier);

// Whether path lies strictly inside directory (lexically, after removing "."
// and ".."); the directory itself is not inside.
bool pathIsInside(const std::string& path, const std::string& directory);

// Whether the character separates path components in a page path.
inline bool isPagePathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace kelo
