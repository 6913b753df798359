#pragma once
// Compact UTF-8 JSON text, and parsing that never throws.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelo {

std::string jsonText(const nlohmann::json& value);  // compact; invalid UTF-8 replaced
std::optional<nlohmann::json> parseJson(const std::string& text);

}  // namespace kelo
