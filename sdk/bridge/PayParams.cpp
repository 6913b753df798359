/*
 * Takes the "params" text through two percent-decodings and a JSON parse, and hands out the whole
 * object or one string member of it. A failure at any step gives nothing, so a caller never sees
 * half-decoded text.
 */
#include "sdk/bridge/PayParams.h"

#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"

namespace kelo {

std::optional<nlohmann::json> payParams(const QueryDictionary& pairs) {
  auto it = pairs.find("params");
  if (it == pairs.end()) return std::nullopt;
  auto once = percentDecode(it->second);
  if (!once) return std::nullopt;
  // A JSON quote arrives as %2522: the first pass made it %22, and this one makes it the quote.
  auto twice = percentDecode(*once);
  if (!twice) return std::nullopt;
  auto params = parseJson(*twice);
  if (!params || !params->is_object()) return std::nullopt;
  return params;
}

std::optional<std::string> payParamString(const QueryDictionary& pairs, const std::string& member) {
  auto params = payParams(pairs);
  if (!params) return std::nullopt;
  auto it = params->find(member);
  if (it == params->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace kelo
