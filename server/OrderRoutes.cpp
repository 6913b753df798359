// POST /api/order {"amount", "channel"[, "subject", "body"]}: creates a sandbox
// order. "alipay" answers {"orderinfo": unsigned order string, "out_trade_no"},
// "unionpay" answers {"tn": transaction number}. Orders are kept in the store.
#include <cmath>
#include <ctime>
#include <regex>

#include "sdk/util/JsonText.h"
#include "server/AlipayOrder.h"
#include "server/DevServer.h"
#include "server/ServerCrypto.h"
#include "server/ServerRoutes.h"
#include "server/Store.h"

namespace kelo {

namespace {

// The sandbox merchant (not a real Alipay partner).
constexpr const char* kSandboxPartner = "2088000000000000";
constexpr int64_t kMaxCents = 100000000;  // 1,000,000.00

// Amount in yuan as "12", "12.5", "12.50" or a JSON number; cents or nothing.
std::optional<int64_t> parseAmount(const nlohmann::json& value) {
  if (value.is_string()) {
    static const std::regex pattern(R"(^(\d{1,9})(?:\.(\d{1,2}))?$)");
    std::smatch m;
    const std::string text = value.get<std::string>();
    if (!std::regex_match(text, m, pattern)) return std::nullopt;
    int64_t cents = std::stoll(m[1].str()) * 100;
    if (m[2].matched) cents += std::stoll(m[2].str()) * (m[2].length() == 1 ? 10 : 1);
    if (cents <= 0 || cents > kMaxCents) return std::nullopt;
    return cents;
  }
  if (value.is_number()) {
    double yuan = value.get<double>();
    if (!std::isfinite(yuan)) return std::nullopt;
    double cents = std::round(yuan * 100);
    if (std::fabs(cents - yuan * 100) > 1e-6 || cents <= 0 || cents > kMaxCents) return std::nullopt;
    return static_cast<int64_t>(cents);
  }
  return std::nullopt;
}

std::string formatCents(int64_t cents) {
  std::string fraction = std::to_string(cents % 100);
  if (fraction.size() < 2) fraction = "0" + fraction;
  return std::to_string(cents / 100) + "." + fraction;
}

std::optional<std::string> optionalText(const nlohmann::json& body, const char* key, const std::string& fallback,
                                        bool& bad) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string()) return bad = true, std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty() || text.size() > 128 || !alipay::isSafeValue(text)) return bad = true, std::nullopt;
  return text;
}

DevResponse createOrder(DevServer& server, const DevRequest& request) {
  auto body = parseJson(request.body);
  if (!body || !body->is_object())
    return DevResponse::error(400, "bad_request", "body must be a JSON object with amount and channel");
  auto channelIt = body->find("channel");
  if (channelIt == body->end() || !channelIt->is_string())
    return DevResponse::error(400, "bad_channel", "channel must be \"alipay\" or \"unionpay\"");
  std::string channel = channelIt->get<std::string>();
  if (channel != "alipay" && channel != "unionpay")
    return DevResponse::error(400, "bad_channel", "channel must be \"alipay\" or \"unionpay\"");
  auto amountIt = body->find("amount");
  auto cents = amountIt == body->end() ? std::nullopt : parseAmount(*amountIt);
  if (!cents)
    return DevResponse::error(400, "bad_amount", "amount must be a positive number of yuan with at most two decimals");
  bool bad = false;
  auto subject = optionalText(*body, "subject", "Kelo 测试商品", bad);
  auto description = optionalText(*body, "body", "Kelo 开发服务器沙箱订单", bad);
  if (bad)
    return DevResponse::error(400, "bad_text", "subject and body must be 1 to 128 bytes without \" & { } ; \\");

  std::string amount = formatCents(*cents);
  std::string id = channel == "alipay" ? "KL" + servercrypto::randomDigits(20) : servercrypto::randomDigits(21);
  nlohmann::json answer;
  if (channel == "alipay") {
    std::string order = alipay::buildOrderString({
        {"partner", kSandboxPartner},
        {"seller_id", kSandboxPartner},
        {"out_trade_no", id},
        {"subject", *subject},
        {"body", *description},
        {"total_fee", amount},
        {"notify_url", server.baseUrl() + "/sandbox/alipay/notify"},
        {"service", "mobile.securitypay.pay"},
        {"payment_type", "1"},
        {"_input_charset", "utf-8"},
        {"it_b_pay", "30m"},
    });
    answer = {{"orderinfo", order}, {"out_trade_no", id}};
  } else {
    answer = {{"tn", id}};
  }
  StoreResult stored = server.store().session()->run(
      Statement::insertOrder, {id, channel, amount, *subject, static_cast<int64_t>(time(nullptr))});
  if (stored.status != StoreResult::ok) return server.storeFailed("could not store the order", failureOf(stored));
  return DevResponse::json(200, jsonText(answer));
}

}  // namespace

void registerOrderRoutes(DevServer& server) { server.addRoute("POST", "/api/order", createOrder); }

}  // namespace kelo
