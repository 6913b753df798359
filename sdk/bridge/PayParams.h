#pragma once
// The "params" of a type "2" pay command: JSON text percent-encoded twice by
// the page ("+" stays "+").
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/bridge/KeloWebView.h"

namespace kelo {

// The decoded "params" object; nothing when missing, undecodable or not a JSON object.
std::optional<nlohmann::json> payParams(const QueryDictionary& pairs);

// One member of the params that is a JSON string; nothing otherwise.
std::optional<std::string> payParamString(const QueryDictionary& pairs, const std::string& member);

}  // namespace kelo
