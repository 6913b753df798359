// The sandbox cashiers that stand in for the two payment services.
//
//   GET  /sandbox/alipay/cashier?order=<percent-encoded signed order string>
//   POST /sandbox/alipay/confirm      {"order": signed order string, "action": "confirm"|"cancel"}
//        -> {"result": Alipay key/value result string}
//   GET  /sandbox/unionpay/cashier?tn=<transaction number>
//   POST /sandbox/unionpay/confirm    {"tn": ..., "action": "confirm"|"cancel"}
//        -> {"result": "success"|"fail"|"cancel"}
//   GET  /sandbox/web/cashier         a web cashier for the pay web view; its
//                                     button sends kelo://removeWebView
//
// A cashier page shows the order with the buttons 确认支付 and 取消; either
// button posts to its confirm endpoint and then navigates to
//   kelo-sandbox://result?value=<percent-encoded result>
// which the native sandbox client intercepts to end the payment.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "sdk/util/JsonText.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/RsaKeys.h"
#include "server/AlipayOrder.h"
#include "server/DevServer.h"
#include "server/HtmlText.h"
#include "server/OrderRefusals.h"
#include "server/ServerRoutes.h"
#include "server/Store.h"

namespace kelo {

namespace {

struct Row {
  std::string label, value;
};

// A script that a templates folder may add to the cashier pages
// (TEMPLATES/sandbox/cashier.js, e.g. to play them in an automated run of a
// game); "" when there is none.
std::string cashierExtraScript(const DevServer& server) {
  std::ifstream in(std::filesystem::path(server.templatesDir()) / "sandbox" / "cashier.js", std::ios::binary);
  if (!in) return "";
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // It must not end the script element it is put in.
  for (std::size_t at = script.find("</"); at != std::string::npos; at = script.find("</", at + 2)) script.insert(at + 1, "\\");
  return script;
}

// One cashier page. `payload` goes back to the confirm endpoint as the member
// `payloadKey`; `fallback` is the result reported when the endpoint cannot be reached.
std::string cashierPage(const std::string& title, const std::vector<Row>& rows, const std::string& note,
                        bool canConfirm, const std::string& confirmPath, const std::string& payloadKey,
                        const std::string& payload, const std::string& fallback, const std::string& extraScript) {
  std::string html =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>" + escapeHtml(title) + "</title><style>"
      "body{margin:0;font-family:sans-serif;background:#eef1f5;display:flex;align-items:center;"
      "justify-content:center;min-height:100vh}"
      ".card{background:#fff;border-radius:10px;box-shadow:0 2px 10px rgba(0,0,0,.15);padding:20px 24px;"
      "width:min(90vw,420px)}"
      "h1{font-size:20px;margin:0 0 12px}table{width:100%;border-collapse:collapse;margin-bottom:12px}"
      "td{padding:4px 0;font-size:15px;word-break:break-all}td.l{color:#666;width:30%}"
      ".note{color:#b00;margin-bottom:12px}.buttons{display:flex;gap:12px}"
      "button{flex:1;font-size:17px;padding:10px;border:0;border-radius:6px}"
      "#confirm{background:#1677ff;color:#fff}#cancel{background:#ddd}"
      "</style></head><body><div class=\"card\"><h1>" + escapeHtml(title) + "</h1><table>";
  for (auto& row : rows)
    html += "<tr><td class=\"l\">" + escapeHtml(row.label) + "</td><td>" + escapeHtml(row.value) + "</td></tr>";
  html += "</table>";
  if (!note.empty()) html += "<div class=\"note\">" + escapeHtml(note) + "</div>";
  html += "<div id=\"payload\" hidden data-payload=\"" + escapeHtml(payload) + "\" data-fallback=\"" +
          escapeHtml(fallback) + "\"></div><div class=\"buttons\">";
  if (canConfirm) html += "<button id=\"confirm\" type=\"button\">确认支付</button>";
  html += "<button id=\"cancel\" type=\"button\">取消</button></div></div><script>\n"
          "(function(){\n"
          "var holder=document.getElementById('payload');\n"
          "var done=false;\n"
          "function finish(action){\n"
          "  if(done)return;done=true;\n"
          "  document.querySelectorAll('button').forEach(function(b){b.disabled=true;});\n"
          "  var body={action:action};body['" + payloadKey + "']=holder.dataset.payload;\n"
          "  fetch('" + confirmPath + "',{method:'POST',headers:{'Content-Type':'application/json'},"
          "body:JSON.stringify(body)})\n"
          "  .then(function(r){return r.json();})\n"
          "  .then(function(j){return typeof j.result==='string'?j.result:holder.dataset.fallback;},"
          "function(){return holder.dataset.fallback;})\n"
          "  .then(function(value){location.href='kelo-sandbox://result?value='+encodeURIComponent(value);});\n"
          "}\n"
          "var c=document.getElementById('confirm');if(c)c.addEventListener('click',function(){finish('confirm');});\n"
          "document.getElementById('cancel').addEventListener('click',function(){finish('cancel');});\n"
          "})();\n</script>";
  if (!extraScript.empty()) html += "<script>\n" + extraScript + "\n</script>";
  html += "</body></html>";
  return html;
}

std::optional<std::string> query(const DevRequest& request, const char* key) {
  auto it = request.query.find(key);
  if (it == request.query.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// {"<key>": string, "action": "confirm"|"cancel"}; an error response otherwise.
std::optional<DevResponse> readConfirm(const DevRequest& request, const char* key, std::string& value,
                                       std::string& action) {
  auto body = parseJson(request.body);
  if (!body || !body->is_object())
    return DevResponse::error(400, "bad_request", std::string("body must be a JSON object with ") + key + " and action");
  auto v = body->find(key);
  auto a = body->find("action");
  if (v == body->end() || !v->is_string() || a == body->end() || !a->is_string())
    return DevResponse::error(400, "bad_request", std::string(key) + " and action must be strings");
  value = v->get<std::string>();
  action = a->get<std::string>();
  if (action != "confirm" && action != "cancel")
    return DevResponse::error(400, "bad_action", "action must be \"confirm\" or \"cancel\"");
  return std::nullopt;
}

// Marks an unpaid order paid: whether this call paid it (false: the order is
// unknown, already paid, or its game order is paid by another order), or
// nothing when the store failed (`failure` set), which says nothing of the order.
std::optional<bool> markPaid(DevServer& server, const std::string& id, const char* channel, StoreFailure& failure) {
  StoreResult r = server.store().session()->run(Statement::markOrderPaid,
                                                {static_cast<int64_t>(time(nullptr)), id, std::string(channel)});
  if (r.status == StoreResult::constraint) return false;  // the game order's one paid order exists
  if (r.status != StoreResult::ok) {
    failure = failureOf(r);
    return std::nullopt;
  }
  return r.changed == 1;
}

// The one value of `key`; nothing when it is absent or given twice (a second
// copy could be what a payment service reads).
std::optional<std::string> singleValue(const alipay::Items& items, const std::string& key) {
  std::optional<std::string> found;
  for (auto& [k, v] : items) {
    if (k != key) continue;
    if (found) return std::nullopt;
    found = v;
  }
  return found;
}

// Why a correctly signed order may still not be paid: it must be one this
// server issued, with the amount and subject it was issued with (the signing
// key ships in every client, so a signature alone proves nothing), and unpaid.
// Empty when it may be paid, and when the store could not tell (`failure` set).
std::string orderMismatch(DevServer& server, const std::string& order, std::string& id,
                          std::optional<StoreFailure>& failure) {
  auto items = alipay::parseOrderString(order);
  if (!items) return "malformed";
  auto number = singleValue(*items, "out_trade_no");
  auto fee = singleValue(*items, "total_fee");
  auto subject = singleValue(*items, "subject");
  if (!number || !fee || !subject) return "out_trade_no, total_fee or subject missing or repeated";
  id = *number;
  StoreResult found = server.store().session()->run(Statement::selectOrder, {*number, std::string("alipay")});
  if (found.status != StoreResult::ok) {
    failure = failureOf(found);
    return "";
  }
  if (found.rows.empty()) return "unknown order";
  const StoreRow& row = found.rows[0];
  std::string differ;
  if (row[0].value_or("") != *fee) differ += " total_fee";
  if (row[1].value_or("") != *subject) differ += " subject";
  if (!differ.empty()) return "signed" + differ + " differ from the stored order";
  if (row[2].value_or("") != "created") return "already paid";
  return "";
}

DevResponse alipayCashier(DevServer& server, const DevRequest& request) {
  auto order = query(request, "order");
  std::vector<Row> rows;
  std::string note;
  bool valid = false;
  if (order) {
    if (auto split = alipay::splitSignedOrder(*order)) {
      if (auto items = alipay::parseOrderString(split->order)) {
        valid = true;
        for (auto [key, label] : {std::pair{"subject", "商品"}, {"body", "描述"}, {"total_fee", "金额（元）"},
                                  {"out_trade_no", "订单号"}}) {
          if (auto value = alipay::itemValue(*items, key)) rows.push_back({label, *value});
        }
      }
    }
  }
  if (!valid) note = "订单格式无效";
  std::string page = cashierPage("支付宝沙箱收银台", rows, note, order.has_value(), "/sandbox/alipay/confirm", "order",
                                 order.value_or(""), alipay::kNetworkErrorResult, cashierExtraScript(server));
  return DevResponse::html(order ? 200 : 400, page);
}

DevResponse alipayConfirm(DevServer& server, const DevRequest& request) {
  std::string order, action;
  if (auto bad = readConfirm(request, "order", order, action)) return *bad;
  auto answer = [](const std::string& result) { return DevResponse::json(200, jsonText({{"result", result}})); };
  if (action == "cancel") return answer(alipay::kCancelResult);
  auto split = alipay::splitSignedOrder(order);
  // The order is checked with the public half of the key the SDK signs with.
  auto publicKey = RsaKeys::publicKeyOf(server.settings().orderSigningKey);
  if (!publicKey) return DevResponse::error(500, "order_key", "the order-signing key cannot be read");
  if (!split || split->signType != "RSA" || !RsaKeys::verifySha1(split->order, split->signature, *publicKey))
    return answer(alipay::kBadSignatureResult);
  std::string id;
  std::optional<StoreFailure> failure;
  std::string mismatch = orderMismatch(server, split->order, id, failure);
  if (failure) return server.storeFailed("could not read the order", *failure);
  std::string resultText = split->order + "&success=\"true\"";
  auto signature = RsaKeys::signSha1(resultText, server.serverSettings().alipaySandboxPrivateKey);
  if (!signature) return DevResponse::error(500, "sandbox_key", "the sandbox signing key cannot be used");
  // Marking paid is the last check: of two confirms racing, one wins.
  if (mismatch.empty()) {
    StoreFailure failed;
    std::optional<bool> paid = markPaid(server, id, "alipay", failed);
    if (!paid) return server.storeFailed("could not mark the order paid", failed);
    if (!*paid) mismatch = "already paid";
  }
  if (!mismatch.empty()) {
    server.note("alipay confirm refused: order " + id.substr(0, 64) + ": " + mismatch);
    recordOrderRefusal(server, {"", "", "alipay", "", "payment of order " + id.substr(0, 64) + " refused: " + mismatch});
    return answer(mismatch == "already paid" ? alipay::kAlreadyPaidResult : alipay::kOrderMismatchResult);
  }
  return answer(alipay::successResult(resultText, MyBase64::encode(*signature)));
}

DevResponse unionpayCashier(DevServer& server, const DevRequest& request) {
  auto tn = query(request, "tn");
  std::vector<Row> rows;
  std::string note;
  if (tn) {
    rows.push_back({"交易号", *tn});
    StoreResult found = server.store().session()->run(Statement::selectOrder, {*tn, std::string("unionpay")});
    if (found.status != StoreResult::ok) return server.storeFailed("could not read the order", failureOf(found));
    if (!found.rows.empty()) {
      const StoreRow& row = found.rows[0];
      rows.push_back({"商品", row[1].value_or("")});
      rows.push_back({"金额（元）", row[0].value_or("")});
      if (row[2].value_or("") != "created") note = "该交易已支付";
    } else {
      note = "未知交易号";
    }
  } else {
    note = "缺少交易号";
  }
  std::string page = cashierPage("银联沙箱收银台", rows, note, tn.has_value(), "/sandbox/unionpay/confirm", "tn",
                                 tn.value_or(""), "fail", cashierExtraScript(server));
  return DevResponse::html(tn ? 200 : 400, page);
}

DevResponse unionpayConfirm(DevServer& server, const DevRequest& request) {
  std::string tn, action;
  if (auto bad = readConfirm(request, "tn", tn, action)) return *bad;
  std::string result = "cancel";
  if (action == "confirm") {
    StoreFailure failed;
    std::optional<bool> paid = markPaid(server, tn, "unionpay", failed);
    if (!paid) return server.storeFailed("could not mark the order paid", failed);
    result = *paid ? "success" : "fail";
  }
  if (result == "fail")
    recordOrderRefusal(server, {"", "", "unionpay", "", "payment of order " + tn.substr(0, 64) +
                                                            " refused: unknown or already paid"});
  return DevResponse::json(200, jsonText({{"result", result}}));
}

// A web cashier for the pay web view ("doPay" of type 1): the order page's
// pay web view opens it; its button closes it again with "removeWebView", a
// command a page of the API server's own origin may send.
DevResponse webCashier(DevServer&, const DevRequest&) {
  return DevResponse::html(200,
                           "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                           "<title>网页收银台</title><style>"
                           "body{margin:0;font-family:sans-serif;background:#f4f6f9;display:flex;align-items:center;"
                           "justify-content:center;min-height:100vh}"
                           ".card{background:#fff;border-radius:10px;padding:20px 24px;width:min(90vw,420px);"
                           "box-shadow:0 2px 10px rgba(0,0,0,.15)}h1{font-size:20px;margin:0 0 16px}"
                           "button{width:100%;font-size:17px;padding:10px;border:0;border-radius:6px;background:#ddd}"
                           "</style></head><body><div class=\"card\"><h1>网页收银台</h1>"
                           "<button id=\"done\" type=\"button\">返回</button></div><script>"
                           "document.getElementById('done').addEventListener('click',function(){"
                           "location.href='kelo://removeWebView';});</script></body></html>");
}

}  // namespace

void registerCashierRoutes(DevServer& server) {
  server.addRoute("GET", "/sandbox/web/cashier", webCashier);
  server.addRoute("GET", "/sandbox/alipay/cashier", alipayCashier);
  server.addRoute("POST", "/sandbox/alipay/confirm", alipayConfirm);
  server.addRoute("GET", "/sandbox/unionpay/cashier", unionpayCashier);
  server.addRoute("POST", "/sandbox/unionpay/confirm", unionpayConfirm);
}

}  // namespace kelo
