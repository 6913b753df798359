/*
 * Turns JSON values into text on one line and reads text back, with malformed input reported as
 * nothing instead of an exception.
 */
#include "sdk/util/JsonText.h"

namespace kelo {

std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parseJson(const std::string& text) {
  try {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kelo
