#pragma once
// The payment work a page's web view hands on: the Alipay and UnionPay
// channels, the client's pay result, an order paid already, and the remote
// cashier page. The pay folder implements it; the host view hands it to the
// pages it stacks.
#include <optional>
#include <string>

namespace kelo {

class KeloWebView;

class PagePayment {
 public:
  virtual ~PagePayment() = default;

  // Signs the order string of the page's "doPay" query and hands it to the Alipay client.
  virtual void payWithAlipay(KeloWebView& page, const std::optional<std::string>& query) = 0;
  // The RSA signature of an Alipay order string; nothing without a usable key.
  virtual std::optional<std::string> signOrder(const std::string& orderString) = 0;
  // Starts the UnionPay client for a transaction number.
  virtual void payWithUnionPay(KeloWebView& page, const std::optional<std::string>& tn) = 0;
  // A client's result string that comes without its payment.
  virtual void paymentResult(KeloWebView& page, const std::string& resultString) = 0;
  // The payment server refused the page's order again: it has been paid.
  virtual void alreadyPaid(KeloWebView& page, const std::string& channel) = 0;
  // Opens the remote cashier page over the page's host view, and closes it.
  virtual void openCashier(KeloWebView& page, const std::string& url) = 0;
  virtual void closeCashier(KeloWebView& page) = 0;
};

}  // namespace kelo
