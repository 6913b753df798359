// The player's orders; each route takes the player's "access_token" (PlayerAuth).
//
//   POST /api/order {"access_token", "order_no", "amount", "channel"[, "subject", "body"]}
//        creates a sandbox order for the game's order number "order_no". "alipay"
//        answers {"orderinfo": unsigned order string, "out_trade_no", "order_no"},
//        "unionpay" {"tn": transaction number, "out_trade_no" (the same), "order_no"}.
//        A game order is paid at most once: once one of its orders is paid the
//        answer is 409 "already_paid"; a number first used with another amount
//        is 409 "order_conflict".
//   POST /api/order/status {"access_token", "out_trade_no"}
//        -> {"out_trade_no", "order_no", "channel", "amount", "status": "created"|"paid"};
//        404 for an order that is not the player's.
#include <cmath>
#include <ctime>
#include <regex>

#include "sdk/util/JsonText.h"
#include "server/AlipayOrder.h"
#include "server/DevServer.h"
#include "server/OrderRefusals.h"
#include "server/PlayerAuth.h"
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

// The game's order number: 1 to 64 letters, digits, "_", "-" or ".".
std::optional<std::string> gameOrderNumber(const nlohmann::json& body) {
  auto it = body.find("order_no");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty() || text.size() > 64 ||
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") != std::string::npos)
    return std::nullopt;
  return text;
}

// Why the player may not start another payment of this game order; nothing when
// they may. Every order of a game order has its amount.
std::optional<DevResponse> gameOrderRefusal(DevServer& server, const std::string& player, const std::string& number,
                                            const std::string& amount) {
  StoreResult found = server.store().session()->run(Statement::selectGameOrder, {player, number});
  if (found.status != StoreResult::ok) return DevResponse::error(500, "database", "could not read the orders");
  for (const StoreRow& row : found.rows) {
    if (row[3].value_or("") != "created")
      return DevResponse::error(409, "already_paid", "this game order has been paid");
  }
  for (const StoreRow& row : found.rows) {
    if (row[2].value_or("") != amount)
      return DevResponse::error(409, "order_conflict", "this game order number was used with another amount");
  }
  return std::nullopt;
}

DevResponse createOrder(DevServer& server, const DevRequest& request) {
  auto body = parseJson(request.body);
  DevResponse failure;
  auto player = playerauth::authenticate(server, body.value_or(nlohmann::json()), failure);
  if (!player) return failure;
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
  auto number = gameOrderNumber(*body);
  if (!number)
    return DevResponse::error(400, "bad_order_no", "order_no must be 1 to 64 letters, digits, _ - or .");

  std::string amount = formatCents(*cents);
  if (auto refusal = gameOrderRefusal(server, player->username, *number, amount)) {
    if (refusal->status == 409) {
      auto reason = parseJson(refusal->body).value_or(nlohmann::json::object());
      recordOrderRefusal(server, {player->username, *number, channel, amount,
                                  reason.value("error", "") + ": " + reason.value("message", "")});
    }
    return *refusal;
  }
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
    answer = {{"orderinfo", order}};
  } else {
    answer = {{"tn", id}};
  }
  answer["out_trade_no"] = id;
  answer["order_no"] = *number;
  StoreResult stored = server.store().session()->run(
      Statement::insertOrder,
      {id, channel, amount, *subject, static_cast<int64_t>(time(nullptr)), player->username, *number});
  if (stored.status != StoreResult::ok) return server.storeFailed("could not store the order", failureOf(stored));
  return DevResponse::json(200, jsonText(answer));
}

DevResponse orderStatus(DevServer& server, const DevRequest& request) {
  auto body = parseJson(request.body);
  DevResponse failure;
  auto player = playerauth::authenticate(server, body.value_or(nlohmann::json()), failure);
  if (!player) return failure;
  auto id = body->find("out_trade_no");
  if (id == body->end() || !id->is_string())
    return DevResponse::error(400, "bad_request", "out_trade_no must be a string");
  StoreResult found =
      server.store().session()->run(Statement::selectPlayerOrder, {id->get<std::string>(), player->username});
  if (found.status != StoreResult::ok) return DevResponse::error(500, "database", "could not read the order");
  // Another player's order is answered like one that does not exist.
  if (found.rows.empty()) return DevResponse::error(404, "not_found", "no such order");
  const StoreRow& row = found.rows[0];
  return DevResponse::json(200, jsonText({{"out_trade_no", id->get<std::string>()},
                                          {"channel", row[0].value_or("")},
                                          {"amount", row[1].value_or("")},
                                          {"status", row[2].value_or("")},
                                          {"order_no", row[3].value_or("")}}));
}

}  // namespace

void registerOrderRoutes(DevServer& server) {
  server.addRoute("POST", "/api/order", createOrder);
  server.addRoute("POST", "/api/order/status", orderStatus);
}

}  // namespace kelo
