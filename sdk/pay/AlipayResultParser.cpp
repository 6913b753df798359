#include "sdk/pay/AlipayResultParser.h"

#include "sdk/util/IntValue.h"

#include <cctype>
#include <climits>
#include <map>

#include "sdk/util/JsonText.h"

namespace kelo {

namespace {

constexpr std::string_view kSignItem = "&sign=\"";
constexpr std::string_view kSignTypeItem = "&sign_type=\"";

// The text from `from` up to the next double quote (to the end when there is none).
std::string upToQuote(const std::string& text, size_t from) {
  auto quote = text.find('"', from);
  return text.substr(from, quote == std::string::npos ? std::string::npos : quote - from);
}

// resultStatus={…};memo={…};result={…}: a key is the text before "={", its
// value runs to the first "}" that is followed by ";" or ends the string.
std::map<std::string, std::string> splitKeyValueForm(const std::string& s) {
  std::map<std::string, std::string> items;
  size_t pos = 0;
  while (pos < s.size()) {
    auto open = s.find("={", pos);
    if (open == std::string::npos) break;
    const std::string key = s.substr(pos, open - pos);
    const size_t valueStart = open + 2;
    size_t close = valueStart;
    for (;; ++close) {
      close = s.find('}', close);
      if (close == std::string::npos || close + 1 == s.size() || s[close + 1] == ';') break;
    }
    if (close == std::string::npos) break;  // an unterminated value ends the reading
    items[key] = s.substr(valueStart, close - valueStart);  // a repeated key: the later value counts
    pos = close + 2;
  }
  return items;
}

void readKeyValueResult(const std::string& result, AlipayResult& out) {
  const auto typePos = result.find(kSignTypeItem);
  if (typePos == std::string::npos) return;  // no sign type: nothing signed to verify
  out.signType = upToQuote(result, typePos + kSignTypeItem.size());

  const auto signPos = result.find(kSignItem);
  if (signPos == std::string::npos) return;
  const size_t signStart = signPos + kSignItem.size();
  if (signPos < typePos) {
    // The usual layout: ...&sign="SIG"&sign_type="RSA". The signature ends at
    // the double quote right before the sign type item.
    out.resultText = result.substr(0, signPos);
    if (typePos >= signStart + 1 && result[typePos - 1] == '"') {
      out.signature = result.substr(signStart, typePos - 1 - signStart);
    } else {
      out.signature = upToQuote(result, signStart);
    }
  } else {
    // ...&sign_type="RSA"&sign="SIG": the layout of the JSON form. It is read
    // the same way as there: the signed text is everything before the sign
    // type item, and the signature runs up to the next double quote.
    out.resultText = result.substr(0, typePos);
    out.signature = upToQuote(result, signStart);
  }
}

void readJsonResult(const std::string& result, AlipayResult& out) {
  const auto typePos = result.find(kSignTypeItem);
  if (typePos == std::string::npos) return;
  const size_t typeStart = typePos + kSignTypeItem.size();
  out.resultText = result.substr(0, typePos);
  out.signType = upToQuote(result, typeStart);
  const auto signPos = result.find("sign=\"", typeStart);
  if (signPos != std::string::npos) out.signature = upToQuote(result, signPos + 6);
}

}  // namespace

AlipayResult parseAlipayResult(const std::string& resultString) {
  AlipayResult out;
  auto json = parseJson(resultString);
  if (json && json->is_object()) {
    auto memoIt = json->find("memo");
    if (memoIt == json->end() || !memoIt->is_object()) return out;
    const auto& memo = *memoIt;
    if (auto it = memo.find("ResultStatus"); it != memo.end()) {
      if (it->is_string()) {
        out.status = intValue(it->get<std::string>());
      } else if (it->is_number_integer()) {
        auto v = it->get<long long>();
        out.status = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
      } else if (it->is_number()) {
        double v = it->get<double>();
        out.status = v >= INT_MAX ? INT_MAX : v <= INT_MIN ? INT_MIN : static_cast<int>(v);
      }
    }
    auto msg = memo.find("memo");
    out.message = msg != memo.end() && msg->is_string() ? msg->get<std::string>() : "";
    if (out.status == 9000) {
      auto res = memo.find("result");
      if (res != memo.end() && res->is_string()) readJsonResult(res->get<std::string>(), out);
    }
    return out;
  }

  const auto items = splitKeyValueForm(resultString);
  if (auto it = items.find("resultStatus"); it != items.end()) out.status = intValue(it->second);
  auto memo = items.find("memo");
  out.message = memo != items.end() ? memo->second : "";
  if (auto it = items.find("result"); it != items.end()) readKeyValueResult(it->second, out);
  return out;
}

}  // namespace kelo
