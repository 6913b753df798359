#pragma once
// What the console's browser side is made of: the HTML of its pages (no
// script or style inside: both come as files, so the pages keep to a content
// security policy without 'unsafe-inline'), its script and its style sheet.
#include <string>

#include "server/HtmlText.h"

namespace kelo::console {

// The pages a signed-in operator sees, by path ("/console/events", ...).
bool isPagePath(const std::string& path);
// A page for a signed-in operator: its nav, an empty table the script fills,
// the session's CSRF token (hex) for the logout form and the script.
std::string signedInPage(const std::string& path, const std::string& csrf);
// The login form; `problem` (plain text, escaped here) shown above it.
std::string loginPage(const std::string& csrf, const std::string& problem);

extern const char* const kScript;      // /console/console.js
extern const char* const kStyleSheet;  // /console/console.css

using kelo::escapeHtml;

}  // namespace kelo::console
