#pragma once
#include <string>

namespace kelo {

// Text made safe to place in HTML, inside elements or quoted attributes.
std::string escapeHtml(const std::string& text);

}  // namespace kelo
